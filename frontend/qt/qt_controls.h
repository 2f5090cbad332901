// The controls of the screens, bound to Qt widgets. Each keeps its screen name as objectName
// (Command3, File1, Text5, ...). Setting a list's path from code raises no change handler:
// handlers run for the user's own actions only, and the screen logic calls its own change
// handlers where it needs them.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "frontend/ui.h"

namespace kelvane::qt {

inline constexpr ui::Rgb kLightYellow = ui::kLightYellow;

// UTF-8 text for a widget. Bytes that are not UTF-8 (a comment line written on a Japanese
// Windows system) are read as Shift_JIS where Qt can decode it, else as Latin-1.
QString FromScreenText(const std::string& text);

// A message box's text: the screens give it as UTF-8, with the bytes of files and names that
// are not UTF-8 already shown as \xNN, so the fixed texts around them always read as they are.
QString FromMessageText(const std::string& text);

// A file's name as a file list shows it: decoded as UTF-8, as the system's file names are, with
// every byte that is not part of valid UTF-8 (a name written in Shift_JIS) shown as \xNN.
QString FileNameText(const std::string& name);

// Sets a widget's text colour (and, for buttons and boxes, face colour) through its palette.
void SetTextColour(QWidget* widget, ui::Rgb colour);
void SetFaceColour(QWidget* widget, ui::Rgb colour);

class QtTextBox : public QLineEdit, public ui::TextBox {
  Q_OBJECT

 public:
  // A single-line box with centred text.
  QtTextBox(const QString& name, QWidget* parent);
  std::string Text() const override { return text().toStdString(); }
  // Shows the beginning of a long text.
  void SetText(const std::string& text) override {
    setText(FromScreenText(text));
    setCursorPosition(0);
  }
};

class QtButton : public QPushButton, public ui::Button {
  Q_OBJECT

 public:
  QtButton(const QString& name, const QString& caption, QWidget* parent);
  void SetEnabled(bool enabled) override { setEnabled(enabled); }
  bool Enabled() const override { return isEnabled(); }
};

class QtLabel : public QLabel, public ui::Label {
  Q_OBJECT

 public:
  QtLabel(const QString& name, const QString& text, QWidget* parent);
  void SetVisible(bool visible) override { setVisible(visible); }
  // Whether the label itself is shown (whatever the state of its window).
  bool Visible() const override { return !isHidden(); }
  // New text, with the label sized to it; its right edge, or its centre, stays where it was when
  // asked to.
  void SetText(const std::string& text) override;
  void KeepRightEdge(bool keep) { keepRightEdge_ = keep; }
  void KeepCentre(bool keep) { keepCentre_ = keep; }

 private:
  bool keepRightEdge_ = false;
  bool keepCentre_ = false;
};

// Message boxes captioned "Kelvane", modal over `parent`.
class QtDialogs : public ui::Dialogs {
 public:
  explicit QtDialogs(QWidget* parent, QString caption = QStringLiteral("Kelvane"))
      : parent_(parent), caption_(std::move(caption)) {}
  void Warning(const std::string& text) override;
  void Information(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  void ProcessPendingEvents() override;

 private:
  QWidget* parent_;
  QString caption_;
};

// The file-system root and the mounted volumes; the drive that holds the working directory is
// chosen first.
class QtDriveList : public QComboBox, public ui::DriveList {
  Q_OBJECT

 public:
  QtDriveList(const QString& name, const QString& workingDirectory, QWidget* parent);
  std::string Drive() const override { return currentData().toString().toStdString(); }
  // Called when the user picks a drive.
  void SetChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }
  // Picks a drive as the user would (tests).
  void Choose(const QString& root);

 private:
  std::function<void()> onChange_;
};

// A drop-down list of texts; the handler is called when the user picks one.
class QtChoice : public QComboBox, public ui::Choice {
  Q_OBJECT

 public:
  QtChoice(const QString& name, QWidget* parent);
  void SetItems(const std::vector<std::string>& items) override;
  std::string Current() const override { return currentText().toStdString(); }
  bool SetCurrent(const std::string& item) override;
  void SetChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

 private:
  std::function<void()> onChange_;
};

// The path's ancestors from the root down, then its subdirectories. Activating an entry
// (double click, Enter) opens it.
class QtDirectoryList : public QListWidget, public ui::DirectoryList {
  Q_OBJECT

 public:
  QtDirectoryList(const QString& name, QWidget* parent);
  std::string Path() const override { return path_.toStdString(); }
  void SetPath(const std::string& directory) override;
  // Called when the user opens another directory.
  void SetChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }
  // Opens a directory as the user would (tests).
  void Open(const QString& directory);

 private:
  void Reload();
  QString path_;
  std::function<void()> onChange_;
};

// The names of the regular files (dot-files too) in one directory matching the patterns,
// compared without regard to case (so "*.csv" also lists S120.CSV), sorted, whatever the bytes
// of their names: each is shown as FileNameText and FileName() gives its bytes, by which it
// opens. The click handler runs when the user selects a file (by mouse or keyboard) and also
// when the user clicks the file that is already selected.
class QtFileList : public QListWidget, public ui::FileList {
  Q_OBJECT

 public:
  QtFileList(const QString& name, QStringList patterns, QWidget* parent);
  std::string Path() const override { return path_.toStdString(); }
  void SetPath(const std::string& directory) override;
  void Refresh() override;
  std::string FileName() const override;
  bool Select(const std::string& fileName) override;
  // The name is shown in red with a warning sign, and the reason as its tooltip.
  void MarkUnreadable(const std::string& fileName, const std::string& reason) override;
  // Called when the user selects a file.
  void SetClickHandler(std::function<void()> handler) { onClick_ = std::move(handler); }
  // Leaves out of the list a name that matches the patterns but for which `shown` (given the
  // name and every matching name of the directory) says no.
  void SetFilter(std::function<bool(const std::string&, const std::set<std::string>&)> shown) {
    shown_ = std::move(shown);
  }
  // Lets the user select several files (Ctrl or Shift with a click); FileName() then gives the
  // current file when it is selected, else the first selected.
  void AllowSeveral(bool several);
  // The selected files' names, in the list's order.
  std::vector<std::string> FileNames() const;
  // Selects a listed file too, keeping the others selected and raising no handler; false when
  // it is not listed.
  bool SelectAlso(const std::string& fileName);
  // Selects a file as the user's click would (tests), by its name as shown; false when it is not
  // listed.
  bool Choose(const QString& fileName);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString path_;
  QStringList patterns_;
  std::function<void()> onClick_;
  std::function<bool(const std::string&, const std::set<std::string>&)> shown_;
  // Whether the selection has changed since the last mouse press: a click that selects a file
  // is handled once, by the change, and a click on the file already selected by the click itself.
  bool selectionChangedSincePress_ = false;
};

}  // namespace kelvane::qt
