#include "media/ui/sound_player.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>

namespace examica {

// Placeholder play bar until the multimedia player is in: it shows the controls, disabled.
struct SoundPlayer::Data {
    QString path;
    QString error;
    QPushButton* button = nullptr;
    QSlider* position = nullptr;
};

SoundPlayer::SoundPlayer(QWidget* parent) : QWidget(parent), d(new Data) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    d->button = new QPushButton(QStringLiteral("\u25B6"), this);
    d->position = new QSlider(Qt::Horizontal, this);
    row->addWidget(d->button);
    row->addWidget(d->position, 1);
    setEnabled(false);
}

SoundPlayer::~SoundPlayer() {
    delete d;
}

bool SoundPlayer::setFile(const QString& path) {
    d->path = path;
    d->error = QFileInfo::exists(path) ? QStringLiteral("no player") : QStringLiteral("no file");
    setToolTip(d->error);
    return false;
}

void SoundPlayer::release() {
    d->path.clear();
}

bool SoundPlayer::isReady() const {
    return false;
}

bool SoundPlayer::isPlaying() const {
    return false;
}

qint64 SoundPlayer::duration() const {
    return 0;
}

QString SoundPlayer::errorString() const {
    return d->error;
}

void SoundPlayer::play() {}

void SoundPlayer::stop() {}

} // namespace examica
