/*
 * Answers the small questions the project editor asks about font names, document paths and media
 * files. The functions keep no state between calls beyond constant name lists, so they can be
 * called in any order. Name checks go by the ending alone and do not open the file, while the
 * recovery, folder and listing functions ask the file system afresh at each call. mediaTag()
 * builds on mediaKindOf(), so a name has a tag exactly when it has a kind.
 */
#include "editor/editor_files.h"

#include "authoring/compiler.h"
#include "platform/fs.h"
#include "text/primitives.h"

#include <QFileInfo>
#include <algorithm>

namespace examica {

QStringList splitFontList(const QString& names) {
    QStringList out;
    QString rest = names.trimmed();
    qsizetype comma;
    while ((comma = rest.indexOf(QLatin1Char(','))) >= 0) {
        out.push_back(rest.left(comma).trimmed());
        rest = rest.mid(comma + 1).trimmed();
    }
    // What follows the last comma, or the whole string when there is none. Empty parts are kept:
    // "b,,a" gives "", "a", "b".
    out.push_back(rest);
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return out;
}

QStringList fontChoices(const QStringList& families) {
    static const QStringList generic = {
        QStringLiteral("sans serif"), QStringLiteral("sans-serif"), QStringLiteral("sans"),
        QStringLiteral("serif"),      QStringLiteral("monospace"),  QStringLiteral("mono"),
        QStringLiteral("system-ui"),  QStringLiteral("cursive"),    QStringLiteral("fantasy"),
        QStringLiteral("emoji"),      QStringLiteral("math")};
    static const QStringList core = {QStringLiteral("Times New Roman"), QStringLiteral("Arial"),
                                     QStringLiteral("Courier New")};
    QStringList plain;
    for (QString f : families) {
        if (f.endsWith(QLatin1Char(']'))) {
            // "Name [Maker]" is cut to "Name". A name with nothing before the bracket stays whole,
            // as cutting it would leave it empty.
            const qsizetype open = f.lastIndexOf(QStringLiteral(" ["));
            if (open > 0)
                f.truncate(open);
        }
        f = f.trimmed();
        // Checked after the cut, so that one family from two foundries, two entries in the input,
        // is listed once.
        if (f.isEmpty() || generic.contains(f.toLower()) || plain.contains(f))
            continue;
        plain << f;
    }
    QStringList out;
    // removeAll() both tells whether the family is there and takes it out, so that it does not
    // appear again when the rest is appended.
    for (const QString& c : core)
        if (plain.removeAll(c) > 0)
            out << c;
    out << plain;
    if (out.isEmpty())
        out << QString(); // the box is never without an entry
    return out;
}

int entryStartingWith(const QStringList& list, const QString& text) {
    // Letter case counts, and an empty text matches the first entry of a list that has one.
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].startsWith(text))
            return int(i);
    return -1;
}

bool isRtfDocument(const Bytes& path) {
    const size_t dot = path.rfind('.');
    const Bytes ext = dot == Bytes::npos ? Bytes() : UPPER(ALLTRIM(path.substr(dot + 1)));
    return ext == "RTF";
}

bool hasNewerRecovery(const Bytes& documentPath) {
    const QFileInfo copy(fs::resolve(recoveryPathOf(documentPath)));
    if (!copy.isFile())
        return false;
    const QFileInfo doc(fs::resolve(documentPath));
    // A document that is gone counts as older than its copy; equal times do not make the copy
    // newer.
    return !doc.exists() || copy.lastModified() > doc.lastModified();
}

MediaKind mediaKindOf(const Bytes& name) {
    if (hasEndingIn(name, CEXT1))
        return MediaKind::Picture;
    if (hasEndingIn(name, CEXT2))
        return MediaKind::Sound;
    return MediaKind::None;
}

Bytes mediaTag(const Bytes& name) {
    const MediaKind k = mediaKindOf(name);
    if (k == MediaKind::None)
        return {};
    const Bytes mode = k == MediaKind::Picture ? "PICT" : "WAVE";
    return "<" + mode + ":" + name + " " + mode + ">";
}

std::vector<Bytes> listMediaFiles(const Bytes& folder) {
    std::vector<Bytes> out;
    if (!fs::dirExists(folder))
        return out;
    const std::vector<Bytes> files = fs::listFiles(folder);
    // every kind the compiler packs (CEXT1, CEXT2), so that a metafile added to the library stays in its list
    for (const char* ending : {".BMP", ".GIF", ".JPG", ".EMF", ".WMF", ".MMF", ".WAV", ".MID", ".MP3"})
        for (const Bytes& f : files)
            if (f.size() > 4 && UPPER(f.substr(f.size() - 4)) == ending)
                out.push_back(f);
    return out;
}

QStringList mediaFileFilters() {
    auto filter = [](const char* caption, const char* endings) {
        const QStringList kinds = QString::fromLatin1(endings).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QStringList patterns;
        // Patterns in both letter cases, for dialogs that match case exactly: endings "BMP GIF"
        // give "(*.bmp *.gif *.BMP *.GIF)" after the caption.
        for (const QString& k : kinds)
            patterns << QStringLiteral("*.") + k.toLower();
        for (const QString& k : kinds)
            patterns << QStringLiteral("*.") + k;
        return QString::fromUtf8(caption) + QLatin1Char(' ') + kinds.join(QLatin1Char(' ')) +
               QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    };
    return {filter("Избражение", CEXT1), filter("Звук", CEXT2)};
}

bool mediaFolderWritable(const Bytes& folder) {
    Bytes path = folder;
    // With a slash at its end the system would follow a link to its target, and the link would
    // pass for a real folder. A lone "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return !fs::somethingAt(path) || fs::isRealDir(path);
}

Bytes questionClosing(int n) {
    return "QUE" + std::to_string(n) + ">";
}

Bytes titleOfText(const Bytes& text) {
    const Header h = readHeader(text);
    // Only a header of exactly four tokens gives its title.
    return h.found && h.tokens == 4 ? h.title : Bytes();
}

} // namespace examica
