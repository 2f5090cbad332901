/*
 * Runs the setup screen: it fills the boxes, loads a spectrum, checks what was typed, writes the
 * run's input files and starts the engine. Entering the screen leads through the drive and the
 * folder to the file list; a click on a file shows its comment, and loading it sets the spectrum,
 * its name and path together and lets a start go ahead. The start then goes through a chain of
 * checks and questions, each of which can stop it before anything is written. Typed numbers are
 * read by one tolerant parser, and refusals share one message layout.
 */
#include "frontend/setup/setup_screen.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include "formats/run_conditions/phantom_conditions.h"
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

// Compares with the ASCII digits directly, so it doesn't depend on the locale and takes the
// negative char values that UTF-8 bytes can have, which std::isdigit must not be given.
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
  // Whole values below 1e15 get no decimals, so 16.0 becomes "16". Fractions, larger values and
  // infinity go through CGeneral.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return CFixed(value, 0);
  return CGeneral(value);
}

// Why a result name the rules refuse is refused, in the user's words.
std::string ResultNameFaultText(const std::string& name, const ui::Translator& tr) {
  switch (FindResultNameFault(name)) {
    case ResultNameFault::kEmpty:
      return tr.translate("Setup", "名前が入力されていません。");
    case ResultNameFault::kLeadingDot:
      return tr.translate("Setup", "「.」で始まる名前は隠しファイルになります。");
    case ResultNameFault::kPathSeparator:
      return tr.translate("Setup", "「/」「\\」はフォルダーの区切りなので、名前には使えません。");
    case ResultNameFault::kControlCharacter:
      return tr.translate("Setup", "改行やタブなどの制御文字は、名前には使えません。");
    case ResultNameFault::kTooLong:
      // Both counts are shown because the limit is on bytes, not characters: ten kanji of three
      // bytes each are 30 bytes.
      return ui::Arg(tr.translate("Setup", "長すぎます: 入力は %1 文字、UTF-8 で %2 バイトです。"),
                     {std::to_string(Utf8CharacterCount(name)), std::to_string(name.size())});
    case ResultNameFault::kNone:
      break;
  }
  return "";
}

// The label of the phantom's material in frame ③: the screen's own words for the tissue phantom.
std::string MaterialLabel(const PhantomPreset& preset, const ui::Translator& tr) {
  if (preset.materialFile == "ICRUSoft.dat") return tr.translate("Form4", "円柱形 ICRU軟部組織");
  return ui::Arg(tr.translate("Setup", "円柱形 %1"), {std::string(preset.materialName)});
}

}  // namespace

// Only the typed text goes through MessageText, since it can hold arbitrary bytes; the box name
// and the allowed range are the screen's own words.
std::string InputRefusalText(const std::string& box, const std::string& allowed,
                             const std::string& typed, const ui::Translator& tr) {
  return ui::Arg(tr.translate("Setup", "%1\n「%2」: %3\n（入力: %4）"),
                 {tr.translate("Setup", kInputErrorReport), box, allowed, MessageText(typed)});
}

// Checks the boxes in the order threads, seed, target and stops at the first bad one, so `refusal`
// is written only when nothing is returned. A blank box adds no option: "8", "" and "" give just
// --threads 8.
std::optional<std::vector<std::string>> EngineOptionArguments(const std::string& threads,
                                                              const std::string& seed,
                                                              const std::string& target,
                                                              std::string& refusal,
                                                              const ui::Translator& tr) {
  // A whole number with nothing else in the box but blanks.
  const auto whole = [](const std::string& typed, long long& value) {
    // Blanks are dropped wherever they stand, so "1 000" is read as 1000.
    std::string digits;
    for (const char c : HalfWidthNumberText(typed)) {
      if (c != ' ' && c != '\t') digits += c;
    }
    // Nine digits at most keep the value within 999999999, which is why the from_chars result
    // below needs no overflow check. Leading zeros count towards the nine.
    if (digits.empty() || digits.size() > 9) return false;
    for (const char c : digits) {
      if (!IsDigit(c)) return false;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return true;
  };
  // The text is converted first so that a box holding just a full-width space counts as blank too.
  const auto blank = [](const std::string& typed) {
    return HalfWidthNumberText(typed).find_first_not_of(" \t") == std::string::npos;
  };
  // Stores the message and hands back nullopt, so that a caller can refuse and return in one
  // statement.
  const auto refuse = [&](const std::string& box, const std::string& allowed,
                          const std::string& typed) {
    refusal = InputRefusalText(box, allowed, typed, tr);
    return std::nullopt;
  };
  std::vector<std::string> arguments;
  long long value = 0;
  if (!blank(threads)) {
    // `whole` has to be called first: `value` is set only when it succeeds, and otherwise still
    // holds what an earlier box left there.
    if (!whole(threads, value) || value < 1 || value > 4096)
      return refuse(tr.translate("Setup", "スレッド数"),
                    tr.translate("Setup", "1 から 4096 の整数（空欄: CPU の数）"), threads);
    arguments.insert(arguments.end(), {"--threads", std::to_string(value)});
  }
  if (!blank(seed)) {
    // No lower limit is tested because `whole` accepts digits only, so a minus sign is already
    // refused and 0 is the least it can give.
    if (!whole(seed, value) || value > 4095)
      return refuse(tr.translate("Setup", "乱数の種"),
                    tr.translate("Setup", "0 から 4095 の整数（空欄: 0）"), seed);
    arguments.insert(arguments.end(), {"--seed", std::to_string(value)});
  }
  if (!blank(target)) {
    const double percent = BoxNumber(target);
    // Text without a number reads as 0 in BoxNumber and is refused here together with a typed 0.
    if (!(percent > 0.0 && percent <= 100.0))
      return refuse(tr.translate("Setup", "目標不確かさ"),
                    tr.translate("Setup", "0 % より大きく 100 % 以下の値（空欄: なし）"), target);
    // The parsed number is written out again rather than the typed text, so full-width digits and
    // stray blanks don't reach the command line.
    arguments.insert(arguments.end(), {"--target-uncertainty", CGeneral(percent)});
  }
  return arguments;
}

// Walks the UTF-8 bytes and replaces the three-byte forms it knows by one ASCII character. Other
// bytes are copied one at a time, so other characters come out unchanged.
std::string HalfWidthNumberText(std::string_view text) {
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Gives 0 past the end, so a sequence cut off at the end of the text matches none of the
    // patterns and is copied as it stands.
    const auto byte = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    // U+FF01..U+FF5E, the full-width forms of "!" to "~": EF BC 81..BF, EF BD 80..9E.
    if (byte(0) == 0xEF && (byte(1) == 0xBC || byte(1) == 0xBD) && byte(2) >= 0x80 &&
        byte(2) <= 0xBF) {
      // Rebuilds the code point from the last two bytes. Full-width "5" is EF BC 95: 0xFF00 + 0 +
      // 0x15 = 0xFF15, and 0xFF15 - 0xFF01 + 0x21 = 0x35, which is "5". Full-width "e" is EF BD
      // 85: the BD adds 0x40, giving 0xFF45 and then 0x65.
      const unsigned codePoint = 0xFF00u + (byte(1) == 0xBD ? 0x40u : 0u) + (byte(2) - 0x80u);
      // The byte test above also lets through U+FF00 and the code points from U+FF5F on, which
      // have no ASCII partner in this mapping; they fall through and are copied.
      if (codePoint >= 0xFF01 && codePoint <= 0xFF5E) {
        s += static_cast<char>(codePoint - 0xFF01 + '!');
        // Two more bytes are skipped here and the loop's own step skips the third.
        i += 2;
        continue;
      }
    }
    if (byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) {  // U+3000 ideographic space
      s += ' ';
      i += 2;
      continue;
    }
    // Without this a minus typed as U+2212 would not be seen as a sign by BoxNumber, which would
    // then find no digits at the start and return 0.
    if (byte(0) == 0xE2 && byte(1) == 0x88 && byte(2) == 0x92) {  // U+2212 minus sign
      s += '-';
      i += 2;
      continue;
    }
    s += text[i];
  }
  return s;
}

// Reads the number at the start of the text and ignores what follows it: "12.5 cm" gives 12.5 and
// "1,000" gives 1. Text that doesn't start with a number gives 0, so callers can't tell it from a
// typed 0 and rely on their range checks. It never throws.
double BoxNumber(std::string_view typed) {
  const std::string text = HalfWidthNumberText(typed);
  std::string s;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
  }
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken off here because std::from_chars accepts no leading "+"; the minus is put
  // back at the end.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t mantissaBegin = i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." alone is not.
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
    // The exponent is taken only if a digit follows it. "5e" and "5e-" both end before the "e" and
    // give 5, and the exponent's sign is then forgotten.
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
  // from_chars leaves `value` untouched when the number is out of range, so the result is chosen
  // here from the exponent's sign: "1e999" becomes infinity, which an upper limit refuses, and
  // "1e-999" becomes 0.
  if (result.ec == std::errc::result_out_of_range) {
    value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

// The spectrum has no typed box, so its case leaves the switch for the return at the end, which
// also serves a value outside the enumeration.
std::string BoxName(SetupField field, const ui::Translator& tr) {
  switch (field) {
    case SetupField::kFocusToCentre:
      return tr.translate("Setup", "焦点 - 回転中心間距離");
    case SetupField::kBeamWidthRotation:
      return tr.translate("Setup", "回転方向");
    case SetupField::kBeamWidthAxial:
      return tr.translate("Setup", "体軸方向");
    case SetupField::kPhantomDiameter:
      return tr.translate("Setup", "直径");
    case SetupField::kHistoryCount:
      return tr.translate("Setup", "ヒストリー数");
    case SetupField::kResultName:
      return tr.translate("Setup", "結果保存ファイル名");
    case SetupField::kSpectrum:
      break;
  }
  return tr.translate("Setup", "スペクトルファイル");
}

// Builds the message from the allowed range of the refused field, then adds at most one
// explanation: the screen's own for a result name, or the engine's reason where the range alone
// doesn't tell enough. `typed` must be the text of the same field's box.
std::string RefusalText(const SetupRefusal& refusal, const std::string& typed,
                        double phantomDiameter, const ui::Translator& tr) {
  const std::string most = Number(kMaxGeometryValue);
  std::string allowed;
  std::string why;
  // Starts from who refused; the cases whose range says it all switch it off, so the engine's
  // reason isn't added there.
  bool engineSaysMore = refusal.byEngine;
  switch (refusal.field) {
    case SetupField::kFocusToCentre:
      // The lower limit moves with the phantom diameter given: 32 cm gives a radius of 16 cm, so
      // the message asks for more than 16.
      allowed = ui::Arg(tr.translate("Setup", "ファントムの半径 %1 cm より大きく %2 cm 以下の値"),
                        {Number(0.5 * phantomDiameter), most});
      engineSaysMore = false;
      break;
    case SetupField::kBeamWidthRotation:
      allowed = ui::Arg(tr.translate("Setup", "%1 cm 以上 %2 cm 以下の値"),
                        {Number(kMinBeamWidthRotation), most});
      break;
    case SetupField::kBeamWidthAxial:
      allowed = ui::Arg(tr.translate("Setup", "%1 cm 以上 %2 cm 以下の値"),
                        {Number(kMinBeamWidthAxial), most});
      engineSaysMore = false;
      break;
    case SetupField::kPhantomDiameter:
      allowed = ui::Arg(tr.translate("Setup", "%1 cm 以上 %2 cm 以下の値"),
                        {Number(kMinPhantomDiameter), most});
      engineSaysMore = false;
      break;
    case SetupField::kHistoryCount:
      allowed =
          ui::Arg(tr.translate("Setup", "1 以上で、どのエネルギービンも %1 ヒストリー以下になる値"),
                  {Number(kMaxHistoriesPerBin)});
      break;
    case SetupField::kResultName:
      allowed = ui::Arg(
          tr.translate("Setup",
                       "半角英数字なら %1 文字、漢字・かなは %2 文字まで（UTF-8 で %1 "
                       "バイトまで）の、「.」で始まらず「/」「\\」や制御文字を含まない名前"),
          {std::to_string(kMaxResultNameBytes), std::to_string(kMaxResultNameKanji)});
      // A name refused by the engine is explained by refusal.reason further down, so the screen's
      // own explanation is looked up only for its own refusals and the two never appear together.
      if (!refusal.byEngine) why = ResultNameFaultText(typed, tr);
      break;
    case SetupField::kSpectrum:
      allowed = tr.translate("Setup", "計算エンジンが受け付けるスペクトルファイル");
      break;
  }
  std::string text = InputRefusalText(BoxName(refusal.field, tr), allowed, typed, tr);
  if (!why.empty()) text += "\n" + why;
  if (engineSaysMore) text += "\n" + MessageText(refusal.reason);
  return text;
}

std::string ReplaceQuestion(const std::string& resultName, const ui::Translator& tr) {
  return ui::Arg(
      tr.translate("Setup",
                   "結果ファイル「%1」はすでにあります。\n新しい計算の結果で置き換えますか？"),
      {MessageText(resultName + ".dose")});
}

std::string PleaseWaitText(const std::string& resultName, const ui::Translator& tr) {
  return ui::Arg(
      tr.translate("Setup",
                   "%1\n\n計算エンジンは自分のウィンドウ「%2」で Enter キーを待っています。\n"
                   "Enter キーを押すと計算が始まります。"),
      {tr.translate("Setup", kPleaseWait), MessageText(EngineWindowTitle(resultName))});
}

// Compares the paths by their text alone, without touching the disk or following links. For "/"
// and "/home/a" the relative path is "home/a", so the working directory is returned; for
// "/media/usb" it begins with "..", so the drive's root is.
std::filesystem::path CurrentDirectoryOfDrive(const std::filesystem::path& driveRoot,
                                              const std::filesystem::path& workingDirectory) {
  const std::filesystem::path root = driveRoot.lexically_normal();
  const std::filesystem::path relative =
      workingDirectory.lexically_normal().lexically_relative(root);
  // The relative path is empty when one path is absolute and the other is not. That has to be
  // tested first, as an empty path has no first element to look at.
  if (!relative.empty() && *relative.begin() != "..") return workingDirectory;
  return driveRoot;
}

// tr_ reads s_.translator, so s_ must be declared ahead of tr_ in the class: members are
// initialised in declaration order, and `services` has already been moved from.
SetupScreen::SetupScreen(SetupControls controls, SetupServices services)
    : c_(controls), s_(std::move(services)), tr_(s_.translator ? *s_.translator : sourceLanguage_) {
  SetSpectrumPlotCoordinates(c_.picture3);
  SetFilterPlotCoordinates(c_.picture4);
}

// Puts the screen back to its state before a load. The spectrum loaded earlier stays in memory,
// but with ready_ false no run can start until LoadClicked succeeds again. The optional boxes are
// filled only if they were attached before this call.
void SetupScreen::EnterFromStart() {
  ready_ = false;
  SetSpectrumPlotCoordinates(c_.picture3);
  SetFilterPlotCoordinates(c_.picture4);
  c_.picture3.Clear();
  c_.picture4.Clear();
  // The default replaces only a value that was never remembered; a box remembered as empty comes
  // back empty.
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
  // With no given name on record, a recalled result name counts as typed, so loading a spectrum
  // won't overwrite it.
  givenResultName_.clear();
  if (threads_) threads_->SetText(recalled(kRememberedThreads, ""));
  if (seed_) seed_->SetText(recalled(kRememberedSeed, ""));
  if (target_) target_->SetText(recalled(kRememberedTargetUncertainty, ""));
  // A remembered preset that the list doesn't take falls back to the default one.
  if (preset_ && !preset_->SetCurrent(recalled(kRememberedPhantomPreset, "default"))) {
    preset_->SetCurrent("default");
  }
  if (length_) length_->SetText(recalled(kRememberedPhantomLength, ""));
  ShowPresetLabels();
  c_.command3.SetEnabled(false);
  c_.command1.SetEnabled(false);
  // Comes after text6 was cleared, because it may put the hint about missing spectrum files there.
  DriveChanged();
}

void SetupScreen::DriveChanged() {
  c_.dir1.SetPath(CurrentDirectoryOfDrive(c_.drive1.Drive(), s_.workingDirectory).string());
  DirectoryChanged();
}

namespace {

// Whether `directory` holds a file the spectrum list shows (*.csv in any case).
bool HoldsSpectrumFiles(const std::filesystem::path& directory) {
  // With an error code a folder that can't be read doesn't throw; the loop ends and the answer is
  // false, as for an empty folder.
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    // std::tolower needs a value in the unsigned char range, and a file name's UTF-8 bytes can be
    // negative as char.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".csv") return true;
  }
  return false;
}

// Where a folder without spectrum files finds some: the installed samples, which the launcher
// copies into ~/Kelvane, or the spectrum generator of this screen.
std::string NoSpectrumHint(const ui::Translator& tr) {
  return ui::Arg(
      tr.translate("Setup",
                   "このフォルダにスペクトルファイル (*.csv) がありません。サンプルは %1 "
                   "にあります（kelvane --prepare で ~/Kelvane にコピーされます）。"
                   "「スペクトル作成…」でも作成できます。"),
      {tools::InstalledDataDir("spectra").string()});
}

}  // namespace

void SetupScreen::DirectoryChanged() {
  c_.file1.SetPath(c_.dir1.Path());
  // The hint is built even when the folder has spectrum files, because comparing with it shows
  // whether text6 still holds the hint. Only then is the text erased, so a spectrum's comment
  // stays.
  const std::string hint = NoSpectrumHint(tr_);
  if (!HoldsSpectrumFiles(c_.dir1.Path())) {
    c_.text6.SetText(hint);
  } else if (c_.text6.Text() == hint) {
    c_.text6.SetText("");
  }
}

// Means a file only while one is selected, so FileClicked and LoadClicked test the name for being
// empty first.
std::filesystem::path SetupScreen::SelectedFilePath() const {
  return std::filesystem::path(c_.file1.Path()) / c_.file1.FileName();
}

// Shows the comment of the selected file without loading it. Clicking the file already loaded
// keeps its plots, its result name and the start button.
void SetupScreen::FileClicked() {
  if (c_.file1.FileName().empty()) return;
  if (SelectedFilePath() != loadedPath_) {
    // The plots, the result name and the start button belonged to the file loaded before.
    c_.picture3.Clear();
    c_.picture4.Clear();
    // A name the user typed outlives the change of file; one taken from the previous file goes
    // with it.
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
    c_.dialogs.Warning(tr_.translate("Setup", kNoFileSelected));
    return;
  }
  // A file that does not load leaves the previous set whole, and the start button as it was.
  try {
    spectrum_ = LoadSpectrumSet(SelectedFilePath());
  } catch (const std::exception& error) {
    c_.dialogs.Warning(tr_.translate("Setup", "スペクトルファイルを読み込めません") + "\n" +
                       MessageText(error));
    return;
  }
  // These members change together with spectrum_, and only after a successful load:
  // StartSimulation labels the run with loadedFileName_, and FileClicked compares against
  // loadedPath_.
  loaded_ = true;
  loadedFileName_ = name;
  loadedPath_ = SelectedFilePath();
  DrawSpectrumPreview(c_.picture3, spectrum_, tr_);
  DrawFilterPreview(c_.picture4, spectrum_, tr_);
  if (!ResultNameTyped()) {
    // Cuts the four characters of the extension without looking at them, so "W120.csv" and
    // "W120.CSV" both give "W120". A name shorter than four characters gives an empty result name.
    givenResultName_ = name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
    c_.text7.SetText(givenResultName_);
  }
  c_.command3.SetEnabled(true);
  ready_ = true;
}

// Tells a name of the user's own from one filled in by a load. After "W120" was given, "W120"
// counts as not typed and "W120-a" as typed. An empty box isn't typed either, so the next load
// fills it again.
bool SetupScreen::ResultNameTyped() const {
  const std::string name = c_.text7.Text();
  return !name.empty() && name != givenResultName_;
}

// Keeps the text as it stands in the boxes, not the parsed numbers, so an entry that would be
// refused comes back just as it was typed.
void SetupScreen::RememberBoxes() {
  if (!s_.memory) return;
  s_.memory->Remember(kRememberedPhantomDiameter, c_.text1.Text());
  s_.memory->Remember(kRememberedFocusToCentre, c_.text2.Text());
  s_.memory->Remember(kRememberedBeamWidthRotation, c_.text3.Text());
  s_.memory->Remember(kRememberedBeamWidthAxial, c_.text4.Text());
  s_.memory->Remember(kRememberedHistoryCount, c_.text5.Text());
  // A name filled in from a spectrum is remembered as empty. Stored as it is, it would count as
  // typed on the next entry and stay in place when another spectrum is loaded.
  s_.memory->Remember(kRememberedResultName, ResultNameTyped() ? c_.text7.Text() : std::string());
  if (threads_) s_.memory->Remember(kRememberedThreads, threads_->Text());
  if (seed_) s_.memory->Remember(kRememberedSeed, seed_->Text());
  if (target_) s_.memory->Remember(kRememberedTargetUncertainty, target_->Text());
  if (preset_) s_.memory->Remember(kRememberedPhantomPreset, preset_->Current());
  if (length_) s_.memory->Remember(kRememberedPhantomLength, length_->Text());
}

// Keeps pointers to the controls, so they must outlive their use by this screen. The other methods
// test each pointer and manage without boxes that were never attached.
void SetupScreen::SetPhantomBoxes(ui::Choice& preset, ui::TextBox& length, ui::Label& material,
                                  ui::Label& fixedLength) {
  preset_ = &preset;
  length_ = &length;
  material_ = &material;
  fixedLength_ = &fixedLength;
  std::vector<std::string> names;
  for (const PhantomPreset& each : PhantomPresets()) names.emplace_back(each.name);
  preset_->SetItems(names);
  preset_->SetCurrent("default");
}

void SetupScreen::ShowPresetLabels() {
  const PhantomPreset* preset = FindPhantomPreset(preset_ ? preset_->Current() : "default");
  // An unknown name falls back to the default preset, which the table must hold, as the result is
  // used below without another test.
  if (preset == nullptr) preset = FindPhantomPreset("default");
  if (material_) material_->SetText(MaterialLabel(*preset, tr_));
  if (fixedLength_) fixedLength_->SetText(Number(preset->length) + " cm");
}

void SetupScreen::PresetChosen() {
  if (!preset_) return;
  const PhantomPreset* preset = FindPhantomPreset(preset_->Current());
  if (preset == nullptr) return;
  // A diameter above 0 marks a preset of fixed size, which fills in both dimensions. Otherwise the
  // typed diameter stays and the length is emptied, which stands for the preset's own length.
  if (preset->diameter > 0.0) {
    c_.text1.SetText(Number(preset->diameter));
    if (length_) length_->SetText(Number(preset->length));
  } else if (length_) {
    length_->SetText("");
  }
  ShowPresetLabels();
}

// To be called before EnterFromStart if the remembered values are to appear, since that fills only
// boxes already attached.
void SetupScreen::SetAdvancedBoxes(ui::TextBox& threads, ui::TextBox& seed,
                                   ui::TextBox& targetUncertainty) {
  threads_ = &threads;
  seed_ = &seed;
  target_ = &targetUncertainty;
}

// Goes to the working directory, where the file is expected, and refreshes the list before
// selecting in it. The two calls at the end then do what a user's click and load would, messages
// included.
void SetupScreen::ShowMadeSpectrum(const std::string& fileName) {
  c_.dir1.SetPath(s_.workingDirectory.string());
  DirectoryChanged();
  if (!c_.file1.Select(fileName)) return;
  FileClicked();
  LoadClicked();
}

// The boxes are remembered before any check, so a refused start doesn't lose them.
void SetupScreen::StartClicked() {
  RememberBoxes();
  StartSimulation();
}

// Checks the values, then the engine options, then the phantom, and asks its questions last, so
// the user isn't asked about a run that would be refused anyway. Each refusal shows one message
// and returns with the screen still open.
void SetupScreen::StartSimulation() {
  // The start button is disabled unless the screen shows a loaded spectrum.
  if (!ready_) return;
  // The order is that of SetupValues, not of the boxes: focus distance, the two beam widths, the
  // phantom diameter from text1, then the histories.
  const SetupValues values{BoxNumber(c_.text2.Text()), BoxNumber(c_.text3.Text()),
                           BoxNumber(c_.text4.Text()), BoxNumber(c_.text1.Text()),
                           BoxNumber(c_.text5.Text())};
  const std::string resultName = c_.text7.Text();
  // The spectrum's label is the name of the file the loaded set came from.
  if (const auto refused = CheckSetup(loadedFileName_, resultName, values, spectrum_)) {
    // Stays null for a refused spectrum, which has no box; the message then quotes the loaded
    // file's name.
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
        RefusalText(*refused, box ? box->Text() : loadedFileName_, values.phantomDiameter, tr_));
    return;
  }
  {
    std::string refusal;
    const std::optional<std::vector<std::string>> options = EngineOptionArguments(
        threads_ ? threads_->Text() : std::string(), seed_ ? seed_->Text() : std::string(),
        target_ ? target_->Text() : std::string(), refusal, tr_);
    if (!options) {
      c_.dialogs.Warning(refusal);
      return;
    }
    // Replaced only when all three boxes are accepted, and before startEngine, which is handed
    // nothing but the result name.
    engineArguments_ = *options;
  }
  // The phantom: the preset's, a length typed for the default preset making it one set by hand.
  const PhantomPreset* preset = FindPhantomPreset(preset_ ? preset_->Current() : "default");
  if (preset == nullptr) preset = FindPhantomPreset("default");
  PhantomConditions phantom = PresetConditions(*preset);
  {
    const std::string typedLength = length_ ? length_->Text() : std::string();
    const bool blank =
        HalfWidthNumberText(typedLength).find_first_not_of(" \t") == std::string::npos;
    // A blank length means the preset's own. Text that isn't a number becomes 0 and goes through
    // the checks below like any other length.
    const double length = blank ? preset->length : BoxNumber(typedLength);
    // Only shows the message; each use must be followed by its own return.
    const auto refuse = [&](const std::string& box, const std::string& allowed,
                            const std::string& typed) {
      c_.dialogs.Warning(InputRefusalText(box, allowed, typed, tr_));
    };
    // The exact comparison suits values that PresetChosen wrote into the box itself: 32 is shown
    // as "32" and reads back as 32.
    if (preset->diameter > 0.0 && values.phantomDiameter != preset->diameter) {
      refuse(
          tr_.translate("Setup", "直径"),
          ui::Arg(tr_.translate("Setup", "規格ファントム %1 の %2 cm（ほかの直径は default で）"),
                  {std::string(preset->name), Number(preset->diameter)}),
          c_.text1.Text());
      return;
    }
    if (preset->diameter > 0.0 && length != preset->length) {
      refuse(
          tr_.translate("Setup", "長さ"),
          ui::Arg(tr_.translate("Setup", "規格ファントム %1 の %2 cm（ほかの長さは default で）"),
                  {std::string(preset->name), Number(preset->length)}),
          typedLength);
      return;
    }
    // Comes after the two preset tests, so that a preset of fixed size names its one permitted
    // length instead of this range.
    if (!(length >= kMinPhantomLength && length <= kMaxPhantomLength)) {
      refuse(
          tr_.translate("Setup", "長さ"),
          ui::Arg(tr_.translate("Setup", "%1 cm 以上 %2 cm 以下の値（空欄: %3 cm）"),
                  {Number(kMinPhantomLength), Number(kMaxPhantomLength), Number(preset->length)}),
          typedLength);
      return;
    }
    // Presets of fixed size were held to their length above, so a different length here belongs to
    // one without a fixed size. Clearing the name keeps the run from passing as that preset.
    if (length != phantom.length) {
      phantom.length = length;
      phantom.preset.clear();
    }
  }
  // The name has been checked to be a plain file name, so the result lies in the working
  // directory.
  if (s_.runningEngines && s_.runningEngines(resultName) > 0 &&
      !c_.dialogs.Confirm(SameNameRunningQuestion(resultName, tr_))) {
    return;
  }
  std::error_code error;
  const std::filesystem::path result = s_.workingDirectory / (resultName + ".dose");
  // symlink_status looks at the link itself, so a link whose target is gone still brings up the
  // question. If the status can't be read, exists gives false and nothing is asked.
  if (std::filesystem::exists(std::filesystem::symlink_status(result, error)) &&
      !c_.dialogs.Confirm(ReplaceQuestion(resultName, tr_))) {
    return;
  }
  try {
    // The conditions have to be on disk before the engine is started; if writing fails, no engine
    // is started.
    WriteRunSet(s_.workingDirectory / "joken.dat",
                FormatCheckedRunConditions(loadedFileName_, resultName, values, spectrum_), phantom,
                s_.materialsDirectory);
  } catch (const std::exception& failure) {
    c_.dialogs.Warning(tr_.translate("Setup", kConditionsNotWritten) + "\n" + MessageText(failure));
    return;
  }
  c_.dialogs.ProcessPendingEvents();
  // A start service that was never set is reported like a failed start. The window stays open so
  // the user can try again, with the files already written.
  if (!s_.startEngine || !s_.startEngine(resultName)) {
    c_.dialogs.Warning(tr_.translate("Setup", kEngineNotStarted));
    return;
  }
  if (s_.showWait) {
    s_.showWait(resultName);
  } else {
    c_.dialogs.Information(PleaseWaitText(resultName, tr_));
  }
  // The start screen is shown before this window is hidden, so there is no moment with neither on
  // view.
  if (s_.showStartScreen) s_.showStartScreen();
  c_.window.Hide();
}

// Leaves without checking anything; the boxes are remembered as they are, for the next
// EnterFromStart.
void SetupScreen::BackClicked() {
  RememberBoxes();
  if (s_.showStartScreen) s_.showStartScreen();
  c_.window.Hide();
}

}  // namespace kelvane::frontend
