#pragma once

#include "authoring/markup.h" // recoveryPathOf
#include "platform/codepage.h"

#include <QDateTime>
#include <QStringList>
#include <vector>

// What the project editor and its media library decide about names, lists and files; no windows here.
namespace examica {

// The size list of the editor's size box.
inline constexpr const char* ASIZEFONT[16] = {"8",  "9",  "10", "11", "12", "14", "16", "18",
                                              "20", "22", "24", "26", "28", "36", "48", "72"};

// The zoom box: labels and the ratio each applies (0 : 0 switches zooming off).
struct ZoomRatio {
    const char* label;
    int numerator, denominator;
};
inline constexpr ZoomRatio ANUMZOOM[8] = {{"500%", 5, 1}, {"200%", 2, 1}, {"150%", 3, 2}, {"100%", 0, 0},
                                          {"75%", 2, 3},  {"50%", 1, 2},  {"25%", 1, 4},  {"10%", 1, 10}};

// The comma-separated family names split, trimmed and sorted by character code; an empty enumeration gives
// one empty name.
QStringList splitFontList(const QString& names);

// The font box's list made from a sorted family list: each family once, by its plain name (the foundry in
// brackets that the font database adds to families several foundries make is dropped), without the generic
// aliases (Sans Serif, Serif, Monospace, …), and the Windows core fonts Times New Roman, Arial and Courier
// New first when they are there; the rest stays in its order.
QStringList fontChoices(const QStringList& families);

// The index of the first entry that begins with text, or -1.
int entryStartingWith(const QStringList& list, const QString& text);

// True when the text after the last "." of the path, trimmed and upper-cased, is "RTF".
bool isRtfDocument(const Bytes& path);

// A recovery copy exists and was written after the document.
bool hasNewerRecovery(const Bytes& documentPath);

// Media library: pictures and sounds by the last three letters of their names.
enum class MediaKind { None, Picture, Sound };
MediaKind mediaKindOf(const Bytes& name);
// "<PICT:name PICT>" or "<WAVE:name WAVE>"; empty for a name of neither kind.
Bytes mediaTag(const Bytes& name);
// The media files of a folder: BMP, then GIF, JPG, EMF, WMF, MMF, WAV, MID and MP3 files (every kind the
// compiler packs), each kind in listing order, letter case of the ending ignored. A missing folder gives an
// empty list.
std::vector<Bytes> listMediaFiles(const Bytes& folder);
// The file dialog's filters for adding media: the picture kinds, then the sound kinds, as the compiler takes
// them.
QStringList mediaFileFilters();

// Whether the media library may add files to the folder and delete them from it: it is a real folder, or
// nothing is there yet (it is then made). A link standing for the folder, or anything else at its name,
// leads out of the project: the library refuses to write into it or delete from it, as delete and copy do.
bool mediaFolderWritable(const Bytes& folder);

// The title in the header of a document's text as the editor holds it (plain text, in code page 1251); empty
// when the text has no readable header. The media library shows it, so that an edited title shows at once.
Bytes titleOfText(const Bytes& text);

// The closing tag of question n: "QUE" + n + ">".
Bytes questionClosing(int n);

} // namespace examica
