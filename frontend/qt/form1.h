// The start screen's window. It owns the set-up screen (made on first use, then kept) and the
// viewer (made when there is none; the viewer's close box discards it), and the viewer's state,
// which lives as long as the program: a viewer built again finds the grid and the selected slice
// that the discarded one left.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "frontend/qt/form2.h"
#include "frontend/qt/form4.h"
#include "frontend/start/start_screen.h"
#include "frontend/ui.h"

namespace kelvane::qt {

class Form1 : public QWidget, public ui::Window {
  Q_OBJECT

 public:
  struct Options {
    // The working directory goes to both screens: where the set-up screen writes joken.dat and
    // starts the engine, the viewer lists and watches the results.
    Form4::Options setup;
    Form2::Options viewer;
    // Ends the program; QCoreApplication::quit when empty.
    std::function<void()> quit;
  };

  explicit Form1(Options options = {}, QWidget* parent = nullptr);
  ~Form1() override;

  frontend::StartScreen& Logic() { return *logic_; }
  // The set-up screen, or null before its first use.
  Form4* SetupWindow() const { return form4_.get(); }
  // The viewer, or null when there is none.
  Form2* Viewer() const { return form2_.data(); }

  void Show() override;
  void Hide() override { hide(); }
  bool Visible() const override { return isVisible(); }

 protected:
  // Closing the start screen ends the program, as the quit button does.
  void closeEvent(QCloseEvent* event) override;

 private:
  Form4& SetupScreenWindow();
  void OpenViewer();

  Options options_;
  std::unique_ptr<Form4> form4_;
  QPointer<Form2> form2_;
  std::shared_ptr<frontend::ViewerState> viewerState_;
  std::unique_ptr<frontend::StartScreen> logic_;
};

}  // namespace kelvane::qt
