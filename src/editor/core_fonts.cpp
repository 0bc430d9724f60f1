/*
 * Registers one Qt substitute for each of three font family names; the static initialiser does it
 * on the first call, thread-safely, and later calls find it done and change nothing.
 */
#include "editor/core_fonts.h"

#include <QFont>

namespace examica {

void useMetricCompatibleCyrillicFonts() {
    static const bool done = [] {
        const struct {
            const char* name;
            const char* family;
        } substitutes[] = {{"Times New Roman Cyr", "Liberation Serif"},
                           {"Arial Cyr", "Liberation Sans"},
                           {"Courier New Cyr", "Liberation Mono"}};
        for (const auto& s : substitutes)
            QFont::insertSubstitution(QString::fromLatin1(s.name), QString::fromLatin1(s.family));
        return true;
    }();
    (void)done;
}

} // namespace examica
