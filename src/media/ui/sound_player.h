#pragma once

#include <QString>
#include <QWidget>

namespace examica {

// A play bar for one sound file (WAV, MP3, MIDI): a play/stop button and a position bar, no menu and no way to
// open another file. It never starts by itself. When the sound cannot be played (no audio device, no plugin,
// a damaged file) the bar is disabled with the reason as its tooltip, and the window goes on.
class SoundPlayer : public QWidget {
    Q_OBJECT
  public:
    explicit SoundPlayer(QWidget* parent = nullptr);
    ~SoundPlayer() override;

    // Loads the file without playing it; false when it cannot be played (see errorString()).
    bool setFile(const QString& path);
    // Stops and lets go of the file, so that the caller may delete it at once.
    void release();

    bool isReady() const;
    bool isPlaying() const;
    // In milliseconds, 0 until known.
    qint64 duration() const;
    QString errorString() const;

  public slots:
    void play();
    void stop();

  signals:
    void durationKnown(qint64 milliseconds);
    void finished();

  private:
    struct Data;
    Data* d;
};

} // namespace examica
