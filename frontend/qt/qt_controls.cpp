/*
 * Gives the screens' logic its Qt controls: widgets that take and return std::string and report
 * the user's actions through stored callbacks. Refilling a list or selecting in it from the logic
 * blocks the widget's signals, so the callbacks do not run back into the logic, while Open and the
 * Choose methods behave like a user's pick and do notify. The file list keeps the raw bytes of
 * each name beside the shown text, and its lookups for the logic go by those bytes.
 */
#include "frontend/qt/qt_controls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStringDecoder>
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "formats/text/errors.h"
#include "frontend/qt/qt_surface.h"

namespace kelvane::qt {

// Tries the encodings from strictest to loosest. UTF-8 comes first because Shift_JIS also accepts
// many UTF-8 byte sequences and would turn them into wrong characters.
QString FromScreenText(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (!utf8.hasError()) return decoded;
  // Bytes 83 65, for example, are not valid UTF-8, as 83 cannot start a character, but they are テ
  // in Shift_JIS.
  QStringDecoder shiftJis("Shift_JIS");
  // Whether Qt offers this codec depends on how it was built; without it the text goes straight to
  // Latin-1.
  if (shiftJis.isValid()) {
    decoded = shiftJis.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!shiftJis.hasError()) return decoded;
  }
  // Latin-1 maps each byte to one character and cannot fail, so the function returns some text for
  // any input.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Sets three roles because labels draw with WindowText, buttons with ButtonText and line edits
// with Text. Starting from the widget's own palette keeps its other colours.
void SetTextColour(QWidget* widget, ui::Rgb colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, ToQColor(colour));
  palette.setColor(QPalette::ButtonText, ToQColor(colour));
  palette.setColor(QPalette::Text, ToQColor(colour));
  widget->setPalette(palette);
}

// The counterpart for backgrounds: Button for buttons, Base for input fields, Window for plain
// widgets.
void SetFaceColour(QWidget* widget, ui::Rgb colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Button, ToQColor(colour));
  palette.setColor(QPalette::Base, ToQColor(colour));
  palette.setColor(QPalette::Window, ToQColor(colour));
  widget->setPalette(palette);
}

QtTextBox::QtTextBox(const QString& name, QWidget* parent) : QLineEdit(parent) {
  setObjectName(name);
  setAlignment(Qt::AlignCenter);
}

QtButton::QtButton(const QString& name, const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {
  setObjectName(name);
}

QtLabel::QtLabel(const QString& name, const QString& text, QWidget* parent) : QLabel(text, parent) {
  setObjectName(name);
}

void QtLabel::SetText(const std::string& text) {
  // Both positions are taken before the text changes, since adjustSize alters the width.
  const int right = x() + width();
  const int centre = x() + width() / 2;
  setText(QString::fromStdString(text));
  adjustSize();
  // A label at x 100 and 60 wide has its edge at 160; if the new text is 80 wide, it moves to x
  // 80. Keeping the centre at 130 instead gives x 90, and that wins if both flags are set.
  if (keepRightEdge_) move(right - width(), y());
  if (keepCentre_) move(centre - width() / 2, y());
}

// Expects UTF-8 and has no fallback like FromScreenText; invalid bytes show as replacement
// characters.
QString FromMessageText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void QtDialogs::Warning(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, caption_, FromMessageText(text), QMessageBox::Ok, parent_);
  box.exec();
}

void QtDialogs::Information(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, caption_, FromMessageText(text), QMessageBox::Ok, parent_);
  box.exec();
}

bool QtDialogs::Confirm(const std::string& text) {
  QMessageBox box(QMessageBox::Question, caption_, FromMessageText(text),
                  QMessageBox::Yes | QMessageBox::No, parent_);
  // Both Enter and Escape answer No, so true is returned only when the user deliberately picks
  // Yes.
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// Queued clicks and other events are handled inside this call, so handlers can run before it
// returns and callers must be ready for changed state.
void QtDialogs::ProcessPendingEvents() {
  QCoreApplication::processEvents();
}

QtDriveList::QtDriveList(const QString& name, const QString& workingDirectory, QWidget* parent)
    : QComboBox(parent) {
  setObjectName(name);
  // The file system's root is always at index 0. It is the fallback choice, and the sort below
  // starts after it to keep it there.
  QStringList roots{QDir::rootPath()};
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath()))
      roots << volume.rootPath();
  }
  std::sort(roots.begin() + 1, roots.end());
  // The drive of the working directory is the volume whose root is its longest prefix.
  int chosen = 0;
  const QString cwd = QDir(workingDirectory).absolutePath();
  for (int i = 0; i < roots.size(); ++i) {
    const QString root = roots[i];
    // The added slash compares whole path parts: the root /data holds /data/x but not /data2/x.
    const bool holds =
        root == QDir::rootPath() || cwd == root || cwd.startsWith(root + QLatin1Char('/'));
    // With the roots / and /home and the directory /home/user, both hold it, and the longer /home
    // is chosen.
    if (holds && root.size() > roots[chosen].size()) chosen = i;
  }
  for (const QString& root : roots) addItem(root, root);
  setCurrentIndex(chosen);
  // The activated signal comes only from the user's pick, so setting the index in code does not
  // call the handler.
  connect(this, &QComboBox::activated, this, [this](int) {
    if (onChange_) onChange_();
  });
}

// Acts like a pick by the user. setCurrentIndex does not emit activated, so the handler is called
// here directly; an unknown root changes nothing.
void QtDriveList::Choose(const QString& root) {
  const int index = findData(root);
  if (index < 0) return;
  setCurrentIndex(index);
  if (onChange_) onChange_();
}

QtChoice::QtChoice(const QString& name, QWidget* parent) : QComboBox(parent) {
  setObjectName(name);
  // Only a pick by the user reaches the handler, not one made by the logic.
  connect(this, &QComboBox::activated, this, [this](int) {
    if (onChange_) onChange_();
  });
}

// Replaces the whole list, after which Qt makes the first added item current. No handler is
// called.
void QtChoice::SetItems(const std::vector<std::string>& items) {
  clear();
  for (const std::string& item : items) addItem(QString::fromStdString(item));
}

// An item not in the list gives false and leaves the current choice as it was.
bool QtChoice::SetCurrent(const std::string& item) {
  const int index = findText(QString::fromStdString(item));
  if (index < 0) return false;
  setCurrentIndex(index);
  return true;
}

QtDirectoryList::QtDirectoryList(const QString& name, QWidget* parent) : QListWidget(parent) {
  setObjectName(name);
  // The path is copied out of the item before Open runs, because Open rebuilds the list and
  // thereby deletes the item.
  connect(this, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { Open(item->data(Qt::UserRole).toString()); });
}

// Makes the path absolute and clean and refills the list without notifying; Open does the same and
// then calls the handler.
void QtDirectoryList::SetPath(const std::string& directory) {
  path_ = QDir::cleanPath(QDir(QString::fromStdString(directory)).absolutePath());
  Reload();
}

void QtDirectoryList::Open(const QString& directory) {
  SetPath(directory.toStdString());
  if (onChange_) onChange_();
}

void QtDirectoryList::Reload() {
  const QSignalBlocker blocker(this);
  clear();
  QStringList ancestors;
  // Walks up to the root, putting each parent in front. For /home/user this yields /, /home and
  // /home/user at depths 0, 1 and 2, and the subfolders then stand at depth 3, indented by six
  // spaces.
  for (QDir d(path_);;) {
    ancestors.prepend(d.absolutePath());
    if (d.isRoot() || !d.cdUp()) break;
  }
  int depth = 0;
  for (const QString& a : ancestors) {
    // The root has no file name, so its path serves as the label.
    const QString label = a == QDir::rootPath() ? a : QFileInfo(a).fileName();
    auto* item = new QListWidgetItem(
        QString(depth * 2, QLatin1Char(' ')) + QStringLiteral("▾ ") + label, this);
    item->setData(Qt::UserRole, a);
    ++depth;
  }
  // The last row at this point is the directory itself, so this must come before its subfolders
  // are added.
  setCurrentRow(count() - 1);
  const QStringList children = QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& child : children) {
    auto* item = new QListWidgetItem(
        QString(depth * 2, QLatin1Char(' ')) + QStringLiteral("▸ ") + child, this);
    item->setData(Qt::UserRole, QDir(path_).filePath(child));
  }
}

QtFileList::QtFileList(const QString& name, QStringList patterns, QWidget* parent)
    : QListWidget(parent), patterns_(std::move(patterns)) {
  setObjectName(name);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Runs the handler when the selection changes, by mouse or keyboard. An emptied selection has no
  // file name and is passed over.
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    selectionChangedSincePress_ = true;
    if (!FileName().empty() && onClick_) onClick_();
  });
  connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // Lets a click on the file already selected run the handler again. If the press changed the
    // selection, the handler above has already run, and this avoids a second call.
    if (selectionChangedSincePress_ || !item->isSelected() || !onClick_) return;
    onClick_();
  });
}

void QtFileList::mousePressEvent(QMouseEvent* event) {
  // Cleared before the base class handles the press, because that is where the selection changes
  // and the flag is set again.
  selectionChangedSincePress_ = false;
  QListWidget::mousePressEvent(event);
}

void QtFileList::SetPath(const std::string& directory) {
  path_ = QDir::cleanPath(QDir(QString::fromStdString(directory)).absolutePath());
  Refresh();
}

QString FileNameText(const std::string& name) {
  return QString::fromUtf8(QByteArray::fromStdString(EscapedText(name, name.size())));
}

void QtFileList::Refresh() {
  const QSignalBlocker blocker(this);
  clear();
  // The directory is read by std::filesystem rather than QDir, which passes over names that are
  // not valid UTF-8. Each entry keeps the bytes of its name, by which the file is opened.
  struct Entry {
    QString text;
    QByteArray name;
  };
  std::vector<Entry> entries;
  // Errors are collected rather than thrown: a directory that cannot be opened gives an empty
  // list, and a failure midway keeps the entries read so far.
  std::error_code error;
  const std::filesystem::path directory(QFile::encodeName(path_).toStdString());
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    // Kept apart from the loop's own error, so an entry whose type cannot be read is skipped
    // without ending the listing.
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;  // a link to a regular file counts as one
    const std::string name = it->path().filename().string();
    const QString text = FileNameText(name);
    if (QDir::match(patterns_, text)) entries.push_back({text, QByteArray::fromStdString(name)});
  }
  if (shown_) {
    // The filter sees every matching name, gathered before anything is erased, so its answer does
    // not depend on the order of removal.
    std::set<std::string> names;
    for (const Entry& entry : entries) names.insert(entry.name.toStdString());
    std::erase_if(entries,
                  [&](const Entry& entry) { return !shown_(entry.name.toStdString(), names); });
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const int byText = a.text.compare(b.text, Qt::CaseInsensitive);
    // Names equal but for case, such as A.csv and a.csv, are ordered by their bytes, which keeps
    // the order the same at each refresh.
    return byText != 0 ? byText < 0 : a.name < b.name;
  });
  for (const Entry& entry : entries) {
    auto* item = new QListWidgetItem(entry.text, this);
    item->setData(Qt::UserRole, entry.name);
  }
  // The list ends with nothing current or selected, and no handler is told; a caller that wants to
  // keep a selection must make it again.
  setCurrentRow(-1);
  clearSelection();
}

std::string QtFileList::FileName() const {
  const QListWidgetItem* current = currentItem();
  // The current item can be unselected when several may be chosen; then the first selected one is
  // returned, or an empty string if there is none.
  if (current != nullptr && current->isSelected())
    return current->data(Qt::UserRole).toByteArray().toStdString();
  const QList<QListWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? std::string()
                            : selected.front()->data(Qt::UserRole).toByteArray().toStdString();
}

void QtFileList::AllowSeveral(bool several) {
  setSelectionMode(several ? QAbstractItemView::ExtendedSelection
                           : QAbstractItemView::SingleSelection);
}

// Returns the names in the order of the rows, not the order in which they were clicked.
std::vector<std::string> QtFileList::FileNames() const {
  std::vector<std::string> names;
  for (int row = 0; row < count(); ++row) {
    const QListWidgetItem* listed = item(row);
    if (listed->isSelected())
      names.push_back(listed->data(Qt::UserRole).toByteArray().toStdString());
  }
  return names;
}

namespace {

// The item of a file by the bytes of its name, whatever its shown text.
QListWidgetItem* FindByName(const QListWidget& list, const std::string& fileName) {
  const QByteArray name = QByteArray::fromStdString(fileName);
  for (int row = 0; row < list.count(); ++row) {
    QListWidgetItem* item = list.item(row);
    if (item->data(Qt::UserRole).toByteArray() == name) return item;
  }
  return nullptr;
}

}  // namespace

bool QtFileList::Select(const std::string& fileName) {
  const QSignalBlocker blocker(this);
  QListWidgetItem* item = FindByName(*this, fileName);
  // Done even when the file is missing, so a false result leaves nothing selected.
  clearSelection();
  if (!item) return false;
  setCurrentItem(item);
  item->setSelected(true);
  return true;
}

// Adds to the selection without clearing it or moving the current item. It needs
// AllowSeveral(true) to hold more than one file.
bool QtFileList::SelectAlso(const std::string& fileName) {
  const QSignalBlocker blocker(this);
  QListWidgetItem* item = FindByName(*this, fileName);
  if (!item) return false;
  item->setSelected(true);
  return true;
}

void QtFileList::MarkUnreadable(const std::string& fileName, const std::string& reason) {
  QListWidgetItem* item = FindByName(*this, fileName);
  if (!item) return;
  const QString shown = FileNameText(fileName);
  // Built from the file name rather than the present text, so repeated calls do not stack up
  // marks. The stored bytes stay as they are, and the file can still be found and selected; the
  // next Refresh drops the mark.
  item->setText(QStringLiteral("⚠ ") + shown);
  item->setForeground(QColor(200, 0, 0));
  item->setToolTip(FromMessageText(reason));
}

// Finds the file by its shown text and, unlike Select, leaves signals on, so the click handler
// runs as for a real click. Clearing first makes even the file already selected count as a change.
bool QtFileList::Choose(const QString& fileName) {
  const QList<QListWidgetItem*> found = findItems(fileName, Qt::MatchExactly);
  if (found.isEmpty()) return false;
  clearSelection();  // a plain click selects the one file, whatever the list allows
  setCurrentItem(found.front());
  found.front()->setSelected(true);
  return true;
}

}  // namespace kelvane::qt
