// The result viewer window.
#pragma once

#include <QWidget>
#include <functional>

namespace kelvane::qt {

class Form2 : public QWidget {
  Q_OBJECT

 public:
  // showStartScreen is called when the user leaves the viewer (exit button or close box).
  explicit Form2(std::function<void()> showStartScreen, QWidget* parent = nullptr);

  // What the start screen's "結果検索" does with the viewer: refresh the file list, blank the
  // drawings and read-outs, hide the hints, disable "OK", then show the window.
  void OpenFromStart();

 private:
  std::function<void()> showStartScreen_;
};

}  // namespace kelvane::qt
