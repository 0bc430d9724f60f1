#pragma once

// The messages between a learner's program and the exam service (examica-examd) over a Unix socket. The
// framing is the media helper's (media/helper_protocol.h): a 32-bit little-endian length, then fields, each a
// 32-bit length and its bytes; the first field names the message. What the service sends is what the testing
// window shows, never a key, a status the indication mode hides or another learner's data.
//
// The learner's program            the service
//   hello VERSION F14 F12   ->     (the learner's scaled font sizes for the window's fixed texts)
//                           <-     welcome VERSION, then the test list (file, main entry, title ...)
//   start NAME CHOSEN       ->     (any number of: prompt ID BUTTONS LINE...  <-  reply ID N;
//                                   prompt ID TEXT LINE...  <-  replyText ID TEXT, a teacher's code)
//                           <-     result OK, view fields
//   select ATTEMPT ROW | open ATTEMPT | answer ATTEMPT TYPED MASK | stop ATTEMPT | hint ATTEMPT |
//   hintClosed ATTEMPT | close                       likewise answered by one result
//                           <-     view (after a tick of the service's clocks), prompt (time is up)
//                           <-     error TEXT (the connection is then closed)
// ATTEMPT is the handle of the connection's running test, given in the view: a request naming another
// attempt fails, whoever sends it.

#include "media/helper_protocol.h"
#include "testing/run.h"

#include <optional>

namespace examica::exam {

using Message = HelperMessage;

// 2: the view carries listBuilds (the question list made anew, as after a continuation); a prompt may ask
// for a text (replyText)
inline constexpr int kProtocolVersion = 2;
// What a learner's program may send in one frame: a name, an answer, a handle.
inline constexpr qint64 kMaxRequestBytes = 64 * 1024;
// What the service sends in one frame: a question's text, its picture and its sound at their limits.
inline constexpr qint64 kMaxReplyBytes = 160LL * 1024 * 1024;
// The socket of an installed machine's service.
inline constexpr char kDefaultSocket[] = "/run/examica/exam.sock";
// The environment variable naming another socket (tests).
inline constexpr char kSocketVariable[] = "EXAMICA_EXAM_SOCKET";

// One entry of the test list as the learner sees it.
struct ListEntry {
    Bytes packageFile, mainEntry, title;
};

// What the testing window shows after a call: the display, the question list coloured as the indication mode
// allows, the clocks and the handle of the running test.
struct View {
    TestDisplay display; // picture bytes included; no files
    std::vector<GridRow> grid;
    std::vector<int> numbers; // each row's question number in the package, as the protocol shows it
    int indicationMode = 1;
    bool testing = false;
    int selectedRow = -1;
    Bytes shownText; // CNONSCR
    bool hintAvailable = false;
    Bytes attempt; // the handle of the running test, empty when none
    int questions = 0, right = 0, wrong = 0;
    Bytes learnerName;
    Bytes protocolPath;         // of the last finished test
    bool protocolAsked = false; // the settings ask for a protocol
    Bytes soundName;            // the sound entry's name, for its file ending
    Bytes sound;           // the open question's sound, when display.soundFile is set on the service's side
    quint64 media = 0;     // grows whenever the picture or the sound changes
    bool hasMedia = false; // the frame carried the picture and the sound (else they are as before)
};

QByteArray frame(const Message& m);

Message encodeView(const char* name, const View& v, bool withMedia);
// frame(encodeView(...)), with the picture and the sound copied once.
QByteArray viewFrame(const char* name, const View& v, bool withMedia);
// False when a field is missing or malformed.
bool decodeView(const Message& m, View* v);

// The status a row shows under an indication mode: 1 shows no status, 2 only whether it was answered.
Bytes shownStatus(int indicationMode, const Bytes& status);

// Numbers in fields: decimal text; nullopt when not a number in range.
std::optional<qint64> number(const QByteArray& field, qint64 min, qint64 max);
QByteArray field(qint64 n);
inline QByteArray field(const Bytes& b) {
    return QByteArray(b.data(), qsizetype(b.size()));
}
inline Bytes bytes(const QByteArray& f) {
    return Bytes(f.constData(), size_t(f.size()));
}

} // namespace examica::exam
