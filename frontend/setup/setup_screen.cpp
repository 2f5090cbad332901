#include "frontend/setup/setup_screen.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "frontend/setup/spectrum_preview.h"

namespace kelvane::frontend {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A reader's message as a message box shows it: valid UTF-8 whatever bytes of the file or its
// name it quotes, so that the box's fixed text stays readable.
std::string MessageText(const std::exception& error) {
  const std::string_view what = error.what();
  return EscapedText(what, what.size());
}

}  // namespace

double BoxNumber(std::string_view text) {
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

bool ResultNameAccepted(std::string_view resultName) {
  return !resultName.empty() && resultName.size() <= kMaxResultNameBytes &&
         resultName.find_first_of("/\\") == std::string_view::npos;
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
  SetSpectrumPlotCoordinates(c_.picture3);
  SetFilterPlotCoordinates(c_.picture4);
  c_.picture3.Clear();
  c_.picture4.Clear();
  c_.text1.SetText(kDefaultPhantomDiameter);
  c_.text2.SetText(kDefaultFocusToCentre);
  c_.text3.SetText(kDefaultBeamWidthRotation);
  c_.text4.SetText(kDefaultBeamWidthAxial);
  c_.text5.SetText(kDefaultHistoryCount);
  c_.text6.SetText("");
  c_.text7.SetText("");
  c_.command3.SetEnabled(false);
  c_.command1.SetEnabled(false);
  DriveChanged();
}

void SetupScreen::DriveChanged() {
  c_.dir1.SetPath(CurrentDirectoryOfDrive(c_.drive1.Drive(), s_.workingDirectory).string());
  DirectoryChanged();
}

void SetupScreen::DirectoryChanged() {
  c_.file1.SetPath(c_.dir1.Path());
}

std::filesystem::path SetupScreen::SelectedFilePath() const {
  return std::filesystem::path(c_.file1.Path()) / c_.file1.FileName();
}

void SetupScreen::FileClicked() {
  if (c_.file1.FileName().empty()) return;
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
  // A file that does not load leaves the previous set, plots and buttons as they were.
  try {
    spectrum_ = LoadSpectrumSet(SelectedFilePath());
  } catch (const std::exception& error) {
    c_.dialogs.Warning(std::string("スペクトルファイルを読み込めません\n") + MessageText(error));
    return;
  }
  loaded_ = true;
  loadedFileName_ = name;
  DrawSpectrumPreview(c_.picture3, spectrum_);
  DrawFilterPreview(c_.picture4, spectrum_);
  c_.text7.SetText(name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string());
  c_.command3.SetEnabled(true);
}

void SetupScreen::StartClicked() {
  StartSimulation();
}

void SetupScreen::StartSimulation() {
  auto fail = [this] { c_.dialogs.Warning(kInputErrorReport); };
  if (BoxNumber(c_.text4.Text()) < 1.0) return fail();
  if (BoxNumber(c_.text3.Text()) < 10.0) return fail();
  const SetupValues values{BoxNumber(c_.text2.Text()), BoxNumber(c_.text3.Text()),
                           BoxNumber(c_.text4.Text()), BoxNumber(c_.text1.Text()),
                           BoxNumber(c_.text5.Text())};
  // The engine holds every value in single precision.
  constexpr double kLargest = std::numeric_limits<float>::max();
  for (double v : {values.focusToCentre, values.beamWidthRotation, values.beamWidthAxial,
                   values.phantomDiameter, values.historyCount}) {
    if (!(std::fabs(v) <= kLargest)) return fail();
  }
  const std::string resultName = c_.text7.Text();
  if (!ResultNameAccepted(resultName) || !loaded_) return fail();
  try {
    // The spectrum's label is the name of the file the loaded set came from, so that a later
    // click on another file (which is not loaded) cannot mislabel the run.
    WriteRunConditions(loadedFileName_, resultName, values, spectrum_,
                       s_.workingDirectory / "joken.dat");
  } catch (const std::exception&) {
    return fail();
  }
  c_.dialogs.ProcessPendingEvents();
  if (!s_.startEngine || !s_.startEngine()) return fail();
  c_.dialogs.Information(kPleaseWait);
  if (s_.showStartScreen) s_.showStartScreen();
  c_.window.Hide();
}

void SetupScreen::BackClicked() {
  if (s_.showStartScreen) s_.showStartScreen();
  c_.window.Hide();
}

}  // namespace kelvane::frontend
