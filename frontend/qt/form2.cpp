#include "frontend/qt/form2.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QUrl>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_fonts.h"
#include "frontend/qt/qt_surface.h"
#include "frontend/qt/qt_window.h"
#include "frontend/qt/viewer_artwork.h"
#include "frontend/viewer/viewer.h"
#include "report/pdf/write_report.h"

namespace kelvane::qt {

namespace {

// The report of a result, written into the folder NAME_report beside it, as kelvane-report
// writes it. An earlier report there is replaced as a whole only when the user said so (a folder
// that holds anything else is always refused).
std::vector<std::filesystem::path> WriteResultReport(const std::filesystem::path& result,
                                                     bool withUncertainty, bool replace) {
  report::WriteReportOptions options;
  options.uncertainty =
      withUncertainty ? report::UncertaintyUse::kWhenItMatches : report::UncertaintyUse::kNever;
  options.existing = replace ? report::ExistingReport::kReplace : report::ExistingReport::kRefuse;
  return report::WriteReport(result, options);
}

std::filesystem::path ResultReportFolder(const std::filesystem::path& result) {
  return report::ReportPathsFor(result).directory;
}

std::filesystem::path ResultReportPdf(const std::filesystem::path& result) {
  return report::ReportPathsFor(result).pdf;
}

// The desktop's own: a name typed into a Qt input box, a document opened with the application
// the desktop chooses for it.
class QtViewerDesktop : public frontend::ViewerDesktop {
 public:
  explicit QtViewerDesktop(QWidget* parent) : parent_(parent) {}
  std::optional<std::string> AskName(const std::string& prompt,
                                     const std::string& suggestion) override {
    bool accepted = false;
    const QString typed = QInputDialog::getText(
        parent_, QCoreApplication::translate("Form2", "  Dose distribution"),
        QString::fromUtf8(prompt), QLineEdit::Normal, QString::fromUtf8(suggestion), &accepted);
    if (!accepted) return std::nullopt;
    return typed.toStdString();
  }
  bool OpenDocument(const std::filesystem::path& path) override {
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.string()))));
  }

 private:
  QWidget* parent_;
};

// Frame of the window manager around the window (borders, title bar), allowed for when the
// window is fitted to the screen.
constexpr int kFrameWidth = 10;
constexpr int kFrameHeight = 40;

// The screen is laid out in twips; 15 twips are one pixel, times the window's zoom. One zoom for
// every place, size and font keeps the layout's proportions.
struct Layout {
  double zoom = 1;

  // Rounds to the nearest pixel instead of cutting off: 5415 twips are 361 pixels at zoom 1, and
  // 288.8, so 289, at zoom 0.8.
  int Px(int twips) const { return static_cast<int>(std::lround(twips * zoom / 15.0)); }
  QPoint At(int left, int top) const { return QPoint(Px(left), Px(top)); }
  // Position and size are rounded separately, so at an uneven zoom a right or bottom edge can lie
  // a pixel away from Px(left + width) or Px(top + height).
  QRect Box(int left, int top, int width, int height) const {
    return QRect(Px(left), Px(top), Px(width), Px(height));
  }
  double Points(double points) const { return points * zoom; }

  // A drawing surface of `width` x `height` twips at (left, top) twips, with its 2-pixel sunken
  // border inside that size; its user coordinates are those of the design at zoom 1.
  QtSurface* Surface(const char* name, int left, int top, int width, int height, ui::Rgb background,
                     QWidget* parent) const {
    // Worked out at zoom 1, because the zoom is passed to the surface separately and would
    // otherwise count twice. For 5415 twips this gives 361 pixels, less 2 for the border on either
    // side: 357. The sizes used below are multiples of 15, so the integer division loses nothing.
    const QSize inner(width / 15 - 4, height / 15 - 4);
    auto* surface = new QtSurface(inner, background, parent, zoom);
    surface->setObjectName(QString::fromLatin1(name));
    surface->move(At(left, top));
    return surface;
  }

  QtLabel* Label(const char* name, const char* text, QPoint position, const char* family,
                 double points, ui::Rgb colour, QWidget* parent) const {
    auto* label =
        new QtLabel(QString::fromLatin1(name), QCoreApplication::translate("Form2", text), parent);
    label->setFont(ScreenFont(family, Points(points)));
    SetTextColour(label, colour);
    label->move(position);
    label->adjustSize();
    return label;
  }

  // A read-out box: it shows what the viewer writes into it, and takes nothing typed.
  QtTextBox* ReadOut(const char* name, QRect geometry, ui::Rgb colour, QWidget* parent) const {
    auto* box = new QtTextBox(QString::fromLatin1(name), parent);
    box->setGeometry(geometry);
    box->setFont(ScreenFont(kTimes, Points(14.25)));
    box->setTextMargins(0, 0, 0, 0);
    box->setFrame(true);
    SetFaceColour(box, ui::kLightYellow);
    SetTextColour(box, colour);
    box->setReadOnly(true);
    // Without focus the box cannot take the keyboard away from the dose picture that is being
    // probed with the arrow keys.
    box->setFocusPolicy(Qt::NoFocus);
    return box;
  }

  // A caption lying over a drawing surface in its top-left corner; it lets the pointer through.
  // It has the surface's white behind it, so that a picture reaching the corner (the sagittal
  // frame of a wide phantom) does not cut through its letters.
  void Caption(QtSurface* surface, const char* name, const char* text) const {
    auto* label =
        new QtLabel(QString::fromLatin1(name), QCoreApplication::translate("Form2", text), surface);
    label->setFont(ScreenFont(kTimes, Points(14.25)));
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->move(surface->frameWidth() + 2, surface->frameWidth() + 1);
    label->adjustSize();
  }
};

// The window's places, in twips from its top-left corner, as the screen was designed.
struct ButtonPlace {
  const char* name;
  const char* text;
  int left, top, width, height;
  const char* family;  // none: a picture instead of a text
  double points;
};
constexpr ButtonPlace kButtons[] = {
    {"Command14", QT_TRANSLATE_NOOP("Form2", "OK"), 240, 8040, 2895, 855, kTimes, 15.75},
    {"Command6", "", 480, 10560, 495, 495, nullptr, 0},
    {"Command1", QT_TRANSLATE_NOOP("Form2", "Reset"), 1560, 10560, 1335, 495, kTimes, 14.25},
    {"Command15", QT_TRANSLATE_NOOP("Form2", "レポート出力"), 9900, 11025, 1725, 405, kMeiryo,
     10.5},
    // Beside it, above it between the colour scale and its "%": the report's PDF opened.
    {"CommandPdf", "PDF", 9900, 10725, 720, 285, kMeiryo, 8.25},
    // Beside the list's title: the selected results merged.
    {"CommandMerge", QT_TRANSLATE_NOOP("Form2", "結果を統合"), 1950, 165, 1185, 375, kMeiryo, 9},
};

struct SurfacePlace {
  const char* name;
  int left, top, width, height;
  ui::Rgb background;
};
constexpr SurfacePlace kSurfaces[] = {
    {"Picture4", 240, 5280, 2895, 2415, ui::kLightYellow},  // the header panel
    {"Picture1", 3480, 120, 5415, 5415, ui::kWhite},
    {"Picture2", 9000, 120, 5415, 5415, ui::kWhite},
    {"Picture3", 14520, 120, 5415, 5415, ui::kWhite},
    {"Picture6", 3480, 5640, 6255, 5415, ui::kWhite},
    {"Picture5", 14520, 5640, 5415, 3855, ui::kWhite},
    {"Picture7", 9840, 6600, 1095, 4095, ui::kWhite},  // the colour scale
};

struct LabelPlace {
  const char* name;
  const char* text;
  int left, top;
  const char* family;
  double points;
  ui::Rgb colour;
};
constexpr LabelPlace kLabels[] = {
    {"Label6", QT_TRANSLATE_NOOP("Form2", "ファイルを選択"), 300, 240, kMeiryo, 12, ui::kBlue},
    {"Label7", QT_TRANSLATE_NOOP("Form2", "このファイルデータ"), 240, 4920, kMeiryo, 12, ui::kBlue},
    // The hints, shown once a result is drawn; the last lists the keys.
    {"Label32", QT_TRANSLATE_NOOP("Form2", "Axial 線量分布画像上で"), 480, 9120, kMeiryo, 11.25,
     ui::kBlue},
    {"Label33", QT_TRANSLATE_NOOP("Form2", "マウスを動かすと"), 480, 9480, kMeiryo, 11.25,
     ui::kBlue},
    {"Label36", QT_TRANSLATE_NOOP("Form2", "線量が表示されます"), 480, 9840, kMeiryo, 11.25,
     ui::kBlue},
    {"Label37", QT_TRANSLATE_NOOP("Form2", "キー  ←→ R　↑↓ 断面　Enter 決定"), 240, 10200, kMeiryo,
     9, ui::kBlue},
    {"Label35", QT_TRANSLATE_NOOP("Form2", "中央より　　　 　mm    クリックで Axial plane を決定"),
     3840, 11100, kMeiryo, 11.25, ui::kBlue},
    {"Label24", "%", 10680, 10680, kTimes, 12, ui::kBlack},  // under the colour scale
    // The read-outs' names and units.
    {"Label29", QT_TRANSLATE_NOOP("Form2", "Axial plane Y ="), 9960, 6000, kTimes, 14.25,
     ui::kBlack},
    {"Label30", "mm", 13560, 6000, kTimes, 14.25, ui::kBlack},
    {"Label28", QT_TRANSLATE_NOOP("Form2", "R ="), 12120, 6600, kTimes, 14.25, ui::kBlack},
    {"Label31", "mm", 13560, 6600, kTimes, 14.25, ui::kBlack},
    {"Label3", QT_TRANSLATE_NOOP("Form2", "Primary dose"), 11280, 7680, kTimes, 15.75, ui::kBlack},
    {"Label1", "%", 14280, 7680, kTimes, 12, ui::kBlack},
    {"Label4", QT_TRANSLATE_NOOP("Form2", "Scattered dose"), 11160, 8160, kTimes, 15.75,
     ui::kBlack},
    {"Label2", "%", 14280, 8160, kTimes, 12, ui::kBlack},
    {"Label5", QT_TRANSLATE_NOOP("Form2", "Total dose"), 11640, 8640, kTimes, 15.75, ui::kBlack},
    {"Label8", "%", 14280, 8640, kTimes, 12, ui::kBlack},
    // The read-outs' 1 sigma, under them, when the result has its uncertainty side file.
    {"LabelSigma", "", 11160, 9090, kTimes, 12, ui::kBlack},
    // The framed definition of the percentages begins with a sentence.
    {"Label25",
     QT_TRANSLATE_NOOP("Form2", "ここで表示される線量（％）は、次式で定義した相対値です"), 11880,
     9780, kMeiryo, 12, ui::kBlue},
};

struct ReadOutPlace {
  const char* name;
  int left, top, width, height;
  ui::Rgb colour;
};
constexpr ReadOutPlace kReadOuts[] = {
    {"Text6", 4800, 11040, 855, 450, ui::kBlack},  // in the blank part of Label35
    {"Text4", 11760, 5925, 1695, 450, ui::kBlack},     {"Text5", 12720, 6600, 735, 450, ui::kBlack},
    {"Text1", 13080, 7680, 1095, 345, ui::kBrightRed}, {"Text2", 13080, 8160, 1095, 345, ui::kBlue},
    {"Text3", 13080, 8640, 1095, 375, ui::kBlack},
};

// Translates a Qt key code into the viewer's own key type, with both Enter keys giving the same
// value. Other keys give nullopt, which the key handler drops.
std::optional<frontend::ViewerKey> KeyOf(int key) {
  switch (key) {
    case Qt::Key_Left:
      return frontend::ViewerKey::kLeft;
    case Qt::Key_Right:
      return frontend::ViewerKey::kRight;
    case Qt::Key_Up:
      return frontend::ViewerKey::kUp;
    case Qt::Key_Down:
      return frontend::ViewerKey::kDown;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return frontend::ViewerKey::kEnter;
    default:
      return std::nullopt;
  }
}

}  // namespace

// For a viewer on its own: it gets a fresh state, so nothing carries over from another viewer. The
// shorter constructors delegate until the last one does the building.
Form2::Form2(std::function<void()> showStartScreen, QWidget* parent)
    : Form2(std::move(showStartScreen), std::make_shared<frontend::ViewerState>(), parent) {}

Form2::Form2(std::function<void()> showStartScreen, std::shared_ptr<frontend::ViewerState> state,
             QWidget* parent)
    : Form2(std::move(showStartScreen), std::move(state), Options{}, parent) {}

Form2::Form2(std::function<void()> showStartScreen, std::shared_ptr<frontend::ViewerState> state,
             Options options, QWidget* parent)
    : QWidget(parent), showStartScreen_(std::move(showStartScreen)), state_(std::move(state)) {
  setObjectName(QStringLiteral("Form2"));
  setAttribute(Qt::WA_DeleteOnClose);
  if (options.workingDirectory.empty())
    options.workingDirectory = QDir::currentPath().toStdString();
  if (options.screen.isEmpty()) {
    const QScreen* on = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (on) options.screen = on->availableGeometry();
  }
  screen_ = options.screen;
  if (options.zoom <= 0) {
    options.zoom =
        frontend::ViewerZoom(screen_.width(), screen_.height(), kFrameWidth, kFrameHeight);
  }
  zoom_ = options.zoom;
  const Layout layout{zoom_};
  const auto At = [&layout](int left, int top) { return layout.At(left, top); };
  const auto Box = [&layout](int left, int top, int width, int height) {
    return layout.Box(left, top, width, height);
  };
  const auto MakeSurface = [&layout](const char* name, int left, int top, int width, int height,
                                     ui::Rgb background, QWidget* parent) {
    return layout.Surface(name, left, top, width, height, background, parent);
  };
  const auto MakeLabel = [&layout](const char* name, const char* text, QPoint position,
                                   const char* family, double points, ui::Rgb colour,
                                   QWidget* parent) {
    return layout.Label(name, text, position, family, points, colour, parent);
  };
  const auto MakeTextBox = [&layout](const char* name, QRect geometry, ui::Rgb colour,
                                     QWidget* parent) {
    return layout.ReadOut(name, geometry, colour, parent);
  };
  const auto CaptionOn = [&layout](QtSurface* surface, const char* name, const char* text) {
    layout.Caption(surface, name, text);
  };
  const auto Font = [&layout](const char* family, double points) {
    return ScreenFont(family, layout.Points(points));
  };
  const auto Px = [&layout](int twips) { return layout.Px(twips); };
  ApplyScreenSettings(this, QSize(Px(20115), Px(11565)),
                      QCoreApplication::translate("Form2", "  Dose distribution"));

  // The file browser.
  QStringList resultPatterns;
  for (const std::string& pattern : frontend::ResultFilePatterns())
    resultPatterns.append(QString::fromStdString(pattern));
  auto* file1 = new QtFileList(QStringLiteral("File1"), resultPatterns, this);
  file1->SetFilter(frontend::ShownInResultList);
  file1->setGeometry(Box(240, 600, 2895, 4170));
  file1->setFont(Font(kGothic, 12));

  // The buttons, in the order the focus goes through them.
  std::map<std::string, QtButton*> buttons;
  for (const ButtonPlace& b : kButtons) {
    auto* button = new QtButton(QString::fromLatin1(b.name),
                                QCoreApplication::translate("Form2", b.text), this);
    button->setGeometry(Box(b.left, b.top, b.width, b.height));
    if (b.family != nullptr) {
      button->setFont(Font(b.family, b.points));
      SetFaceColour(button, ui::kLightYellow);
    }
    buttons[b.name] = button;
  }
  QtButton* command14 = buttons.at("Command14");
  QtButton* command6 = buttons.at("Command6");
  QtButton* command1 = buttons.at("Command1");
  QtButton* command15 = buttons.at("Command15");
  QtButton* commandPdf = buttons.at("CommandPdf");
  QtButton* commandMerge = buttons.at("CommandMerge");
  commandPdf->setToolTip(
      QCoreApplication::translate("Form2",
                                  "表示中の結果のレポートの PDF (NAME_report/NAME.pdf) を、PDF "
                                  "を開くアプリケーションで開きます"));
  commandMerge->setToolTip(QCoreApplication::translate(
      "Form2",
      "選んだ二つ以上の結果 (同じ条件で seed の違う計算) を一つの結果に統合します "
      "(Ctrl か Shift を押しながらクリックで複数選択)"));
  file1->AllowSeveral(true);
  command6->setIcon(QIcon(ExitSignPicture()));
  command6->setIconSize(QSize(Px(480), Px(480)));
  command15->setToolTip(QCoreApplication::translate(
      "Form2",
      "表示中の結果のレポート (CSV, JSON, PDF) を、結果の横のフォルダー NAME_report "
      "に書き出します"));

  // The header panel, the dose images and the colour scale.
  std::map<std::string, QtSurface*> surfaces;
  for (const SurfacePlace& p : kSurfaces)
    surfaces[p.name] = MakeSurface(p.name, p.left, p.top, p.width, p.height, p.background, this);
  QtSurface* picture1 = surfaces.at("Picture1");
  QtSurface* picture2 = surfaces.at("Picture2");
  QtSurface* picture3 = surfaces.at("Picture3");
  QtSurface* picture4 = surfaces.at("Picture4");
  QtSurface* picture5 = surfaces.at("Picture5");
  QtSurface* picture6 = surfaces.at("Picture6");
  QtSurface* picture7 = surfaces.at("Picture7");
  CaptionOn(picture1, "Label9", QT_TRANSLATE_NOOP("Form2", "Primary dose"));
  CaptionOn(picture2, "Label10", QT_TRANSLATE_NOOP("Form2", "Scattered dose"));
  CaptionOn(picture3, "Label11", QT_TRANSLATE_NOOP("Form2", "Total dose"));
  CaptionOn(picture6, "Label12", QT_TRANSLATE_NOOP("Form2", "Total dose (sagittal plane)"));
  for (QtSurface* s : {picture1, picture2, picture3, picture5, picture6})
    s->setCursor(Qt::CrossCursor);

  // The labels, then the read-out boxes over them.
  std::map<std::string, QtLabel*> labels;
  for (const LabelPlace& l : kLabels) {
    labels[l.name] =
        MakeLabel(l.name, l.text, At(l.left, l.top), l.family, l.points, l.colour, this);
  }
  std::map<std::string, QtTextBox*> boxes;
  for (const ReadOutPlace& r : kReadOuts)
    boxes[r.name] = MakeTextBox(r.name, Box(r.left, r.top, r.width, r.height), r.colour, this);
  QtLabel* label32 = labels.at("Label32");
  QtLabel* label33 = labels.at("Label33");
  QtLabel* label35 = labels.at("Label35");
  QtLabel* label36 = labels.at("Label36");
  QtLabel* label37 = labels.at("Label37");
  QtTextBox* text1 = boxes.at("Text1");
  QtTextBox* text2 = boxes.at("Text2");
  QtTextBox* text3 = boxes.at("Text3");
  QtTextBox* text4 = boxes.at("Text4");
  QtTextBox* text5 = boxes.at("Text5");
  QtTextBox* text6 = boxes.at("Text6");
  label37->setToolTip(QCoreApplication::translate(
      "Form2",
      "← →: R を 1 mm ずつ動かす　↑ ↓: 断面の位置を 1 スライス (5 mm) ずつ動かす　"
      "Enter: その位置の Axial plane に決定"));

  // The plane position under the pointer: Text6 sits in the blank part of Label35. The blank
  // part of the label was sized for the face it was designed in; where the installed substitute
  // is narrower, widen the letter spacing until "mm" clears the box again.
  {
    const QString lead = label35->text().left(label35->text().indexOf(QStringLiteral("mm")));
    const int wanted = text6->geometry().right() + 4 - label35->x();
    const int actual = QFontMetrics(label35->font()).horizontalAdvance(lead);
    if (actual < wanted) {
      QFont spaced = label35->font();
      spaced.setLetterSpacing(QFont::AbsoluteSpacing,
                              static_cast<double>(wanted - actual) / lead.size());
      label35->setFont(spaced);
      label35->adjustSize();
    }
  }

  const ui::Rgb black = ui::kBlack;
  const ui::Rgb blue = ui::kBlue;
  // The colour scale and its labels, which lie on the scale's surface.
  struct ScaleLabel {
    const char* text;
    int left, top;
  };
  const ScaleLabel scaleLabels[] = {{"100", 600, -15}, {"90", 720, 360},  {"80", 720, 720},
                                    {"70", 720, 1080}, {"60", 720, 1500}, {"50", 720, 1875},
                                    {"40", 720, 2280}, {"30", 720, 2640}, {"20", 720, 3000},
                                    {"10", 720, 3420}, {"0", 840, 3780}};
  // From the top ("100", Label13) down; the logic counts them from the bottom up. Their right
  // edges stay put when the scale's labels change.
  int scaleLabelNumber = 13;
  std::array<ui::Label*, 11> scaleLabelsBottomUp{};
  for (const ScaleLabel& l : scaleLabels) {
    const std::string name = "Label" + std::to_string(scaleLabelNumber);
    QtLabel* label =
        MakeLabel(name.c_str(), l.text,
                  At(l.left, l.top) + QPoint(picture7->frameWidth(), picture7->frameWidth()),
                  kTimes, 12, black, picture7);
    label->setObjectName(QString::fromStdString(name));
    label->KeepRightEdge(true);
    scaleLabelsBottomUp[static_cast<std::size_t>(23 - scaleLabelNumber)] = label;
    ++scaleLabelNumber;
  }
  // The read-outs' 1 sigma, under them, when the result has its uncertainty side file.
  QtLabel* labelSigma = labels.at("LabelSigma");
  labelSigma->setMinimumWidth(Px(3300));
  labelSigma->setToolTip(QCoreApplication::translate(
      "Form2", "1σ の相対不確かさ (%): Primary / Scattered / Total。結果の横の .unc ファイルから"));
  labelSigma->setVisible(false);

  // The framed definition of the percentages: a sentence, then a fraction with a blue bar.
  auto* shape1 = new QFrame(this);
  shape1->setObjectName(QStringLiteral("Shape1"));
  shape1->setGeometry(Box(11760, 9720, 7935, 1575));
  shape1->setStyleSheet(
      QStringLiteral("QFrame#Shape1 { border: 1px solid rgb(0,0,0); background: transparent; }"));
  const QRect bar(Px(12000), Px(10680) - 1, Px(17880) - Px(12000), 2);
  auto* line1 = new QFrame(this);
  line1->setObjectName(QStringLiteral("Line1"));
  line1->setGeometry(bar);
  line1->setStyleSheet(QStringLiteral("background: rgb(0,0,255); border: none;"));
  QtLabel* label26 = MakeLabel("Label26", QT_TRANSLATE_NOOP("Form2", "軟部組織吸収線量"), QPoint(),
                               kMeiryo, 12, blue, this);
  label26->move(bar.center().x() - label26->width() / 2, bar.top() - label26->height() - 1);
  // Centred over the bar whatever length the material's name gives it.
  label26->KeepCentre(true);
  QtLabel* label27 = MakeLabel(
      "Label27", QT_TRANSLATE_NOOP("Form2", "ファントムなしの時の、回転中心における空気カーマ"),
      QPoint(), kMeiryo, 12, blue, this);
  label27->move(bar.center().x() - label27->width() / 2, bar.bottom() + 3);
  QtLabel* label34 = MakeLabel("Label34", QT_TRANSLATE_NOOP("Form2", "× 100 （％）"), QPoint(),
                               kMeiryo, 12, blue, this);
  label34->move(bar.right() + 8, bar.center().y() - label34->height() / 2);

  // The choice of colour scale, between the radius read-out and the dose read-outs: its range
  // and its colours.
  auto* combo1 = new QComboBox(this);
  combo1->setObjectName(QStringLiteral("Combo1"));
  combo1->addItems({QStringLiteral("0–100 %"), QCoreApplication::translate("Form2", "0–最大")});
  combo1->setToolTip(QCoreApplication::translate(
      "Form2", "カラースケールの範囲: 0–100 % か、0 から結果の最大線量まで"));
  combo1->setGeometry(Box(11160, 7170, 1560, 390));
  auto* combo2 = new QComboBox(this);
  combo2->setObjectName(QStringLiteral("Combo2"));
  combo2->addItems({QCoreApplication::translate("Form2", "白–赤"), QStringLiteral("viridis")});
  combo2->setToolTip(QCoreApplication::translate(
      "Form2", "カラースケールの色: 白から赤か、明るさの揃った viridis"));
  combo2->setGeometry(Box(12780, 7170, 1620, 390));
  for (QComboBox* combo : {combo1, combo2}) combo->setFont(Font(kGothic, 10.5));

  dialogs_ = std::make_unique<QtDialogs>(
      this, QCoreApplication::translate("Form2", "  Dose distribution"));
  if (options.desktop == nullptr) {
    ownDesktop_ = std::make_unique<QtViewerDesktop>(this);
    options.desktop = ownDesktop_.get();
  }
  // Building the logic runs the screen-load step: the colour scale, the overlay lines hidden,
  // "OK" disabled and the hints hidden.
  viewer_ = std::make_unique<frontend::Viewer>(frontend::ViewerControls{*picture1,
                                                                        *picture2,
                                                                        *picture3,
                                                                        *picture4,
                                                                        *picture5,
                                                                        *picture6,
                                                                        *picture7,
                                                                        *file1,
                                                                        *command14,
                                                                        *text1,
                                                                        *text2,
                                                                        *text3,
                                                                        *text4,
                                                                        *text5,
                                                                        *text6,
                                                                        *label32,
                                                                        *label33,
                                                                        *label35,
                                                                        *label36,
                                                                        *dialogs_,
                                                                        scaleLabelsBottomUp,
                                                                        labelSigma,
                                                                        label37,
                                                                        command15,
                                                                        WriteResultReport,
                                                                        ResultReportFolder,
                                                                        {},
                                                                        commandPdf,
                                                                        ResultReportPdf,
                                                                        commandMerge,
                                                                        options.desktop,
                                                                        &translator_,
                                                                        label26},
                                               *state_, options.workingDirectory);

  combo1->setCurrentIndex(state_->scale.range == frontend::ScaleRange::kAutomatic ? 1 : 0);
  combo2->setCurrentIndex(state_->scale.map == frontend::ColourMap::kPerceptual ? 1 : 0);
  const auto chooseScale = [this, combo1, combo2](int) {
    viewer_->SetColourScale({combo1->currentIndex() == 1 ? frontend::ScaleRange::kAutomatic
                                                         : frontend::ScaleRange::kFixed,
                             combo2->currentIndex() == 1 ? frontend::ColourMap::kPerceptual
                                                         : frontend::ColourMap::kWhiteToRed});
  };
  connect(combo1, &QComboBox::currentIndexChanged, this, chooseScale);
  connect(combo2, &QComboBox::currentIndexChanged, this, chooseScale);

  // A result the engine writes while the viewer is open is listed as it appears.
  auto* watcher = new QFileSystemWatcher(this);
  watcher->addPath(QString::fromStdString(options.workingDirectory.string()));
  // The reload keeps the results selected for merging selected while they are listed.
  connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this, file1](const QString&) {
    const std::vector<std::string> selected = file1->FileNames();
    viewer_->ResultsChanged();
    if (selected.size() < 2) return;
    for (const std::string& name : selected) file1->SelectAlso(name);
    viewer_->SetSelectedResults(file1->FileNames());
  });

  file1->SetClickHandler([this] { viewer_->ShowResultHeader(); });
  connect(file1, &QListWidget::itemSelectionChanged, this,
          [this, file1] { viewer_->SetSelectedResults(file1->FileNames()); });
  connect(commandPdf, &QPushButton::clicked, this, [this] { viewer_->OpenReportPdf(); });
  connect(commandMerge, &QPushButton::clicked, this, [this] { viewer_->MergeSelectedResults(); });
  // Once a result is drawn the keys act at once: the total dose's picture takes the focus.
  connect(command14, &QPushButton::clicked, this, [this, picture3] {
    viewer_->LoadAndDraw();
    if (state_->dataShown != 0) picture3->setFocus(Qt::OtherFocusReason);
  });
  connect(command15, &QPushButton::clicked, this, [this] { viewer_->ExportReport(); });
  connect(command1, &QPushButton::clicked, this, [this] { viewer_->ResetViewer(); });
  connect(command6, &QPushButton::clicked, this, [this] {
    if (showStartScreen_) showStartScreen_();
    hide();
  });
  const auto probeSquare = [this](double x, double y, int) {
    viewer_->ProbeAtRadius(x, y, frontend::ProbeTest::kSquare);
  };
  for (QtSurface* s : {picture1, picture2, picture3}) s->SetPointerMoveHandler(probeSquare);
  picture5->SetPointerMoveHandler([this](double x, double y, int) {
    viewer_->ProbeAtRadius(x, y, frontend::ProbeTest::kXOnly);
  });
  picture6->SetPointerMoveHandler([this](double x, double, int) { viewer_->ShowAxialPosition(x); });
  picture6->SetPointerPressHandler([this](double x, double, int) { viewer_->SelectAxialPlane(x); });
  // The keyboard probes on whichever dose picture has the focus (a click gives it), and the
  // arrows do the same on the buttons, instead of moving the focus between them.
  for (QtSurface* s : {picture1, picture2, picture3, picture5, picture6}) {
    s->SetKeyHandler([this](int key) {
      if (const std::optional<frontend::ViewerKey> k = KeyOf(key)) viewer_->KeyPressed(*k);
    });
  }
  for (QPushButton* button :
       {static_cast<QPushButton*>(command14), static_cast<QPushButton*>(command1),
        static_cast<QPushButton*>(command6), static_cast<QPushButton*>(command15),
        static_cast<QPushButton*>(commandPdf), static_cast<QPushButton*>(commandMerge)})
    button->installEventFilter(this);
}

// Defined in this file, where viewer.h is included, because deleting the logic needs its complete
// type.
Form2::~Form2() = default;

void Form2::OpenFromStart() {
  viewer_->OpenFromStart();
  ShowCentred(this);
  // Centred with the window manager's frame around it, so that the title bar stays on the screen
  // too (a top-level window's position is that of its frame).
  if (!screen_.isEmpty()) {
    QRect frame(QPoint(0, 0), size() + QSize(kFrameWidth, kFrameHeight));
    frame.moveCenter(screen_.center());
    move(frame.topLeft());
  }
}

QRect Form2::FrameAllowance() const {
  return QRect(pos(), size() + QSize(kFrameWidth, kFrameHeight));
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && state_->dataShown != 0) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
      viewer_->KeyPressed(*KeyOf(key));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The start screen comes up before the close is accepted. Otherwise this could be the last visible
// window, and by default Qt ends the application when that one closes. Accepting the close then
// lets Qt delete the window.
void Form2::closeEvent(QCloseEvent* event) {
  if (showStartScreen_) showStartScreen_();
  event->accept();
}

}  // namespace kelvane::qt
