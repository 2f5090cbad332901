// The wait box shown after the engine has been started: the run's progress as a bar with the
// time left, then its end, read from its progress record a few times a second.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>

#include "frontend/setup/engine_progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvane::qt {

class EngineWaitDialog : public QDialog {
  Q_OBJECT

 public:
  // `poll` gives the view now; it is asked at once and then every kWaitPollMilliseconds until
  // the run has ended. OK closes the box at any time; the run goes on in its own window.
  explicit EngineWaitDialog(std::function<frontend::WaitView()> poll, QWidget* parent = nullptr);

  // Reads the view once and shows it (the timer calls it).
  void Refresh();
  const frontend::WaitView& Shown() const { return shown_; }

 private:
  std::function<frontend::WaitView()> poll_;
  frontend::WaitView shown_;
  QLabel* text_;
  QProgressBar* bar_;
  QPushButton* ok_;
  QTimer timer_;
};

}  // namespace kelvane::qt
