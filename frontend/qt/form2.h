// The result viewer window (Form2): the result file list, the header panel, the three axial
// dose images, the sagittal image, the radial profile, the colour scale and the read-outs. The
// logic lives in frontend::Viewer; this window lays out the controls and passes the user's
// actions on to it.
#pragma once

#include <QRect>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "frontend/qt/qt_translation.h"

namespace kelvane::frontend {
class Viewer;
class ViewerDesktop;
struct ViewerState;
}  // namespace kelvane::frontend

namespace kelvane::qt {

class QtDialogs;

class Form2 : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    // Where the result files are listed and watched; the current directory when empty.
    std::filesystem::path workingDirectory;
    // The part of the screen the window may use; the available area of its screen when empty.
    QRect screen;
    // The scale of the whole window; 0 fits it to `screen` (frontend::ViewerZoom).
    double zoom = 0;
    // What asks for the merged result's name and opens the report's PDF; the desktop's own
    // (a Qt input box, QDesktopServices) when none is given.
    frontend::ViewerDesktop* desktop = nullptr;
  };

  // showStartScreen is called when the user leaves the viewer (exit button or close box). The
  // window deletes itself when its close box is used.
  explicit Form2(std::function<void()> showStartScreen, QWidget* parent = nullptr);
  // The same, with the viewer's state kept by the caller so that it outlives the window.
  Form2(std::function<void()> showStartScreen, std::shared_ptr<frontend::ViewerState> state,
        QWidget* parent = nullptr);
  Form2(std::function<void()> showStartScreen, std::shared_ptr<frontend::ViewerState> state,
        Options options, QWidget* parent = nullptr);
  ~Form2() override;

  // What the start screen's "結果検索" does with the viewer: refresh the file list, blank the
  // drawings and read-outs, hide the hints, disable "OK", then show the window.
  void OpenFromStart();

  frontend::Viewer& Logic() { return *viewer_; }
  // The scale the window was laid out in.
  double Zoom() const { return zoom_; }
  // Where the window and the window manager's frame it is fitted with lie on the screen.
  QRect FrameAllowance() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The arrow keys on the buttons go to the viewer once a result is drawn.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> showStartScreen_;
  double zoom_ = 1;
  QRect screen_;  // the part of the screen the window is fitted to and centred on
  std::shared_ptr<frontend::ViewerState> state_;
  std::unique_ptr<QtDialogs> dialogs_;
  std::unique_ptr<frontend::ViewerDesktop> ownDesktop_;
  QtTranslator translator_;
  std::unique_ptr<frontend::Viewer> viewer_;
};

}  // namespace kelvane::qt
