// Text for the terminal, shared by examica-cli and its helpers.
#include "cli/cli.h"

namespace examica::cli {

// Characters listed in keep pass unchanged. A backslash already in the text isn't doubled, so the
// result can't be turned back reliably.
QString escapedForTerminal(const QString& text, const QString& keep) {
    QString r;
    r.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) ||
                             (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (control && !keep.contains(c))
            r += u < 0x100 ? QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'))
                           : QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}

} // namespace examica::cli
