// For the widget tests: every message box that opens while a MessageBoxCloser lives is closed
// at once, its text kept, so that a window that shows a modal box lets the test go on.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace kelvane::testing {

class MessageBoxCloser {
 public:
  MessageBoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        texts.push_back(box->text());
        if (answerYes && box->button(QMessageBox::Yes) != nullptr) {
          box->button(QMessageBox::Yes)->click();
        } else {
          box->done(QMessageBox::Ok);  // No, for a question
        }
      }
    });
    timer_.start(10);
  }

  QStringList texts;       // the text of each box, in order
  bool answerYes = false;  // a question is answered Yes instead of No

 private:
  QTimer timer_;
};

}  // namespace kelvane::testing
