// The run set-up screen (Form4): the spectrum area, where a spectrum file is browsed, loaded and
// previewed, and the run area, whose start button writes joken.dat and starts the engine.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/run_conditions/setup_rules.h"
#include "frontend/translator.h"
#include "frontend/ui.h"

namespace kelvane::frontend {

// The screen's fixed texts in the source language; the screen shows them translated (context
// "Setup").
inline constexpr const char* kNoFileSelected =
    QT_TRANSLATE_NOOP("Setup", "ファイルが選択されていません");
inline constexpr const char* kInputErrorReport =
    QT_TRANSLATE_NOOP("Setup", "*** 入力に誤りがあります ***");
inline constexpr const char* kPleaseWait =
    QT_TRANSLATE_NOOP("Setup", "*** 計算終了までしばらくお待ちください。 ***");
inline constexpr const char* kEngineNotStarted =
    QT_TRANSLATE_NOOP("Setup",
                      "計算エンジン Halvrun1 を起動できません。\n"
                      "Halvrun1 と端末 (x-terminal-emulator または xterm) が見つかりません。\n"
                      "実行条件ファイル joken.dat は書き込まれています。");
inline constexpr const char* kConditionsNotWritten =
    QT_TRANSLATE_NOOP("Setup", "実行条件ファイル joken.dat を書き込めません。");

// The box that holds an entered value, by the words of its label on the screen.
std::string BoxName(SetupField field, const ui::Translator& tr = ui::SourceLanguage());

// The input-error report for a refused value: the fixed first line, then the box by name, the
// values it allows and the text it holds (`typed`), and, where the rule is the engine's own and
// says more than the range, what the engine expected. `phantomDiameter` is the entered diameter,
// which bounds the focus distance.
std::string RefusalText(const SetupRefusal& refusal, const std::string& typed,
                        double phantomDiameter, const ui::Translator& tr = ui::SourceLanguage());

// The input-error report for a refused entry: the fixed first line, then the box by name, the
// values it allows and the text it holds.
std::string InputRefusalText(const std::string& box, const std::string& allowed,
                             const std::string& typed, const ui::Translator& tr);

// The box that asks before a result of the same name is replaced.
std::string ReplaceQuestion(const std::string& resultName,
                            const ui::Translator& tr = ui::SourceLanguage());

// The box shown once the engine has been started: the fixed request to wait, and where the
// engine is waiting for the user.
std::string PleaseWaitText(const std::string& resultName,
                           const ui::Translator& tr = ui::SourceLanguage());

// Default texts of the input boxes, put in on entry from the start screen where nothing was
// remembered.
inline constexpr const char* kDefaultPhantomDiameter = "30";      // Text1
inline constexpr const char* kDefaultFocusToCentre = "60";        // Text2
inline constexpr const char* kDefaultBeamWidthRotation = "40";    // Text3
inline constexpr const char* kDefaultBeamWidthAxial = "10";       // Text4
inline constexpr const char* kDefaultHistoryCount = "100000000";  // Text5

// The text with the full-width forms of ASCII (U+FF01..U+FF5E: "３２", "．", "－", "Ｅ") as their
// ASCII characters, the ideographic space U+3000 as a blank and the minus sign U+2212 as "-",
// as a Japanese input method may type them (what NFKC does to these, and the minus sign too).
// Other text is kept byte for byte.
std::string HalfWidthNumberText(std::string_view text);

// The number in an input box: full-width digits, signs and points read as their ASCII forms
// (HalfWidthNumberText), blanks, tabs and line feeds are removed, then the leading decimal
// number (sign, digits, decimal point, exponent) is read as far as it goes; no number gives 0.
// "." is the decimal point whatever the locale. A number beyond the range of double gives an
// infinity of its sign; one too small for it gives 0.
double BoxNumber(std::string_view text);

// The current directory of a drive: the working directory when it lies on that drive (under its
// root), else the drive's root.
std::filesystem::path CurrentDirectoryOfDrive(const std::filesystem::path& driveRoot,
                                              const std::filesystem::path& workingDirectory);

// Where the screen keeps what was typed into its boxes, across visits and program starts (the
// Qt binding keeps it in the user's settings). Values are the boxes' texts as typed.
class SetupMemory {
 public:
  virtual ~SetupMemory() = default;
  // The text last kept under `key`, or nothing.
  virtual std::optional<std::string> Recall(const std::string& key) const = 0;
  virtual void Remember(const std::string& key, const std::string& value) = 0;
};

// The keys of the remembered boxes.
inline constexpr const char* kRememberedPhantomDiameter = "phantomDiameter";      // Text1
inline constexpr const char* kRememberedFocusToCentre = "focusToCentre";          // Text2
inline constexpr const char* kRememberedBeamWidthRotation = "beamWidthRotation";  // Text3
inline constexpr const char* kRememberedBeamWidthAxial = "beamWidthAxial";        // Text4
inline constexpr const char* kRememberedHistoryCount = "historyCount";            // Text5
inline constexpr const char* kRememberedThreads = "threads";
inline constexpr const char* kRememberedSeed = "seed";
inline constexpr const char* kRememberedTargetUncertainty = "targetUncertainty";
// The phantom preset chosen and the length typed by hand (empty for the preset's own).
inline constexpr const char* kRememberedPhantomPreset = "phantomPreset";
inline constexpr const char* kRememberedPhantomLength = "phantomLength";
// A result name the user typed; empty when the name was the loaded file's.
inline constexpr const char* kRememberedResultName = "resultName";  // Text7

// The engine's own options that the set-up screen's advanced boxes give, each empty for the
// engine's default: the threads (1 to 4096; default the CPUs), the seed (0 to 4095; default 0)
// and the target uncertainty (a per cent above 0 and at most 100; default none). The engine's
// command-line arguments for them, or, in `refusal`, the input-error report naming the box.
std::optional<std::vector<std::string>> EngineOptionArguments(
    const std::string& threads, const std::string& seed, const std::string& target,
    std::string& refusal, const ui::Translator& tr = ui::SourceLanguage());

// The controls of the set-up screen, by their names on the screen.
struct SetupControls {
  ui::Window& window;
  ui::Surface& picture3;  // spectrum plot
  ui::Surface& picture4;  // filtration plot
  ui::DriveList& drive1;
  ui::DirectoryList& dir1;
  ui::FileList& file1;   // "*.csv"
  ui::TextBox& text1;    // phantom diameter
  ui::TextBox& text2;    // focus to rotation-centre distance
  ui::TextBox& text3;    // beam width, rotation direction
  ui::TextBox& text4;    // beam width, body axis
  ui::TextBox& text5;    // number of histories
  ui::TextBox& text6;    // comment of the selected file
  ui::TextBox& text7;    // result name
  ui::Button& command1;  // "OK,  グラフ表示"
  ui::Button& command3;  // "シミュレーション スタート"
  ui::Dialogs& dialogs;
};

struct SetupServices {
  // Where joken.dat is written and the engine runs.
  std::filesystem::path workingDirectory;
  // Starts the engine for the run of that result name; false when it could not be started.
  std::function<bool(const std::string& resultName)> startEngine;
  // Shows the start screen (the way back).
  std::function<void()> showStartScreen;
  // How many runs of a result name that the front end started still run: a start of another is
  // asked about first (SameNameRunningQuestion); none are known when empty.
  std::function<int(const std::string& resultName)> runningEngines = {};
  // Shows the wait box of the run just started; the message box of PleaseWaitText when empty.
  std::function<void(const std::string& resultName)> showWait = {};
  // Where the typed values are kept; nothing is kept when null.
  SetupMemory* memory = nullptr;
  // The language of the screen's texts; the source language (Japanese) when null.
  const ui::Translator* translator = nullptr;
  // Where the presets' material files are copied from into the working directory.
  std::filesystem::path materialsDirectory = {};
};

class SetupScreen {
 public:
  SetupScreen(SetupControls controls, SetupServices services);
  // It holds its translator by reference (its own source language, or the services' one).
  SetupScreen(const SetupScreen&) = delete;
  SetupScreen& operator=(const SetupScreen&) = delete;

  // The reset made by the start screen before it shows this screen: both plots cleared, the
  // remembered texts of the boxes (the default texts where nothing is remembered), an empty
  // comment, the result name the user last typed (or none), both action buttons disabled, the
  // directory list at the current directory of the chosen drive and the file list reloaded.
  void EnterFromStart();
  void Show() { c_.window.Show(); }

  // Events of the spectrum area.
  void DriveChanged();
  void DirectoryChanged();
  // A click on a file shows its comment; a file other than the loaded one also clears both
  // plots and the result name taken from the loaded file (a name the user typed stays) and
  // disables the start button, so that what the screen shows and what a start would run always
  // come from one file.
  void FileClicked();
  void LoadClicked();  // Command1

  // Events of the run area.
  // Command3: StartSimulation. Every entered value is checked first, and a refusal names its box
  // and the values it allows; a result of the same name is replaced only when the user says so.
  void StartClicked();
  void BackClicked();  // Command2

  // Keeps the boxes' texts in the memory (on a start and on leaving the screen).
  void RememberBoxes();

  // The advanced boxes: threads, seed and target uncertainty, passed to the engine's command
  // line (EngineOptionArguments) when they hold anything.
  void SetAdvancedBoxes(ui::TextBox& threads, ui::TextBox& seed, ui::TextBox& targetUncertainty);
  // The phantom: the preset chosen (PhantomPresets, "default" the 40 cm tissue phantom)
  // and its length, blank for the preset's own; the labels of the phantom's material and
  // length show the preset's. A start writes phantom.json with joken.dat; without these boxes
  // it is the default preset's.
  void SetPhantomBoxes(ui::Choice& preset, ui::TextBox& length, ui::Label& material,
                       ui::Label& fixedLength);
  // A preset chosen: its diameter into the diameter box (Text1) and its length into the length
  // box; the default preset leaves the diameter as typed and the length blank.
  void PresetChosen();
  // The engine arguments of the run being started, as the start checked them.
  const std::vector<std::string>& EngineArguments() const { return engineArguments_; }

  // A spectrum file just made into the working directory: the lists go to the working
  // directory, and the file is selected and loaded as a click and "OK" would.
  void ShowMadeSpectrum(const std::string& fileName);

  const SpectrumSet& Spectrum() const { return spectrum_; }
  bool SpectrumLoaded() const { return loaded_; }
  // Whether the plots and the result name show the loaded spectrum, so that a start can run it.
  bool ReadyToStart() const { return ready_; }
  // Name (without directory) of the file the loaded SpectrumSet came from.
  const std::string& LoadedFileName() const { return loadedFileName_; }

 private:
  std::filesystem::path SelectedFilePath() const;
  // Whether the result name box holds a name the user typed, rather than the one the screen took
  // from the loaded file.
  bool ResultNameTyped() const;
  void StartSimulation();
  void ShowPresetLabels();

  SetupControls c_;
  SetupServices s_;
  ui::SourceLanguage sourceLanguage_;
  const ui::Translator& tr_;
  SpectrumSet spectrum_;
  bool loaded_ = false;
  bool ready_ = false;
  std::string loadedFileName_;
  std::filesystem::path loadedPath_;
  // The result name the screen itself put into Text7.
  std::string givenResultName_;
  ui::TextBox* threads_ = nullptr;
  ui::TextBox* seed_ = nullptr;
  ui::TextBox* target_ = nullptr;
  ui::Choice* preset_ = nullptr;
  ui::TextBox* length_ = nullptr;
  ui::Label* material_ = nullptr;
  ui::Label* fixedLength_ = nullptr;
  std::vector<std::string> engineArguments_;
};

}  // namespace kelvane::frontend
