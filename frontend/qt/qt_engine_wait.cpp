/*
 * Shows a run's progress by copying each polled view into a label and a bar. The constructor
 * creates both widgets before its first Refresh, which fills them, and a timer then repeats
 * Refresh until a view reports the end.
 */
#include "frontend/qt/qt_engine_wait.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace kelvane::qt {

EngineWaitDialog::EngineWaitDialog(std::function<frontend::WaitView()> poll, QWidget* parent)
    : QDialog(parent), poll_(std::move(poll)) {
  setObjectName(QStringLiteral("EngineWait"));
  setWindowTitle(QStringLiteral("Kelvane"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("EngineWaitText"));
  text_->setWordWrap(true);
  text_->setMinimumWidth(540);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("EngineWaitBar"));
  bar_->setRange(0, 100);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("EngineWaitOk"));
  ok_->setDefault(true);
  layout->addWidget(text_);
  layout->addWidget(bar_);
  layout->addWidget(ok_, 0, Qt::AlignRight);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(&timer_, &QTimer::timeout, this, &EngineWaitDialog::Refresh);
  Refresh();
  // Started only after the first view, so a run that is already over never sets the timer going.
  if (!shown_.ended) timer_.start(frontend::kWaitPollMilliseconds);
}

void EngineWaitDialog::Refresh() {
  shown_ = poll_ ? poll_() : frontend::WaitView{};
  text_->setText(QString::fromStdString(shown_.text));
  if (shown_.percent < 0) {
    // A range of 0 to 0 makes Qt show a moving bar; the normal range must return before setValue,
    // which ignores values outside it.
    bar_->setRange(0, 0);  // busy: nothing known yet
  } else {
    bar_->setRange(0, 100);
    bar_->setValue(shown_.percent);
  }
  if (shown_.ended) timer_.stop();
}

}  // namespace kelvane::qt
