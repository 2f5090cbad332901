/*
 * Builds the run set-up window from design coordinates at a single zoom, then hands its controls
 * and services to a frontend::SetupScreen, which acts on what the user does. The constructor works
 * in a fixed order: zoom and font, engine services, controls, dialogs and memory, the logic
 * object, and last the handlers that call it. The Add helpers share row_, which remembers the line
 * being laid out so that a box can move clear of a long label. The spectrum dialog is made on
 * first use, and a file it makes is passed to the logic.
 */
#include "frontend/qt/form4.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QSettings>
#include <algorithm>

#include "frontend/qt/artwork.h"
#include "frontend/qt/qt_engine_start.h"
#include "frontend/qt/qt_fonts.h"
#include "frontend/qt/qt_window.h"
#include "frontend/qt/spectrum_dialog.h"
#include "tools/installed_data.h"

namespace kelvane::qt {
namespace {

constexpr int kLabelPoints = 12;
// The screen's design size; it is shown at the zoom that fits the display.
const QSize kDesignSize(1260, 785);
// Design units, before zoom. The comment box below the plot takes its width from here: 600 + 4 =
// 604.
const QSize kSpectrumPlotSize(600, 250);
// Placed at (906, 44), this plot area ends at x 1242 and y 444, inside frame ①, which ends at x
// 1250 and y 460.
const QSize kFilterPlotSize(336, 400);

// The set-up screen's memory in QSettings, under the group "setup".
class SettingsMemory : public frontend::SetupMemory {
 public:
  explicit SettingsMemory(const std::filesystem::path& file)
      : settings_(file.empty() ? std::make_unique<QSettings>(QStringLiteral("Kelvane"),
                                                             QStringLiteral("Kelvane-1"))
                               : std::make_unique<QSettings>(QString::fromStdString(file.string()),
                                                             QSettings::IniFormat)) {}
  // An empty optional means the key was never stored, which the caller can tell apart from a
  // stored empty string.
  std::optional<std::string> Recall(const std::string& key) const override {
    const QString name = Key(key);
    if (!settings_->contains(name)) return std::nullopt;
    return settings_->value(name).toString().toStdString();
  }
  void Remember(const std::string& key, const std::string& value) override {
    settings_->setValue(Key(key), QString::fromStdString(value));
    // Written out at once, so the value does not depend on a later flush or on an orderly end of
    // the program.
    settings_->sync();
  }

 private:
  static QString Key(const std::string& key) {
    return QStringLiteral("setup/") + QString::fromStdString(key);
  }
  std::unique_ptr<QSettings> settings_;
};

// The presets' material files: share/kelvane/materials of the installation, else the project's.
std::filesystem::path MaterialsDirectory() {
  return tools::InstalledDataDir("materials");
}

}  // namespace

// The options are taken by value because the blanks in them are filled in below before they are
// passed on.
Form4::Form4(std::function<void()> showStartScreen, Options options, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("Form4"));
  // A positive zoom is used as given; zero or a negative one is replaced by the zoom that fits the
  // design size to the screen.
  zoom_ = options.zoom > 0 ? options.zoom : ScreenZoom(this, kDesignSize, options.screen);
  // Must be set before the first AddLabel, AddBox or AddFrame, since these scale their coordinates
  // through layout_.
  layout_.zoom = zoom_;
  const ScaledLayout& l = layout_;
  ApplyScreenSettings(this, l.Size(kDesignSize.width(), kDesignSize.height()),
                      QStringLiteral("Kelvane"));
  // Set before any child exists: the labels inherit this font, and their measured widths decide
  // how far boxes are moved.
  setFont(ScreenFont(kGothic, l.Points(kLabelPoints)));
  if (options.workingDirectory.empty())
    options.workingDirectory = QDir::currentPath().toStdString();
  // The engine, each run followed in a wait box, unless the caller starts it its own way.
  EngineServices engine;
  // When the caller brings its own starter, engine stays default-constructed, and its running and
  // wait members go to the logic in that state.
  if (!options.startEngine) {
    // The callback dereferences logic_, which is still null here, so it may run only after the
    // constructor has created it below.
    engine = DefaultEngineServices(options.workingDirectory, this, StartDetached,
                                   [this] { return logic_->EngineArguments(); });
    options.startEngine = engine.start;
  }
  workingDirectory_ = options.workingDirectory;
  spectrumGenerator_ =
      options.spectrumGenerator ? options.spectrumGenerator : BuiltInSpectrumGenerator();

  // ① the spectrum file and its previews.
  AddFrame(10, 10, 1240, 450, QStringLiteral("①"));
  AddLabel(QCoreApplication::translate("Form4", "本ソフトなどで計算された"), 50, 20, ui::kBlue);
  AddLabel(QCoreApplication::translate("Form4", "Ｘ線スペクトル分布データ"), 50, 42, ui::kBlue);
  AddLabel(QCoreApplication::translate("Form4", "ファイルを選択して下さい"), 50, 64, ui::kBlue);
  const QString workingDirectory = QString::fromStdString(options.workingDirectory.string());
  // The browsing controls get their handlers at the end of the constructor, so nothing they do
  // while being set up can reach the null logic_.
  drive1_ = new QtDriveList(QStringLiteral("Drive1"), workingDirectory, this);
  drive1_->setGeometry(l.Box(20, 96, 240, 26));
  dir1_ = new QtDirectoryList(QStringLiteral("Dir1"), this);
  dir1_->setGeometry(l.Box(20, 126, 240, 160));
  file1_ = new QtFileList(QStringLiteral("File1"), {QStringLiteral("*.csv")}, this);
  file1_->setGeometry(l.Box(20, 292, 240, 158));

  AddLabel(QCoreApplication::translate("Form4", "Ｘ線スペクトル（方向別）"), 280, 20, ui::kBlue);
  // The surface is given its design size and the zoom separately, while the plain controls get
  // boxes already scaled by the layout.
  picture3_ = new QtSurface(kSpectrumPlotSize, ui::kWhite, this, zoom_);
  picture3_->setObjectName(QStringLiteral("Picture3"));
  picture3_->move(l.At(280, 44));
  AddLabel(QCoreApplication::translate("Form4", "このファイルのコメント"), 280, 310, ui::kBlue);
  // This box stands 24 units below its label rather than 4 above it, so AddBox treats it as a line
  // of its own and keeps its design x.
  text6_ = AddBox(QStringLiteral("Text6"), 280, 334, kSpectrumPlotSize.width() + 4);
  command1_ = new QtButton(QStringLiteral("Command1"),
                           QCoreApplication::translate("Form4", "OK,  グラフ表示"), this);
  command1_->setIcon(GraphIcon());
  command1_->setIconSize(l.Size(24, 24));
  command1_->setGeometry(l.Box(280, 374, 230, 44));

  // A spectrum made here, with the project's generator, instead of one made elsewhere.
  command4_ = new QtButton(QStringLiteral("Command4"),
                           QCoreApplication::translate("Form4", "スペクトル作成…"), this);
  command4_->setGeometry(l.Box(530, 374, 230, 44));
  command4_->setToolTip(QCoreApplication::translate(
      "Form4",
      "管電圧とフィルタからスペクトルファイルを作り、作業フォルダーに保存して"
      "選択します (kelvane-spectrum)"));

  AddLabel(QCoreApplication::translate("Form4", "総濾過 ＋ ボウタイフィルタ透過長"), 906, 20,
           ui::kBlue);
  picture4_ = new QtSurface(kFilterPlotSize, ui::kWhite, this, zoom_);
  picture4_->setObjectName(QStringLiteral("Picture4"));
  picture4_->move(l.At(906, 44));

  // ② scan geometry.
  AddFrame(10, 470, 480, 250, QStringLiteral("②"));
  AddLabel(QCoreApplication::translate("Form4", "焦点 - 回転中心間距離 ＝"), 50, 500);
  // Label at y 500 and box at y 496 form a pair for AddBox: if the label runs long, the box moves
  // right, and the "cm" after it moves by the same amount.
  text2_ = AddBox(QStringLiteral("Text2"), 290, 496, 80);
  AddLabel(QStringLiteral("cm"), 378, 500);
  AddLabel(QCoreApplication::translate("Form4", "回転中心における線束の大きさ"), 50, 550);
  AddLabel(QCoreApplication::translate("Form4", "回転方向 (10cm以上)＝"), 80, 590);
  text3_ = AddBox(QStringLiteral("Text3"), 290, 586, 80);
  AddLabel(QStringLiteral("cm"), 378, 590);
  AddLabel(QCoreApplication::translate("Form4", "体軸方向 (1cm以上)＝"), 80, 630);
  text4_ = AddBox(QStringLiteral("Text4"), 290, 626, 80);
  AddLabel(QStringLiteral("cm"), 378, 630);

  // ③ the phantom.
  AddFrame(500, 470, 300, 250, QStringLiteral("③"));
  AddLabel(QCoreApplication::translate("Form4", "被写体ファントム"), 540, 500);
  // Kept in a local because the logic receives this label and the fixed length label through
  // SetPhantomBoxes.
  QtLabel* material =
      AddLabel(QCoreApplication::translate("Form4", "円柱形 ICRU軟部組織"), 540, 540);
  // "長さ ＝ … 一定" with the fixed length standing in its gap.
  QtLabel* length = AddLabel(QCoreApplication::translate("Form4", "長さ ＝"), 540, 590);
  // The x of 0 is only a placeholder; the next line puts the label 14 design units after the real
  // end of the text before it.
  QtLabel* fixedLength = AddLabel(QStringLiteral("40 cm"), 0, 590);
  fixedLength->move(length->geometry().right() + l.Px(14), fixedLength->y());
  QtLabel* fixed = AddLabel(QCoreApplication::translate("Form4", "一定"), 0, 590);
  fixed->move(fixedLength->geometry().right() + l.Px(14), fixed->y());
  AddLabel(QCoreApplication::translate("Form4", "直径 ＝"), 540, 630);
  text1_ = AddBox(QStringLiteral("Text1"), 620, 626, 80);
  AddLabel(QStringLiteral("cm"), 708, 630);
  // The standard phantoms, chosen by name; "default" is the tissue phantom above.
  QtLabel* presetLabel = AddLabel(QCoreApplication::translate("Form4", "規格 ＝"), 540, 675);
  phantom_ = new QtChoice(QStringLiteral("Phantom"), this);
  // Clear of its label where the label is longer than the design allowed, as the boxes are.
  QRect presetPlace = l.Box(620, 671, 160, 28);
  // The drop-down does not go through AddBox, so the clearance is worked out here. At zoom 1, a
  // label ending at x 640 gives 640 + 6 - 620 = 26 units to the right; one ending at 600 gives
  // -14, which max turns into no move.
  presetPlace.translate(std::max(0, presetLabel->geometry().right() + l.Px(6) - presetPlace.left()),
                        0);
  phantom_->setGeometry(presetPlace);
  phantom_->setToolTip(QCoreApplication::translate(
      "Form4",
      "ctdi-head / ctdi-body: PMMA 16 / 32 cm、長さ 15 cm。wide-beam: ポリエチレン 30 cm、"
      "60 cm。long-water: 水 32 cm、100 cm (kelvane-joken --phantom)"));

  // ④ the simulation.
  AddFrame(810, 470, 440, 250, QStringLiteral("④"));
  AddLabel(QCoreApplication::translate("Form4", "モンテカルロシミュレーション"), 850, 500);
  AddLabel(QCoreApplication::translate("Form4", "ヒストリー数 ＝"), 850, 545);
  text5_ = AddBox(QStringLiteral("Text5"), 990, 541, 150);
  AddLabel(QCoreApplication::translate("Form4", "結果保存ファイル名 (拡張子なし)"), 850, 588);
  text7_ = AddBox(QStringLiteral("Text7"), 850, 614, 290);
  // The first arg call fills both %1 places, as it replaces every occurrence of the
  // lowest-numbered marker; the second fills %2.
  text7_->setToolTip(
      QCoreApplication::translate(
          "Form4", "半角英数字なら %1 文字、漢字・かなは %2 文字まで（UTF-8 で %1 バイトまで）")
          .arg(kMaxResultNameBytes)
          .arg(kMaxResultNameKanji));
  command3_ = new QtButton(QStringLiteral("Command3"),
                           QCoreApplication::translate("Form4", "シミュレーション スタート"), this);
  command3_->setGeometry(l.Box(850, 658, 290, 44));

  command2_ = new QtButton(QStringLiteral("Command2"),
                           QCoreApplication::translate("Form4", "前画面へ戻る"), this);
  command2_->setGeometry(l.Box(10, 733, 170, 40));
  for (QtButton* b : {command1_, command2_, command3_, command4_}) SetFaceColour(b, kLightYellow);

  // The engine's own options, each left to the engine when blank.
  AddFrame(200, 728, 1050, 50, QString());
  AddLabel(QCoreApplication::translate("Form4", "詳細設定:"), 215, 743);
  AddLabel(QCoreApplication::translate("Form4", "スレッド数 ＝"), 330, 743);
  // Two labels precede this box on its line, and it is measured against the nearer one, because
  // each AddLabel replaces the label held in row_.
  threads_ = AddBox(QStringLiteral("Threads"), 450, 739, 80);
  threads_->setPlaceholderText(QCoreApplication::translate("Form4", "CPU 数"));
  threads_->setToolTip(
      QCoreApplication::translate("Form4", "1 から 4096。空欄: CPU の数 (Halvrun1 --threads)"));
  // If the threads box was moved by 20, this label moves by 20 too, and the seed box then measures
  // its clearance from the label's moved edge.
  AddLabel(QCoreApplication::translate("Form4", "乱数の種 ＝"), 570, 743);
  seed_ = AddBox(QStringLiteral("Seed"), 680, 739, 80);
  seed_->setPlaceholderText(QStringLiteral("0"));
  seed_->setToolTip(QCoreApplication::translate(
      "Form4", "0 から 4095。種の違う計算は kelvane-merge で合わせられます (Halvrun1 --seed)"));
  AddLabel(QCoreApplication::translate("Form4", "目標不確かさ ＝"), 800, 743);
  target_ = AddBox(QStringLiteral("TargetUncertainty"), 940, 739, 80);
  target_->setPlaceholderText(QCoreApplication::translate("Form4", "なし"));
  target_->setToolTip(
      QCoreApplication::translate("Form4",
                                  "中心の線量の相対不確かさ (1σ, %) がこの値に下がるまで計算します "
                                  "(Halvrun1 --target-uncertainty)"));
  AddLabel(QStringLiteral("%"), 1028, 743);
  AddLabel(QCoreApplication::translate("Form4", "長さ ＝"), 1065, 743);
  length_ = AddBox(QStringLiteral("Length"), 1135, 739, 70);
  length_->setPlaceholderText(QStringLiteral("40"));
  length_->setToolTip(QCoreApplication::translate(
      "Form4", "ファントムの長さ 1 から 200 cm。空欄: 規格の長さ (kelvane-joken --length)"));
  AddLabel(QStringLiteral("cm"), 1210, 743);

  // Dialogs passed in by the caller remain the caller's and must outlive this window; otherwise
  // the window makes and owns a set.
  ui::Dialogs* dialogs = options.dialogs;
  if (!dialogs) {
    ownDialogs_ = std::make_unique<QtDialogs>(this);
    dialogs = ownDialogs_.get();
  }
  // Holds whichever set is in use, the caller's or the window's own, for the spectrum dialog that
  // is made later.
  externalDialogs_ = dialogs;
  memory_ = std::make_unique<SettingsMemory>(options.settingsFile);
  // The logic gets references to the controls and a raw pointer to memory_, so all of these must
  // exist before this line and must not be replaced afterwards.
  logic_ = std::make_unique<frontend::SetupScreen>(
      frontend::SetupControls{*this, *picture3_, *picture4_, *drive1_, *dir1_, *file1_, *text1_,
                              *text2_, *text3_, *text4_, *text5_, *text6_, *text7_, *command1_,
                              *command3_, *dialogs},
      frontend::SetupServices{options.workingDirectory, options.startEngine,
                              std::move(showStartScreen), engine.running, engine.wait,
                              memory_.get(), &translator_, MaterialsDirectory()});

  logic_->SetAdvancedBoxes(*threads_, *seed_, *target_);
  logic_->SetPhantomBoxes(*phantom_, *length_, *material, *fixedLength);
  // The handlers are attached only now, when logic_ exists, as each of them dereferences it
  // without a check.
  phantom_->SetChangeHandler([this] { logic_->PresetChosen(); });

  drive1_->SetChangeHandler([this] { logic_->DriveChanged(); });
  dir1_->SetChangeHandler([this] { logic_->DirectoryChanged(); });
  file1_->SetClickHandler([this] { logic_->FileClicked(); });
  connect(command1_, &QPushButton::clicked, this, [this] { logic_->LoadClicked(); });
  connect(command3_, &QPushButton::clicked, this, [this] { logic_->StartClicked(); });
  // The back button is not among the controls given to the logic; this connection is its only link
  // to it.
  connect(command2_, &QPushButton::clicked, this, [this] { logic_->BackClicked(); });
  connect(command4_, &QPushButton::clicked, this, [this] { OpenSpectrumDialog(); });
}

// Members are destroyed in reverse order of declaration, so logic_ goes before the translator,
// memory and dialogs it was given. The child controls go last, in QWidget's destructor.
Form4::~Form4() = default;

void Form4::Show() {
  ShowCentred(this);
}

void Form4::OpenSpectrumDialog() {
  // Made once and then reused, so later openings show the same dialog object. Being a child of
  // this window, it is deleted with it.
  if (!spectrumDialog_) {
    spectrumDialog_ =
        new SpectrumDialog(workingDirectory_, spectrumGenerator_, *externalDialogs_, zoom_, this);
  }
  // exec blocks until the dialog is closed. The made file is dereferenced only after both checks,
  // so a cancelled dialog leaves the logic untouched.
  if (spectrumDialog_->exec() == QDialog::Accepted && spectrumDialog_->MadeFile()) {
    logic_->ShowMadeSpectrum(*spectrumDialog_->MadeFile());
  }
}

void Form4::closeEvent(QCloseEvent* event) {
  // Refusing the event stops Qt from closing the window itself; leaving the screen is left to
  // BackClicked, the same path as the back button.
  event->ignore();
  logic_->BackClicked();
}

// Creates a label and starts a new row_ with it. A label to the right of a moved box on the same
// line takes over that box's shift.
QtLabel* Form4::AddLabel(const QString& text, int x, int y, ui::Rgb colour) {
  auto* label = new QtLabel(QString(), text, this);
  SetTextColour(label, colour);
  label->move(layout_.At(x, y));
  if (y == row_.y && x > row_.boxX) label->move(label->x() + row_.shift, label->y());
  // The size must be right at once, before the window is shown, because AddBox and the constructor
  // read the label's right edge to place what follows.
  label->adjustSize();
  // The new row starts with shift 0: any earlier shift is already part of this label's position
  // and must not be counted twice.
  row_ = {label, y, 0, 0};
  return label;
}

// Creates a box 28 units high. Its y decides whether it belongs to the last label: exactly 4 above
// the label's y makes the two a pair.
QtTextBox* Form4::AddBox(const QString& name, int x, int y, int width) {
  auto* box = new QtTextBox(name, this);
  QRect place = layout_.Box(x, y, width, 28);
  // A box stands a little above the label before it on its line (y - 4). Where that label is
  // longer than the design allowed for (a language whose texts are longer than the Japanese
  // ones), the box, and what follows it on the line, move right to clear it.
  if (row_.label != nullptr && y == row_.y - 4) {
    row_.boxX = x;
    // At zoom 1, a label ending at x 300 before a box at x 290 gives 300 + 6 - 290 = 16, so the
    // box starts at 306 and a "cm" at 378 moves to 394. A short label gives a negative number,
    // hence the floor of 0.
    row_.shift = std::max(0, row_.label->geometry().right() + layout_.Px(6) - place.left());
    place.translate(row_.shift, 0);
  }
  box->setGeometry(place);
  return box;
}

void Form4::AddFrame(int x, int y, int width, int height, const QString& mark) {
  auto* frame = new QFrame(this);
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  frame->setGeometry(layout_.Box(x, y, width, height));
  // Sent behind its siblings so that the frame cannot cover a control lying inside it, whatever
  // the order in which they were made.
  frame->lower();
  // An empty mark still creates a label and so restarts row_, which makes no difference as long as
  // frames are added before the contents of their line.
  AddLabel(mark, x + 10, y + 10);
}

}  // namespace kelvane::qt
