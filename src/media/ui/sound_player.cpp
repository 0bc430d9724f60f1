#include "media/ui/sound_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace examica {

namespace {

// A decoder that has not loaded a short file by then will not: the bar gives up instead of waiting.
constexpr int kLoadLimitMs = 15000;

bool silentOutputWanted() {
    return qgetenv("EXAMICA_SOUND_OUTPUT") == "null";
}

} // namespace

struct SoundPlayer::Data {
    QString path;
    QString error;
    QMediaPlayer* player = nullptr;
    QAudioOutput* output = nullptr;
    QToolButton* button = nullptr;
    QSlider* position = nullptr;
    QTimer loadLimit;
    bool ready = false;
    bool dragging = false;
    qint64 duration = 0;

    // Stops the player and lets go of its file now. An empty source takes the pipeline down and closes the file;
    // the player object itself goes at the next turn of the event loop, since this may run inside one of its
    // own signals.
    void dropPlayer(QObject* owner) {
        if (!player)
            return;
        QMediaPlayer* p = player;
        player = nullptr;
        output = nullptr;
        p->disconnect(owner);
        p->stop();
        p->setSource(QUrl());
        p->deleteLater();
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
    d->position->setRange(0, 0);
    row->addWidget(d->button);
    row->addWidget(d->position, 1);
    d->loadLimit.setSingleShot(true);
    d->loadLimit.setInterval(kLoadLimitMs);

    connect(d->button, &QToolButton::clicked, this, [this] {
        if (isPlaying())
            stop();
        else
            play();
    });
    connect(d->position, &QSlider::sliderPressed, this, [this] { d->dragging = true; });
    connect(d->position, &QSlider::sliderReleased, this, [this] {
        d->dragging = false;
        if (d->player)
            d->player->setPosition(d->position->value());
    });
    connect(&d->loadLimit, &QTimer::timeout, this, [this] {
        if (!d->ready)
            fail(QString::fromUtf8("Звук не загрузился"));
    });
    showState();
}

SoundPlayer::~SoundPlayer() {
    release();
    delete d;
}

bool SoundPlayer::setFile(const QString& path) {
    release();
    d->path = path;
    d->error.clear();
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        fail(QString::fromUtf8("Нет файла звука %1").arg(info.fileName()));
        return false;
    }
    if (info.size() == 0) {
        fail(QString::fromUtf8("Файл звука пуст: %1").arg(info.fileName()));
        return false;
    }
    if (!silentOutputWanted() && QMediaDevices::audioOutputs().isEmpty()) {
        fail(QString::fromUtf8("Нет звукового устройства"));
        return false;
    }
    d->player = new QMediaPlayer(this);
    d->output = new QAudioOutput(d->player);
    d->player->setAudioOutput(d->output);
    connect(d->player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
            if (!d->ready) {
                d->ready = true;
                d->loadLimit.stop();
                showState();
                emit ready();
            }
            break;
        case QMediaPlayer::EndOfMedia:
            d->position->setValue(0);
            showState();
            emit finished();
            break;
        case QMediaPlayer::InvalidMedia:
            fail(QString::fromUtf8("Звук повреждён или его формат не поддерживается: %1")
                     .arg(QFileInfo(d->path).fileName()));
            break;
        default:
            break;
        }
    });
    connect(d->player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        fail(text.isEmpty() ? QString::fromUtf8("Звук невозможно воспроизвести") : text);
    });
    connect(d->player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (ms <= 0 || ms == d->duration)
            return;
        d->duration = ms;
        d->position->setRange(0, int(std::min<qint64>(ms, INT_MAX)));
        emit durationKnown(ms);
    });
    connect(d->player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        if (!d->dragging)
            d->position->setValue(int(std::min<qint64>(ms, INT_MAX)));
    });
    connect(d->player, &QMediaPlayer::playbackStateChanged, this, [this] { showState(); });
    d->loadLimit.start();
    d->player->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    showState();
    return d->error.isEmpty();
}

void SoundPlayer::release() {
    d->loadLimit.stop();
    d->dropPlayer(this);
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
    return d->player && d->player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 SoundPlayer::duration() const {
    return d->duration;
}

qint64 SoundPlayer::position() const {
    return d->player ? d->player->position() : 0;
}

QString SoundPlayer::errorString() const {
    return d->error;
}

QString SoundPlayer::file() const {
    return d->path;
}

void SoundPlayer::play() {
    if (d->player && d->ready)
        d->player->play();
}

void SoundPlayer::stop() {
    if (d->player) {
        d->player->stop();
        d->position->setValue(0);
    }
}

void SoundPlayer::fail(const QString& reason) {
    const bool first = d->error.isEmpty();
    d->error = reason;
    d->ready = false;
    d->loadLimit.stop();
    d->dropPlayer(this);
    showState();
    if (first)
        emit failed(reason);
}

void SoundPlayer::showState() {
    const bool playing = isPlaying();
    d->button->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    d->button->setToolTip(playing ? QString::fromUtf8("Стоп") : QString::fromUtf8("Воспроизвести"));
    setEnabled(d->ready);
    setToolTip(d->error);
}

} // namespace examica
