// The rules that a run set up by hand must meet before joken.dat is written, shared by the set-up
// screen of Kelvane-1 and kelvane-joken: the beam widths the screen asks for, what a result name
// may be, and which entered value a refusal by the engine's own check (CheckRunConditions) falls
// on, so that each program can name the box or the option at fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"

namespace kelvane {

// The narrowest beams the set-up screen accepts ("体軸方向 (1cm以上)", "回転方向 (10cm以上)").
inline constexpr double kMinBeamWidthAxial = 1.0;      // cm
inline constexpr double kMinBeamWidthRotation = 10.0;  // cm
// Longest result name whose file name (name + ".dose") fits the 30-byte field of joken.dat.
inline constexpr std::size_t kMaxResultNameBytes = kNameFieldBytes - kResultExtension.size();
// Most histories one energy bin may run: the engine counts them in a signed 32-bit integer.
inline constexpr double kMaxHistoriesPerBin = 2147483647.0;

// The same limit in characters, as a user counts them: ASCII letters and digits take one byte
// of UTF-8 each, kanji and kana three, so 25 of the former or 8 of the latter fit.
inline constexpr std::size_t kMaxResultNameKanji = kMaxResultNameBytes / 3;

// What is wrong with a typed result name, in the order it is looked for.
enum class ResultNameFault {
  kNone,
  kEmpty,             // ".dose" alone would be a hidden file
  kLeadingDot,        // so would ".name.dose"
  kPathSeparator,     // '/' or '\'
  kControlCharacter,  // a line break would shift the lines of joken.dat
  kTooLong,           // name + ".dose" would not fit the engine's 30-byte field
};
ResultNameFault FindResultNameFault(std::string_view resultName);

// The characters of a UTF-8 text (the bytes that do not continue a character); a byte that is
// not UTF-8 counts as one character.
std::size_t Utf8CharacterCount(std::string_view text);

// Whether a typed result name can name the result file: not empty and not starting with "."
// (name + ".dose" would be a hidden file), no path separator ('/' or '\') and no control
// character (a line break would shift the lines of joken.dat), and at most 25 bytes, so that
// name + ".dose" fits the engine's 30-byte field. Whether the result's files would overwrite
// the spectrum file is the engine's own check, which CheckSetup makes.
bool ResultNameAccepted(std::string_view resultName);

// The entered values of a run, as the boxes of the set-up screen and the options of
// kelvane-joken give them.
enum class SetupField {
  kFocusToCentre,
  kBeamWidthRotation,
  kBeamWidthAxial,
  kPhantomDiameter,
  kHistoryCount,
  kResultName,
  kSpectrum,  // the loaded spectrum file itself
};

// The entered value that a line of joken.dat holds.
SetupField FieldOfLine(int line);

struct SetupRefusal {
  SetupField field;
  // What was expected and what was found, in English ("expected a phantom diameter from 0.1 to
  // 999.9 cm, found -5 cm").
  std::string reason;
  // Whether the refusal is the engine's own (CheckRunConditions), rather than one of the rules
  // above.
  bool byEngine = false;
};

// Checks a run in this order: the body-axis width, the rotation width, the result name, every
// value a finite number, then everything the engine checks, on the very text that would be
// written (FormatCheckedRunConditions). Nothing when the run can be written and started.
std::optional<SetupRefusal> CheckSetup(const std::string& spectrumFileName,
                                       const std::string& resultName, const SetupValues& values,
                                       const SpectrumSet& spectrum);

}  // namespace kelvane
