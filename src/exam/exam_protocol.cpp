#include "exam/exam_protocol.h"

#include <QHash>

namespace examica::exam {

QByteArray frame(const Message& m) {
    return encodeHelperFrame(m);
}

QByteArray field(qint64 n) {
    return QByteArray::number(n);
}

std::optional<qint64> number(const QByteArray& f, qint64 min, qint64 max) {
    if (f.isEmpty() || f.size() > 20)
        return std::nullopt;
    bool ok = false;
    const qint64 n = f.toLongLong(&ok);
    if (!ok || n < min || n > max)
        return std::nullopt;
    return n;
}

Bytes shownStatus(int indicationMode, const Bytes& status) {
    if (indicationMode == 3)
        return status;
    if (indicationMode == 2)
        return status == "0" || status.empty() ? "0" : "2";
    return "0";
}

namespace {

// The display's fields in one fixed order, each as a pair of name and value.
void putDisplay(Message& m, const TestDisplay& d) {
    auto put = [&m](const char* name, const QByteArray& value) { m << QByteArray(name) << value; };
    put("Edit1", field(d.Edit1));
    put("editVisible", field(d.editVisible));
    put("editColumn", field(d.editColumn));
    put("imageVisible", field(d.imageVisible));
    put("imageColumn", field(d.imageColumn));
    put("pictureName", field(d.pictureName));
    put("soundName", field(d.soundName));
    const Bytes* labels[] = {&d.lblTema, &d.lblNQ,   &d.lblnQw1,  &d.lblQwR1, &d.lblQwN1,
                             &d.lblQwO1, &d.lblTmr1, &d.lblTmrP1, &d.lblTmrO1};
    for (const Bytes* l : labels)
        put("label", field(*l));
    put("lblTmrOffVisible", field(d.lblTmrOffVisible));
    put("testing", field(d.testing));
    put("OtREnabled", field(d.OtREnabled));
    put("ButHintVisible", field(d.ButHintVisible));
    put("gridEnabled", field(d.gridEnabled));
    put("buttonsVisible", field(d.buttonsVisible));
    put("txtDVPresent", field(d.txtDVPresent));
    put("answerKind", field(int(d.answerKind)));
    put("numberMask", field(d.numberMask));
    put("answerPanelResets", field(d.answerPanelResets));
    put("typedAnswerCreations", field(d.typedAnswerCreations));
    put("clearName", field(d.clearName));
    put("focus", field(int(d.focus)));
    put("listBuilds", field(d.listBuilds));
}

} // namespace

namespace {

// rawMedia: the picture and the sound are not copied but refer to v (for a frame made at once).
Message viewMessage(const char* name, const View& v, bool withMedia, bool rawMedia) {
    Message m{QByteArray(name)};
    putDisplay(m, v.display);
    auto put = [&m](const char* n, const QByteArray& value) { m << QByteArray(n) << value; };
    put("indicationMode", field(v.indicationMode));
    put("testing", field(v.testing));
    put("selectedRow", field(v.selectedRow));
    put("shownText", field(v.shownText));
    put("hintAvailable", field(v.hintAvailable));
    put("attempt", field(v.attempt));
    put("questions", field(v.questions));
    put("right", field(v.right));
    put("wrong", field(v.wrong));
    put("learnerName", field(v.learnerName));
    put("protocolPath", field(v.protocolPath));
    put("media", field(qint64(v.media)));
    put("soundPresent", field(!v.display.soundFile.empty()));
    put("protocolAsked", field(v.protocolAsked));
    for (size_t i = 0; i < v.grid.size(); ++i)
        put("row", field(shownStatus(v.indicationMode, v.grid[i].statusChar)) + '\n' +
                       field(i < v.numbers.size() ? v.numbers[i] : 0) + '\n' + field(v.grid[i].label));
    auto media = [rawMedia](const Bytes& b) {
        return rawMedia ? QByteArray::fromRawData(b.data(), qsizetype(b.size())) : field(b);
    };
    if (withMedia) {
        put("picture", media(v.display.picture));
        put("soundName", field(v.soundName));
        put("sound", media(v.sound));
    }
    return m;
}

} // namespace

Message encodeView(const char* name, const View& v, bool withMedia) {
    return viewMessage(name, v, withMedia, false);
}

QByteArray viewFrame(const char* name, const View& v, bool withMedia) {
    // the picture and the sound are copied once, into the frame
    return frame(viewMessage(name, v, withMedia, true));
}

bool decodeView(const Message& m, View* out) {
    if (m.size() % 2 != 1)
        return false;
    View v;
    TestDisplay& d = v.display;
    Bytes* labels[] = {&d.lblTema, &d.lblNQ,   &d.lblnQw1,  &d.lblQwR1, &d.lblQwN1,
                       &d.lblQwO1, &d.lblTmr1, &d.lblTmrP1, &d.lblTmrO1};
    size_t label = 0;
    bool ok = true, soundPresent = false;
    auto flag = [&ok](const QByteArray& f) {
        const auto n = number(f, 0, 1);
        ok = ok && n.has_value();
        return n.value_or(0) == 1;
    };
    auto integer = [&ok](const QByteArray& f, qint64 min, qint64 max) {
        const auto n = number(f, min, max);
        ok = ok && n.has_value();
        return int(n.value_or(min));
    };
    constexpr qint64 kBig = 2000000000;
    for (qsizetype i = 1; i + 1 < m.size() && ok; i += 2) {
        const QByteArray& k = m[i];
        const QByteArray& f = m[i + 1];
        if (k == "Edit1")
            d.Edit1 = bytes(f);
        else if (k == "editVisible")
            d.editVisible = flag(f);
        else if (k == "editColumn")
            d.editColumn = integer(f, 1, 5);
        else if (k == "imageVisible")
            d.imageVisible = flag(f);
        else if (k == "imageColumn")
            d.imageColumn = integer(f, 1, 5);
        else if (k == "pictureName")
            d.pictureName = bytes(f);
        else if (k == "soundName")
            d.soundName = bytes(f);
        else if (k == "label") {
            if (label >= std::size(labels))
                return false;
            *labels[label++] = bytes(f);
        } else if (k == "lblTmrOffVisible")
            d.lblTmrOffVisible = flag(f);
        else if (k == "testing") // the display's and the run's: the same value
            d.testing = v.testing = flag(f);
        else if (k == "OtREnabled")
            d.OtREnabled = flag(f);
        else if (k == "ButHintVisible")
            d.ButHintVisible = flag(f);
        else if (k == "gridEnabled")
            d.gridEnabled = flag(f);
        else if (k == "buttonsVisible")
            d.buttonsVisible = flag(f);
        else if (k == "txtDVPresent")
            d.txtDVPresent = flag(f);
        else if (k == "answerKind")
            d.answerKind = AnswerKind(integer(f, int(AnswerKind::Text), int(AnswerKind::Choice)));
        else if (k == "numberMask")
            d.numberMask = bytes(f);
        else if (k == "answerPanelResets")
            d.answerPanelResets = integer(f, -kBig, kBig);
        else if (k == "typedAnswerCreations")
            d.typedAnswerCreations = integer(f, -kBig, kBig);
        else if (k == "clearName")
            d.clearName = flag(f);
        else if (k == "focus")
            d.focus = Focus(integer(f, int(Focus::Keep), int(Focus::Check1)));
        else if (k == "listBuilds")
            d.listBuilds = integer(f, -kBig, kBig);
        else if (k == "indicationMode")
            v.indicationMode = integer(f, -kBig, kBig);
        else if (k == "selectedRow")
            v.selectedRow = integer(f, -1, kBig);
        else if (k == "shownText")
            v.shownText = bytes(f);
        else if (k == "hintAvailable")
            v.hintAvailable = flag(f);
        else if (k == "attempt")
            v.attempt = bytes(f);
        else if (k == "questions")
            v.questions = integer(f, 0, kBig);
        else if (k == "right")
            v.right = integer(f, 0, kBig);
        else if (k == "wrong")
            v.wrong = integer(f, 0, kBig);
        else if (k == "learnerName")
            v.learnerName = bytes(f);
        else if (k == "protocolPath")
            v.protocolPath = bytes(f);
        else if (k == "media")
            v.media = quint64(integer(f, 0, kBig));
        else if (k == "soundPresent")
            soundPresent = flag(f);
        else if (k == "protocolAsked")
            v.protocolAsked = flag(f);
        else if (k == "row") {
            const qsizetype nl = f.indexOf('\n', 2);
            if (f.size() < 2 || f[1] != '\n' || f[0] < '0' || f[0] > '2' || nl < 0)
                return false;
            const auto n = number(f.mid(2, nl - 2), 0, kBig);
            if (!n)
                return false;
            v.grid.push_back({Bytes(1, f[0]), bytes(f.mid(nl + 1))});
            v.numbers.push_back(int(*n));
        } else if (k == "picture") {
            d.picture = bytes(f);
            v.hasMedia = true;
        } else if (k == "soundName")
            v.soundName = bytes(f);
        else if (k == "sound")
            v.sound = bytes(f);
        else
            return false;
    }
    if (!ok || label != std::size(labels))
        return false;
    if (soundPresent)
        d.soundFile = "-"; // the client puts the sound into a file of its own
    *out = std::move(v);
    return true;
}

} // namespace examica::exam
