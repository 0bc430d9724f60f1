#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "media/picture.h"

namespace examica {

// A picture of a project or a package: BMP, JPEG, GIF and metafiles, stretched to the box (question areas)
// or fitted with its proportions kept and centred (media library). A picture that cannot be shown leaves an
// empty box with its name and a short reason; nothing else breaks. Metafiles are drawn as vectors at the
// box's size; an animated GIF plays in the box.
class PictureBox : public QWidget {
    Q_OBJECT
  public:
    enum class Fit { Stretch, KeepAspect };

    explicit PictureBox(QWidget* parent = nullptr);
    ~PictureBox() override;

    void setFit(Fit fit);
    Fit fit() const;

    // The picture from its bytes; name gives the name code when the content does not tell the kind.
    bool setPictureData(const QByteArray& bytes, const QString& name);
    bool setPictureFile(const QString& path);
    void clear();
    // An already decoded picture (the media library decodes once and shows it in several places).
    void setPicture(const Picture& picture, const QString& name);
    Picture picture() const;

    bool hasPicture() const;
    // Why the last picture cannot be shown; empty when it can.
    QString errorString() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Data;
    Data* d;
};

} // namespace examica
