#pragma once

namespace examica {

// Older Russian documents name the Windows core fonts in their Cyrillic editions, "Times New Roman Cyr",
// "Arial Cyr" and "Courier New Cyr", which no font on this system is called. They are drawn with the
// metric-compatible Liberation families, as fontconfig draws Times New Roman, Arial and Courier New, while
// the document keeps the names it has. Safe to call more than once.
void useMetricCompatibleCyrillicFonts();

} // namespace examica
