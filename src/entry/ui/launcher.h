#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace examica {

// The module windows the launcher opens; each call returns when its window has been closed.
struct Modules {
    std::function<void()> TESTER;
    std::function<void()> GENER;
    std::function<void()> JOURNAL; // the results journal, behind the access password
    std::function<void()> SETTINGS; // Alt+S; unset: the settings dialog behind the access password
};
// The module windows live in libraries of their own; main() sets them. An unset module opens nothing.
Modules& modules();

// The launcher WinSpl: the program's main window.
class Launcher : public QWidget {
    Q_OBJECT
  public:
    explicit Launcher(QWidget* parent = nullptr);

    // The dispatcher: 0 when the launcher has been shown, 1 or 2 from the module buttons.
    void SPLASHDELAY(int n);

    // How long a command-line start shows the launcher before opening its module (3 s; tests shorten it).
    static void setStartDelay(int ms);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void openModule();
    bool m_started = false;
};

} // namespace examica
