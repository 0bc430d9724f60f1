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
    out.push_back(rest);
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return out;
}

int entryStartingWith(const QStringList& list, const QString& text) {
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

Bytes recoveryPathOf(const Bytes& documentPath) {
    const size_t sep = documentPath.find_last_of("/\\");
    const Bytes folder = sep == Bytes::npos ? Bytes() : documentPath.substr(0, sep + 1);
    const Bytes name = sep == Bytes::npos ? documentPath : documentPath.substr(sep + 1);
    return folder + "." + name + ".recovery";
}

bool hasNewerRecovery(const Bytes& documentPath) {
    const QFileInfo copy(fs::resolve(recoveryPathOf(documentPath)));
    if (!copy.isFile())
        return false;
    const QFileInfo doc(fs::resolve(documentPath));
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
    for (const char* ending : {".BMP", ".GIF", ".JPG", ".WAV", ".MID", ".MP3"})
        for (const Bytes& f : files)
            if (f.size() > 4 && UPPER(f.substr(f.size() - 4)) == ending)
                out.push_back(f);
    return out;
}

bool mediaFolderWritable(const Bytes& folder) {
    Bytes path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return !fs::somethingAt(path) || fs::isRealDir(path);
}

Bytes questionClosing(int n) {
    return "QUE" + std::to_string(n) + ">";
}

} // namespace examica
