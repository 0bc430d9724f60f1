#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

namespace examica {

// A picture of a project or a package: BMP, JPEG, GIF and metafiles, stretched to the box (question areas)
// or fitted with its proportions kept and centred (media library). A picture that cannot be shown leaves an
// empty box with its name and a short reason; nothing else breaks. Metafiles are drawn as vectors at the
// box's size; an animated GIF plays in the box.
//
// The box never decodes a picture itself: the media helper (media/media_helper.h) decodes and draws it at
// the box's size in a process of its own, and the box shows it when it is ready. A helper that dies, runs
// out of its limits or does not answer in time leaves the box in its "cannot show" state.
class PictureBox : public QWidget {
    Q_OBJECT
  public:
    enum class Fit { Stretch, KeepAspect };

    explicit PictureBox(QWidget* parent = nullptr);
    ~PictureBox() override;

    void setFit(Fit fit);
    Fit fit() const;

    // The picture from its bytes; name gives the name code when the content does not tell the kind.
    // False when it is refused at once (empty, too large, no such file); otherwise it is on its way.
    bool setPictureData(const QByteArray& bytes, const QString& name);
    // name, when given, stands for the file's own name: shown with a reason, and giving the kind.
    bool setPictureFile(const QString& path, const QString& name = QString());
    void clear();

    // The helper has drawn the picture: it is shown.
    bool hasPicture() const;
    // The helper has not answered yet.
    bool isPending() const;
    // Why the last picture cannot be shown; empty when it can (or is still pending).
    QString errorString() const;
    // The picture's own size, once shown.
    QSize pictureSize() const;
    // An animated GIF is playing: its helper sends the frames.
    bool isAnimating() const;

  signals:
    void pictureShown();
    void pictureFailed(const QString& reason);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ask();
    void answered(const struct PictureResult& result, QSize forPixels);
    void refuse(const QString& name, const QString& reason);
    void animate(QSize forPixels);
    void stopAnimation();
    struct Data;
    Data* d;
};

} // namespace examica
