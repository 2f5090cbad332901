#include "frontend/setup/setup_screen.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include "formats/run_conditions/run_conditions.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "frontend/setup/engine_launch.h"
#include "frontend/setup/engine_progress.h"
#include "frontend/setup/spectrum_preview.h"
#include "tools/installed_data.h"

namespace kelvane::frontend {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A reader's message as a message box shows it: valid UTF-8 whatever bytes of the file or its
// name it quotes, so that the box's fixed text stays readable.
std::string MessageText(std::string_view text) {
  return EscapedText(text, text.size());
}
std::string MessageText(const std::exception& error) {
  return MessageText(std::string_view(error.what()));
}

// A limit as the messages write it: "0.1", "999.9", "2147483647".
std::string Number(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) return CFixed(value, 0);
  return CGeneral(value);
}

// Why a result name the rules refuse is refused, in the user's words.
std::string ResultNameFaultText(const std::string& name) {
  switch (FindResultNameFault(name)) {
    case ResultNameFault::kEmpty:
      return "名前が入力されていません。";
    case ResultNameFault::kLeadingDot:
      return "「.」で始まる名前は隠しファイルになります。";
    case ResultNameFault::kPathSeparator:
      return "「/」「\\」はフォルダーの区切りなので、名前には使えません。";
    case ResultNameFault::kControlCharacter:
      return "改行やタブなどの制御文字は、名前には使えません。";
    case ResultNameFault::kTooLong:
      return "長すぎます: 入力は " + std::to_string(Utf8CharacterCount(name)) + " 文字、UTF-8 で " +
             std::to_string(name.size()) + " バイトです。";
    case ResultNameFault::kNone:
      break;
  }
  return "";
}

}  // namespace

std::optional<std::vector<std::string>> EngineOptionArguments(const std::string& threads,
                                                              const std::string& seed,
                                                              const std::string& target,
                                                              std::string& refusal) {
  // A whole number with nothing else in the box but blanks.
  const auto whole = [](const std::string& typed, long long& value) {
    std::string digits;
    for (const char c : HalfWidthNumberText(typed)) {
      if (c != ' ' && c != '\t') digits += c;
    }
    if (digits.empty() || digits.size() > 9) return false;
    for (const char c : digits) {
      if (!IsDigit(c)) return false;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return true;
  };
  const auto blank = [](const std::string& typed) {
    return HalfWidthNumberText(typed).find_first_not_of(" \t") == std::string::npos;
  };
  const auto refuse = [&refusal](const char* box, const char* allowed, const std::string& typed) {
    refusal = std::string(kInputErrorReport) + "\n「" + box + "」: " + allowed +
              "\n（入力: " + MessageText(typed) + "）";
    return std::nullopt;
  };
  std::vector<std::string> arguments;
  long long value = 0;
  if (!blank(threads)) {
    if (!whole(threads, value) || value < 1 || value > 4096)
      return refuse("スレッド数", "1 から 4096 の整数（空欄: CPU の数）", threads);
    arguments.insert(arguments.end(), {"--threads", std::to_string(value)});
  }
  if (!blank(seed)) {
    if (!whole(seed, value) || value > 4095)
      return refuse("乱数の種", "0 から 4095 の整数（空欄: 0）", seed);
    arguments.insert(arguments.end(), {"--seed", std::to_string(value)});
  }
  if (!blank(target)) {
    const double percent = BoxNumber(target);
    if (!(percent > 0.0 && percent <= 100.0))
      return refuse("目標不確かさ", "0 % より大きく 100 % 以下の値（空欄: なし）", target);
    arguments.insert(arguments.end(), {"--target-uncertainty", CGeneral(percent)});
  }
  return arguments;
}

std::string HalfWidthNumberText(std::string_view text) {
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    // U+FF01..U+FF5E, the full-width forms of "!" to "~": EF BC 81..BF, EF BD 80..9E.
    if (byte(0) == 0xEF && (byte(1) == 0xBC || byte(1) == 0xBD) && byte(2) >= 0x80 &&
        byte(2) <= 0xBF) {
      const unsigned codePoint = 0xFF00u + (byte(1) == 0xBD ? 0x40u : 0u) + (byte(2) - 0x80u);
      if (codePoint >= 0xFF01 && codePoint <= 0xFF5E) {
        s += static_cast<char>(codePoint - 0xFF01 + '!');
        i += 2;
        continue;
      }
    }
    if (byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) {  // U+3000 ideographic space
      s += ' ';
      i += 2;
      continue;
    }
    if (byte(0) == 0xE2 && byte(1) == 0x88 && byte(2) == 0x92) {  // U+2212 minus sign
      s += '-';
      i += 2;
      continue;
    }
    s += text[i];
  }
  return s;
}

double BoxNumber(std::string_view typed) {
  const std::string text = HalfWidthNumberText(typed);
  std::string s;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
  }
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t mantissaBegin = i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  std::size_t end = i;
  bool negativeExponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) negativeExponent = s[j++] == '-';
    if (j < s.size() && IsDigit(s[j])) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      end = j;
    } else {
      negativeExponent = false;
    }
  }
  double value = 0.0;
  const char* first = s.data() + mantissaBegin;
  const std::from_chars_result result = std::from_chars(first, s.data() + end, value);
  if (result.ec == std::errc::result_out_of_range) {
    value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

const char* BoxName(SetupField field) {
  switch (field) {
    case SetupField::kFocusToCentre:
      return "焦点 - 回転中心間距離";
    case SetupField::kBeamWidthRotation:
      return "回転方向";
    case SetupField::kBeamWidthAxial:
      return "体軸方向";
    case SetupField::kPhantomDiameter:
      return "直径";
    case SetupField::kHistoryCount:
      return "ヒストリー数";
    case SetupField::kResultName:
      return "結果保存ファイル名";
    case SetupField::kSpectrum:
      break;
  }
  return "スペクトルファイル";
}

std::string RefusalText(const SetupRefusal& refusal, const std::string& typed,
                        double phantomDiameter) {
  const std::string most = Number(kMaxGeometryValue);
  std::string allowed;
  std::string why;
  bool engineSaysMore = refusal.byEngine;
  switch (refusal.field) {
    case SetupField::kFocusToCentre:
      allowed = "ファントムの半径 " + Number(0.5 * phantomDiameter) + " cm より大きく " + most +
                " cm 以下の値";
      engineSaysMore = false;
      break;
    case SetupField::kBeamWidthRotation:
      allowed = Number(kMinBeamWidthRotation) + " cm 以上 " + most + " cm 以下の値";
      break;
    case SetupField::kBeamWidthAxial:
      allowed = Number(kMinBeamWidthAxial) + " cm 以上 " + most + " cm 以下の値";
      engineSaysMore = false;
      break;
    case SetupField::kPhantomDiameter:
      allowed = Number(kMinPhantomDiameter) + " cm 以上 " + most + " cm 以下の値";
      engineSaysMore = false;
      break;
    case SetupField::kHistoryCount:
      allowed = "1 以上で、どのエネルギービンも " + Number(kMaxHistoriesPerBin) +
                " ヒストリー以下になる値";
      break;
    case SetupField::kResultName:
      allowed = "半角英数字なら " + std::to_string(kMaxResultNameBytes) + " 文字、漢字・かなは " +
                std::to_string(kMaxResultNameKanji) + " 文字まで（UTF-8 で " +
                std::to_string(kMaxResultNameBytes) +
                " バイトまで）の、「.」で始まらず「/」「\\」や制御文字を含まない名前";
      if (!refusal.byEngine) why = ResultNameFaultText(typed);
      break;
    case SetupField::kSpectrum:
      allowed = "計算エンジンが受け付けるスペクトルファイル";
      break;
  }
  std::string text = std::string(kInputErrorReport) + "\n「" + BoxName(refusal.field) +
                     "」: " + allowed + "\n（入力: " + MessageText(typed) + "）";
  if (!why.empty()) text += "\n" + why;
  if (engineSaysMore) text += "\n" + MessageText(refusal.reason);
  return text;
}

std::string ReplaceQuestion(const std::string& resultName) {
  return "結果ファイル「" + MessageText(resultName + ".dose") +
         "」はすでにあります。\n新しい計算の結果で置き換えますか？";
}

std::string PleaseWaitText(const std::string& resultName) {
  return std::string(kPleaseWait) + "\n\n計算エンジンは自分のウィンドウ「" +
         MessageText(EngineWindowTitle(resultName)) +
         "」で Enter キーを待っています。\nEnter キーを押すと計算が始まります。";
}

std::filesystem::path CurrentDirectoryOfDrive(const std::filesystem::path& driveRoot,
                                              const std::filesystem::path& workingDirectory) {
  const std::filesystem::path root = driveRoot.lexically_normal();
  const std::filesystem::path relative =
      workingDirectory.lexically_normal().lexically_relative(root);
  if (!relative.empty() && *relative.begin() != "..") return workingDirectory;
  return driveRoot;
}

SetupScreen::SetupScreen(SetupControls controls, SetupServices services)
    : c_(controls), s_(std::move(services)) {
  SetSpectrumPlotCoordinates(c_.picture3);
  SetFilterPlotCoordinates(c_.picture4);
}

void SetupScreen::EnterFromStart() {
  ready_ = false;
  SetSpectrumPlotCoordinates(c_.picture3);
  SetFilterPlotCoordinates(c_.picture4);
  c_.picture3.Clear();
  c_.picture4.Clear();
  const auto recalled = [this](const char* key, const char* otherwise) {
    std::optional<std::string> text;
    if (s_.memory) text = s_.memory->Recall(key);
    return text.value_or(otherwise);
  };
  c_.text1.SetText(recalled(kRememberedPhantomDiameter, kDefaultPhantomDiameter));
  c_.text2.SetText(recalled(kRememberedFocusToCentre, kDefaultFocusToCentre));
  c_.text3.SetText(recalled(kRememberedBeamWidthRotation, kDefaultBeamWidthRotation));
  c_.text4.SetText(recalled(kRememberedBeamWidthAxial, kDefaultBeamWidthAxial));
  c_.text5.SetText(recalled(kRememberedHistoryCount, kDefaultHistoryCount));
  c_.text6.SetText("");
  c_.text7.SetText(recalled(kRememberedResultName, ""));
  givenResultName_.clear();
  if (threads_) threads_->SetText(recalled(kRememberedThreads, ""));
  if (seed_) seed_->SetText(recalled(kRememberedSeed, ""));
  if (target_) target_->SetText(recalled(kRememberedTargetUncertainty, ""));
  c_.command3.SetEnabled(false);
  c_.command1.SetEnabled(false);
  DriveChanged();
}

void SetupScreen::DriveChanged() {
  c_.dir1.SetPath(CurrentDirectoryOfDrive(c_.drive1.Drive(), s_.workingDirectory).string());
  DirectoryChanged();
}

namespace {

// Whether `directory` holds a file the spectrum list shows (*.csv in any case).
bool HoldsSpectrumFiles(const std::filesystem::path& directory) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".csv") return true;
  }
  return false;
}

// Where a folder without spectrum files finds some: the installed samples, which the launcher
// copies into ~/Kelvane, or the spectrum generator of this screen.
std::string NoSpectrumHint() {
  return "このフォルダにスペクトルファイル (*.csv) がありません。サンプルは " +
         tools::InstalledDataDir("spectra").string() +
         " にあります（kelvane --prepare で ~/Kelvane にコピーされます）。"
         "「スペクトル作成…」でも作成できます。";
}

}  // namespace

void SetupScreen::DirectoryChanged() {
  c_.file1.SetPath(c_.dir1.Path());
  const std::string hint = NoSpectrumHint();
  if (!HoldsSpectrumFiles(c_.dir1.Path())) {
    c_.text6.SetText(hint);
  } else if (c_.text6.Text() == hint) {
    c_.text6.SetText("");
  }
}

std::filesystem::path SetupScreen::SelectedFilePath() const {
  return std::filesystem::path(c_.file1.Path()) / c_.file1.FileName();
}

void SetupScreen::FileClicked() {
  if (c_.file1.FileName().empty()) return;
  if (SelectedFilePath() != loadedPath_) {
    // The plots, the result name and the start button belonged to the file loaded before.
    c_.picture3.Clear();
    c_.picture4.Clear();
    if (!ResultNameTyped()) {
      c_.text7.SetText("");
      givenResultName_.clear();
    }
    c_.command3.SetEnabled(false);
    ready_ = false;
  }
  try {
    c_.text6.SetText(ReadSpectrumComment(SelectedFilePath()));
  } catch (const std::exception& error) {
    c_.text6.SetText("");
    c_.dialogs.Warning(MessageText(error));
    return;
  }
  c_.command1.SetEnabled(true);
}

void SetupScreen::LoadClicked() {
  const std::string name = c_.file1.FileName();
  if (name.empty()) {
    c_.dialogs.Warning(kNoFileSelected);
    return;
  }
  // A file that does not load leaves the previous set whole, and the start button as it was.
  try {
    spectrum_ = LoadSpectrumSet(SelectedFilePath());
  } catch (const std::exception& error) {
    c_.dialogs.Warning(std::string("スペクトルファイルを読み込めません\n") + MessageText(error));
    return;
  }
  loaded_ = true;
  loadedFileName_ = name;
  loadedPath_ = SelectedFilePath();
  DrawSpectrumPreview(c_.picture3, spectrum_);
  DrawFilterPreview(c_.picture4, spectrum_);
  if (!ResultNameTyped()) {
    givenResultName_ = name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
    c_.text7.SetText(givenResultName_);
  }
  c_.command3.SetEnabled(true);
  ready_ = true;
}

bool SetupScreen::ResultNameTyped() const {
  const std::string name = c_.text7.Text();
  return !name.empty() && name != givenResultName_;
}

void SetupScreen::RememberBoxes() {
  if (!s_.memory) return;
  s_.memory->Remember(kRememberedPhantomDiameter, c_.text1.Text());
  s_.memory->Remember(kRememberedFocusToCentre, c_.text2.Text());
  s_.memory->Remember(kRememberedBeamWidthRotation, c_.text3.Text());
  s_.memory->Remember(kRememberedBeamWidthAxial, c_.text4.Text());
  s_.memory->Remember(kRememberedHistoryCount, c_.text5.Text());
  s_.memory->Remember(kRememberedResultName, ResultNameTyped() ? c_.text7.Text() : std::string());
  if (threads_) s_.memory->Remember(kRememberedThreads, threads_->Text());
  if (seed_) s_.memory->Remember(kRememberedSeed, seed_->Text());
  if (target_) s_.memory->Remember(kRememberedTargetUncertainty, target_->Text());
}

void SetupScreen::SetAdvancedBoxes(ui::TextBox& threads, ui::TextBox& seed,
                                   ui::TextBox& targetUncertainty) {
  threads_ = &threads;
  seed_ = &seed;
  target_ = &targetUncertainty;
}

void SetupScreen::ShowMadeSpectrum(const std::string& fileName) {
  c_.dir1.SetPath(s_.workingDirectory.string());
  DirectoryChanged();
  if (!c_.file1.Select(fileName)) return;
  FileClicked();
  LoadClicked();
}

void SetupScreen::StartClicked() {
  RememberBoxes();
  StartSimulation();
}

void SetupScreen::StartSimulation() {
  // The start button is disabled unless the screen shows a loaded spectrum.
  if (!ready_) return;
  const SetupValues values{BoxNumber(c_.text2.Text()), BoxNumber(c_.text3.Text()),
                           BoxNumber(c_.text4.Text()), BoxNumber(c_.text1.Text()),
                           BoxNumber(c_.text5.Text())};
  const std::string resultName = c_.text7.Text();
  // The spectrum's label is the name of the file the loaded set came from.
  if (const auto refused = CheckSetup(loadedFileName_, resultName, values, spectrum_)) {
    const ui::TextBox* box = nullptr;
    switch (refused->field) {
      case SetupField::kFocusToCentre:
        box = &c_.text2;
        break;
      case SetupField::kBeamWidthRotation:
        box = &c_.text3;
        break;
      case SetupField::kBeamWidthAxial:
        box = &c_.text4;
        break;
      case SetupField::kPhantomDiameter:
        box = &c_.text1;
        break;
      case SetupField::kHistoryCount:
        box = &c_.text5;
        break;
      case SetupField::kResultName:
        box = &c_.text7;
        break;
      case SetupField::kSpectrum:
        break;
    }
    c_.dialogs.Warning(
        RefusalText(*refused, box ? box->Text() : loadedFileName_, values.phantomDiameter));
    return;
  }
  {
    std::string refusal;
    const std::optional<std::vector<std::string>> options = EngineOptionArguments(
        threads_ ? threads_->Text() : std::string(), seed_ ? seed_->Text() : std::string(),
        target_ ? target_->Text() : std::string(), refusal);
    if (!options) {
      c_.dialogs.Warning(refusal);
      return;
    }
    engineArguments_ = *options;
  }
  // The name has been checked to be a plain file name, so the result lies in the working
  // directory.
  if (s_.runningEngines && s_.runningEngines(resultName) > 0 &&
      !c_.dialogs.Confirm(SameNameRunningQuestion(resultName))) {
    return;
  }
  std::error_code error;
  const std::filesystem::path result = s_.workingDirectory / (resultName + ".dose");
  if (std::filesystem::exists(std::filesystem::symlink_status(result, error)) &&
      !c_.dialogs.Confirm(ReplaceQuestion(resultName))) {
    return;
  }
  try {
    WriteRunConditions(loadedFileName_, resultName, values, spectrum_,
                       s_.workingDirectory / "joken.dat");
  } catch (const std::exception& failure) {
    c_.dialogs.Warning(std::string(kConditionsNotWritten) + "\n" + MessageText(failure));
    return;
  }
  c_.dialogs.ProcessPendingEvents();
  if (!s_.startEngine || !s_.startEngine(resultName)) {
    c_.dialogs.Warning(kEngineNotStarted);
    return;
  }
  if (s_.showWait) {
    s_.showWait(resultName);
  } else {
    c_.dialogs.Information(PleaseWaitText(resultName));
  }
  if (s_.showStartScreen) s_.showStartScreen();
  c_.window.Hide();
}

void SetupScreen::BackClicked() {
  RememberBoxes();
  if (s_.showStartScreen) s_.showStartScreen();
  c_.window.Hide();
}

}  // namespace kelvane::frontend
