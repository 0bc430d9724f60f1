#pragma once

#include "platform/codepage.h"

#include <QDialog>
#include <vector>

class QListWidget;
class QSpinBox;

namespace examica {

class PictureBox;
class SoundPlayer;

// The media library WinMedia over the open editor's document and media folder (editorState()).
class MediaWindow : public QDialog {
    Q_OBJECT
  public:
    explicit MediaWindow(QWidget* parent = nullptr);
    ~MediaWindow() override;

    // Previews the selected entry and makes its tag current.
    void MEDIACHANGE();
    // Copies a file chosen in the file dialog into the media folder.
    void INSMEDIA();
    // Deletes the selected file unless a question uses it.
    void DELMEDIA();
    // Puts tag on its own line before the closing tag of question n.
    void INSSHAR(const Bytes& tag, int n);

    const std::vector<Bytes>& AFILES() const { return m_files; }
    const Bytes& CINST() const { return m_tag; }
    const Bytes& FILEIMAGE() const { return m_previewed; }

  private:
    void removePreview();
    void selectRow(int row);

    std::vector<Bytes> m_files;
    Bytes m_tag, m_previewed, m_mode;
    QListWidget* m_list = nullptr;
    QSpinBox* m_question = nullptr;
    PictureBox* m_image = nullptr;
    SoundPlayer* m_player = nullptr;
};

// Builds the media library over the open editor and runs it modally.
void SELECTMEDIA();

} // namespace examica
