#pragma once

#include <QString>
#include <QWidget>

namespace examica {

// A play bar for one sound file (WAV, MP3, MIDI): a play/stop button and a position bar, no menu and no way
// to open another file. It never starts by itself. When the sound cannot be played (no audio device, no
// plugin, a damaged file) the bar is disabled and shows the reason, with the sound's name, in place of its
// position bar (in full as its tooltip), and the window goes on.
//
// The sound is checked and played by the media helper, a process of its own (media/media_helper.h): a decoder
// that crashes or hangs there disables the bar with the reason, and killing the helper stops the sound at
// once. Loading runs in the background: setFile() returns at once, ready() or failed() follows (failed() also
// after a time limit, so a stuck decoder never holds the window). Without a sound device the bar stays
// disabled; the environment variable EXAMICA_SOUND_OUTPUT=null lets it play into a silent output instead (the
// tests).
class SoundPlayer : public QWidget {
    Q_OBJECT
  public:
    explicit SoundPlayer(QWidget* parent = nullptr);
    ~SoundPlayer() override;

    // Loads the file without playing it; false when it cannot be played (see errorString()). shownName is the
    // sound's name as the user knows it (the file may be a copy under a name of the program's); by default
    // the file's name.
    bool setFile(const QString& path, const QString& shownName = QString());
    // Stops and lets go of the file, so that the caller may delete it at once.
    void release();

    bool isReady() const;
    bool isPlaying() const;
    // In milliseconds, 0 until known.
    qint64 duration() const;
    // In milliseconds from the start.
    qint64 position() const;
    QString errorString() const;
    QString file() const;

  public slots:
    void play();
    void stop();

  signals:
    void durationKnown(qint64 milliseconds);
    void finished();
    // The file has loaded and can be played.
    void ready();
    // The file cannot be played; the bar is disabled with reason as its tooltip.
    void failed(const QString& reason);

  private:
    void heard(const QList<QByteArray>& message);
    void fail(const QString& reason);
    void showState();

    struct Data;
    Data* d;
};

} // namespace examica
