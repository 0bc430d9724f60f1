/*
 * Runs a play bar whose sound lives in a helper process. setFile() refuses what it can judge at
 * once, then sends the path to a fresh helper; the helper's reports come back through heard(),
 * which updates the shared Data. The bar sends play, stop and seek as messages. Failures from
 * setFile(), the load timer and the helper all meet in fail(), which drops the helper. showState()
 * derives the look of the bar from Data, so a change of the ready, playing or error state must be
 * followed by it.
 */
#include "media/ui/sound_player.h"

#include "media/media_helper.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace examica {

namespace {

// A decoder that has not loaded a short file by then will not: the bar gives up instead of waiting.
constexpr int kLoadLimitMs = 15000;

// Only the exact value "null" counts. It lifts the check for an audio device in setFile(), so a
// machine without one can still load a sound.
bool silentOutputWanted() {
    return qgetenv("EXAMICA_SOUND_OUTPUT") == "null";
}

} // namespace

struct SoundPlayer::Data {
    QString path;
    QString name; // as the user knows the sound
    QString error;
    QLabel* reason = nullptr;      // in place of the position bar when the sound cannot be played
    MediaHelper* helper = nullptr; // plays the sound in a process of its own
    QToolButton* button = nullptr;
    QSlider* position = nullptr;
    QTimer loadLimit;
    // Set by the helper's first "ready" message and cleared by fail() and release(); play() does
    // nothing and the bar stays disabled while it is false.
    bool ready = false;
    // While the user holds the slider, position reports still update at but leave the handle
    // alone, or it would jump away under the mouse.
    bool dragging = false;
    bool playing = false;
    qint64 duration = 0;
    qint64 at = 0;

    // Stops the sound and lets go of its file now: the helper is killed, nothing waits for a decoder to wind
    // down. This may run inside one of the helper's own signals, so the object goes at the next turn.
    void dropHelper(QObject* owner) {
        if (!helper)
            return;
        // The order matters: the pointer is cleared first so that code reached from here sees no
        // helper, and the signals are disconnected before the kill so that its death is not
        // reported to fail() as a broken sound.
        MediaHelper* h = helper;
        helper = nullptr;
        h->disconnect(owner);
        h->kill();
        h->deleteLater();
        playing = false;
        at = 0;
    }
};

SoundPlayer::SoundPlayer(QWidget* parent) : QWidget(parent), d(new Data) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    d->button = new QToolButton(this);
    d->button->setObjectName(QStringLiteral("playButton"));
    d->button->setAutoRaise(false);
    d->position = new QSlider(Qt::Horizontal, this);
    d->position->setObjectName(QStringLiteral("positionBar"));
    // An empty range keeps the handle at the start until a duration arrives.
    d->position->setRange(0, 0);
    d->reason = new QLabel(this);
    d->reason->setObjectName(QStringLiteral("reason"));
    QPalette rp = d->reason->palette();
    rp.setColor(QPalette::WindowText, QColor(192, 0, 0));
    rp.setColor(QPalette::Disabled, QPalette::WindowText, QColor(192, 0, 0)); // the bar is disabled then
    d->reason->setPalette(rp);
    // The label's size hint is ignored, so a long reason cannot widen the bar or the window around
    // it.
    d->reason->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    d->reason->setWordWrap(true);
    d->reason->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont small = d->reason->font();
    // Four fifths of the normal size but at least 6 points: 10 becomes 8, while 7 would give 5.6
    // and becomes 6. A font sized in pixels reports -1 and gets 6 as well.
    small.setPointSizeF(qMax(6.0, small.pointSizeF() * 0.8));
    d->reason->setFont(small);
    d->reason->hide();
    row->addWidget(d->button);
    // The slider and the label have the same stretch and showState() shows one of them at a time,
    // so the reason takes exactly the slider's place.
    row->addWidget(d->position, 1);
    row->addWidget(d->reason, 1);
    d->loadLimit.setSingleShot(true);
    d->loadLimit.setInterval(kLoadLimitMs);

    connect(d->button, &QToolButton::clicked, this, [this] {
        if (isPlaying())
            stop();
        else
            play();
    });
    connect(d->position, &QSlider::sliderPressed, this, [this] { d->dragging = true; });
    // The seek is sent once, on release, and not for each step of the drag. The helper may have
    // been dropped while the slider was held, hence the test.
    connect(d->position, &QSlider::sliderReleased, this, [this] {
        d->dragging = false;
        if (d->helper)
            d->helper->send({QByteArrayLiteral("seek"), QByteArray::number(d->position->value())});
    });
    connect(&d->loadLimit, &QTimer::timeout, this, [this] {
        if (!d->ready)
            fail(QString::fromUtf8("%1: звук не загрузился").arg(d->name));
    });
    showState();
}

// release() still touches the button, slider and label through d, so it must run before d is
// deleted; the child widgets themselves go later, in the QWidget destructor.
SoundPlayer::~SoundPlayer() {
    release();
    delete d;
}

// The old sound is dropped and the old error cleared before the checks: fail() emits failed() only
// when no error is set, so a leftover one would silence the new failure. True means that loading
// has begun, not that the sound can be played.
bool SoundPlayer::setFile(const QString& path, const QString& shownName) {
    release();
    d->path = path;
    const QFileInfo info(path);
    d->name = shownName.isEmpty() ? info.fileName() : shownName;
    d->error.clear();
    if (!info.isFile() || !info.isReadable()) {
        fail(QString::fromUtf8("%1: нет файла звука").arg(d->name));
        return false;
    }
    if (info.size() == 0) {
        fail(QString::fromUtf8("%1: файл звука пуст").arg(d->name));
        return false;
    }
    if (!silentOutputWanted() && QMediaDevices::audioOutputs().isEmpty()) {
        fail(QString::fromUtf8("Нет звукового устройства"));
        return false;
    }
    d->helper = MediaHelper::take(this);
    // Both signals are connected before the first send(), so no early answer or death is missed.
    connect(d->helper, &MediaHelper::message, this, [this](const HelperMessage& m) { heard(m); });
    connect(d->helper, &MediaHelper::died, this, [this](const QString& why) {
        fail(QString::fromUtf8("%1: звук прерван (%2)").arg(d->name, why));
    });
    d->loadLimit.start();
    d->helper->send({QByteArrayLiteral("sound"), info.absoluteFilePath().toUtf8()});
    showState();
    // A failure signalled while the message was being sent has already gone through fail(), so the
    // error tells whether loading is still under way.
    return d->error.isEmpty();
}

// A missing or malformed number reads as 0, which the duration branch ignores. Messages with an
// unknown first word are ignored too.
void SoundPlayer::heard(const HelperMessage& m) {
    const QByteArray what = m.value(0);
    const qint64 number = m.value(1).toLongLong();
    if (what == "ready") {
        if (!d->ready) {
            d->ready = true;
            d->loadLimit.stop();
            showState();
            emit ready();
        }
    } else if (what == "duration") {
        if (number <= 0 || number == d->duration)
            return;
        d->duration = number;
        // The slider works in int while times are qint64 milliseconds, so the range and the value
        // stop at INT_MAX, a little under 25 days.
        d->position->setRange(0, int(std::min<qint64>(number, INT_MAX)));
        emit durationKnown(number);
    } else if (what == "position") {
        d->at = number;
        if (!d->dragging)
            d->position->setValue(int(std::min<qint64>(number, INT_MAX)));
    } else if (what == "state") {
        d->playing = number == 1;
        showState();
    } else if (what == "ended") {
        d->playing = false;
        d->at = 0;
        d->position->setValue(0);
        showState();
        emit finished();
    } else if (what == "error") {
        const QString& name = d->name;
        const QString why = QString::fromUtf8(m.value(1));
        if (why == QLatin1String("invalid") || why.isEmpty())
            fail(QString::fromUtf8("%1: звук повреждён или его формат не поддерживается").arg(name));
        else
            fail(QString::fromUtf8("%1: звук невозможно воспроизвести (%2)").arg(name, why));
    }
}

// Leaves the path, name and error as they were: after a failed load, errorString() still answers
// until the next setFile() clears it.
void SoundPlayer::release() {
    d->loadLimit.stop();
    d->dropHelper(this);
    d->ready = false;
    d->duration = 0;
    d->dragging = false;
    d->position->setRange(0, 0);
    d->position->setValue(0);
    showState();
}

bool SoundPlayer::isReady() const {
    return d->ready;
}

bool SoundPlayer::isPlaying() const {
    return d->helper && d->playing;
}

qint64 SoundPlayer::duration() const {
    return d->duration;
}

qint64 SoundPlayer::position() const {
    return d->helper ? d->at : 0;
}

QString SoundPlayer::errorString() const {
    return d->error;
}

QString SoundPlayer::file() const {
    return d->path;
}

// Does not set playing itself: the button changes only when the helper reports its state.
void SoundPlayer::play() {
    if (d->helper && d->ready)
        d->helper->send({QByteArrayLiteral("play")});
}

// Resets the bar at once instead of waiting for the helper's report. The helper stays loaded, so
// play() can start the sound again.
void SoundPlayer::stop() {
    if (d->helper) {
        d->helper->send({QByteArrayLiteral("stop")});
        d->playing = false;
        d->at = 0;
        d->position->setValue(0);
        showState();
    }
}

// Only the first failure since setFile() emits failed(); a later one just replaces the text. The
// helper is dropped before the signal goes out, so a slot may call setFile() again or delete the
// file.
void SoundPlayer::fail(const QString& reason) {
    const bool first = d->error.isEmpty();
    d->error = reason;
    d->ready = false;
    d->loadLimit.stop();
    d->dropHelper(this);
    showState();
    if (first)
        emit failed(reason);
}

void SoundPlayer::showState() {
    const bool playing = isPlaying();
    d->button->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    d->button->setToolTip(playing ? QString::fromUtf8("Стоп") : QString::fromUtf8("Воспроизвести"));
    // Disables the whole widget, button and slider included, while a sound is loading as well as
    // after a failure.
    setEnabled(d->ready);
    setToolTip(d->error);
    // the reason where it is seen, the sound's name first: what does not fit the bar is in the tooltip
    const bool failed = !d->error.isEmpty();
    d->position->setVisible(!failed);
    d->reason->setVisible(failed);
    d->reason->setText(d->error);
}

} // namespace examica
