/*
 * Builds the start window in code: the guide's texts, a picture and three buttons, placed at fixed
 * pixel positions. Clicks go to the StartScreen logic, which reaches the other windows and the
 * quit action through the callbacks given to it here. Those callbacks build the set-up screen and
 * the viewer on demand, and both windows get a callback to Show() to bring this one back. The
 * options are completed first, since the later windows and the quit callback read them.
 */
#include "frontend/qt/form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include "frontend/qt/artwork.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_fonts.h"
#include "frontend/qt/qt_surface.h"
#include "frontend/qt/qt_window.h"
#include "frontend/viewer/viewer.h"

namespace kelvane::qt {

Form1::Form1(Options options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      viewerState_(std::make_shared<frontend::ViewerState>()) {
  setObjectName(QStringLiteral("Form1"));
  ApplyScreenSettings(this, QSize(720, 470), QString::fromUtf8(frontend::kStartCaption));
  if (!options_.quit) options_.quit = [] { QCoreApplication::quit(); };
  // The order matters: the viewer falls back on the set-up directory after that has been filled
  // in. With both empty, both get the current directory; with only the set-up one given as /a, the
  // viewer uses /a too.
  if (options_.setup.workingDirectory.empty())
    options_.setup.workingDirectory = QDir::currentPath().toStdString();
  if (options_.viewer.workingDirectory.empty())
    options_.viewer.workingDirectory = options_.setup.workingDirectory;

  // The guide, top to bottom.
  using Style = frontend::StartText::Style;
  // One top per text, indexed by line, so StartScreenTexts() may return at most ten entries.
  const int tops[] = {14, 92, 122, 162, 214, 244, 270, 300, 330, 360};
  int line = 0;
  for (const frontend::StartText& t : frontend::StartScreenTexts()) {
    auto* label = new QLabel(QCoreApplication::translate("Start", t.text.c_str()), this);
    SetTextColour(label, t.colour);
    int left = 30;
    if (t.style == Style::kTitle) {
      QFont title = ScreenFont(kTimes, 36);
      title.setItalic(true);
      title.setBold(true);
      label->setFont(title);
    } else if (t.style == Style::kFramed) {
      label->setFont(ScreenFont(kGothic, 13.5));
      label->setStyleSheet(
          QStringLiteral("QLabel { border: 2px solid rgb(255,0,0); border-radius: 12px; "
                         "padding: 4px 16px; color: rgb(0,0,0); }"));
      left = 60;
    } else {
      label->setFont(ScreenFont(kGothic, t.colour == ui::kBlue ? 14.25 : 12));
      // Counted from 0, so this is the seventh text, at top 270.
      if (line == 6) left = 60;  // continues the line above
    }
    label->move(left, tops[line]);
    // Sized last, so that the font and the frame's padding are counted.
    label->adjustSize();
    ++line;
  }

  auto* illustration = new QLabel(this);
  illustration->setObjectName(QStringLiteral("Image1"));
  illustration->setPixmap(GantryIllustration());
  illustration->setGeometry(425, 100, 265, 210);

  // Creation order is also the Tab order: Command3, Command1, Command2.
  auto* command3 =
      new QtButton(QStringLiteral("Command3"),
                   QCoreApplication::translate("Start", frontend::kNewCalculationCaption), this);
  auto* command1 =
      new QtButton(QStringLiteral("Command1"),
                   QCoreApplication::translate("Start", frontend::kSearchResultsCaption), this);
  auto* command2 = new QtButton(QStringLiteral("Command2"), QString(), this);
  for (QtButton* b : {command3, command1, command2}) {
    SetFaceColour(b, kLightYellow);
    b->setFont(ScreenFont(kGothic, 14.25));
  }
  command3->setGeometry(60, 404, 200, 50);
  command1->setGeometry(300, 404, 200, 50);
  command2->setGeometry(630, 404, 60, 50);
  command2->setIcon(QIcon(QuitPicture()));
  command2->setIconSize(QSize(32, 32));
  command2->setToolTip(QCoreApplication::translate("Start", frontend::kQuitToolTip));

  logic_ = std::make_unique<frontend::StartScreen>(
      *this, frontend::StartNavigation{
                 [this]() -> frontend::SetupScreen& { return SetupScreenWindow().Logic(); },
                 [this] { OpenViewer(); }, [this] { options_.quit(); }});
  connect(command3, &QPushButton::clicked, this, [this] { logic_->NewCalculation(); });
  connect(command1, &QPushButton::clicked, this, [this] { logic_->SearchResults(); });
  connect(command2, &QPushButton::clicked, this, [this] { logic_->Quit(); });
}

Form1::~Form1() {
  // The viewer is created without a parent passed to it, so it is deleted here. If closing has
  // already destroyed it, the QPointer is null and the delete does nothing.
  delete form2_.data();
}

void Form1::Show() {
  ShowCentred(this);
}

void Form1::closeEvent(QCloseEvent* event) {
  event->accept();
  logic_->Quit();
}

Form4& Form1::SetupScreenWindow() {
  if (!form4_) form4_ = std::make_unique<Form4>([this] { Show(); }, options_.setup);
  return *form4_;
}

void Form1::OpenViewer() {
  // A viewer that was only hidden is used again; one destroyed by closing has cleared the pointer,
  // so a new one is built on the same state.
  if (!form2_) form2_ = new Form2([this] { Show(); }, viewerState_, options_.viewer);
  form2_->OpenFromStart();
}

}  // namespace kelvane::qt
