/*
 * Checks hand-entered run values before joken.dat is written, stopping at the first refusal.
 * CheckSetup applies the cheap rules itself (beam widths, result name, finite numbers), then has
 * FormatCheckedRunConditions build and check the text. A line number from that check goes through
 * FieldOfLine, so both kinds of refusal name a SetupField. Nothing is kept between calls.
 */
#include "formats/run_conditions/setup_rules.h"

#include <cmath>
#include <exception>

#include "formats/run_conditions/run_conditions.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"

namespace kelvane {
namespace {

std::string Number(double value) {
  return CGeneral(value);
}

std::string WidthReason(const char* what, double lowest, double found) {
  return std::string("expected ") + what + " of at least " + Number(lowest) + " cm, found " +
         Number(found) + " cm";
}

}  // namespace

ResultNameFault FindResultNameFault(std::string_view resultName) {
  if (resultName.empty()) return ResultNameFault::kEmpty;
  if (resultName.front() == '.') return ResultNameFault::kLeadingDot;
  for (const char c : resultName) {
    if (c == '/' || c == '\\') return ResultNameFault::kPathSeparator;
  }
  // The cast matters where char is signed: the bytes of a kanji, all 0x80 or above, would
  // otherwise be negative, fall below 0x20 and be refused as control characters.
  for (const char c : resultName) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return ResultNameFault::kControlCharacter;
  }
  // Counts bytes, not characters: 25 plus the 5 of ".dose" fills the 30-byte field exactly, and 26
  // would need 31.
  if (resultName.size() > kMaxResultNameBytes) return ResultNameFault::kTooLong;
  return ResultNameFault::kNone;
}

std::size_t Utf8CharacterCount(std::string_view text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them
  // alone; nine kanji in 27 bytes add 9.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool ResultNameAccepted(std::string_view resultName) {
  return FindResultNameFault(resultName) == ResultNameFault::kNone;
}

SetupField FieldOfLine(int line) {
  switch (line) {
    case 2:
      return SetupField::kResultName;
    case kFocusLine:
      return SetupField::kFocusToCentre;
    case kWidthRotationLine:
      return SetupField::kBeamWidthRotation;
    case kWidthAxialLine:
      return SetupField::kBeamWidthAxial;
    case kDiameterLine:
      return SetupField::kPhantomDiameter;
    case kHistoryCountLine:
      return SetupField::kHistoryCount;
    default:
      // The bowtie rows (positions and filter paths) and the spectrum rows (fluences) are the
      // loaded spectrum file's.
      return SetupField::kSpectrum;
  }
}

std::optional<SetupRefusal> CheckSetup(const std::string& spectrumFileName,
                                       const std::string& resultName, const SetupValues& values,
                                       const SpectrumSet& spectrum) {
  // The screen's own two rules come first, the body-axis width before the rotation width; a
  // value that is not a number (NaN) fails them as well.
  if (!(values.beamWidthAxial >= kMinBeamWidthAxial)) {
    // A width of 0.5 cm stops here, although the engine's own bound, kMinBeamWidth, is 0.01 cm;
    // byEngine therefore stays false.
    return SetupRefusal{
        SetupField::kBeamWidthAxial,
        WidthReason("a beam width along the body axis", kMinBeamWidthAxial, values.beamWidthAxial)};
  }
  if (!(values.beamWidthRotation >= kMinBeamWidthRotation)) {
    return SetupRefusal{SetupField::kBeamWidthRotation,
                        WidthReason("a beam width in the rotation direction", kMinBeamWidthRotation,
                                    values.beamWidthRotation)};
  }
  if (const ResultNameFault fault = FindResultNameFault(resultName);
      fault != ResultNameFault::kNone) {
    std::string found = "found \"" + EscapedText(resultName) + "\"";
    if (fault == ResultNameFault::kTooLong) {
      // Gives both counts because a name of 9 kanji looks short but takes 27 bytes, over the limit
      // of 25.
      found += ", " + std::to_string(Utf8CharacterCount(resultName)) + " characters in " +
               std::to_string(resultName.size()) + " bytes of UTF-8";
    }
    return SetupRefusal{SetupField::kResultName,
                        "expected a file name of 1 to " + std::to_string(kMaxResultNameBytes) +
                            " bytes, not starting with \".\", without \"/\", \"\\\" or "
                            "control characters (at most " +
                            std::to_string(kMaxResultNameBytes) + " ASCII characters or " +
                            std::to_string(kMaxResultNameKanji) + " kanji or kana), " + found};
  }
  const struct {
    double value;
    SetupField field;
  } numbers[] = {
      {values.focusToCentre, SetupField::kFocusToCentre},
      {values.beamWidthRotation, SetupField::kBeamWidthRotation},
      {values.beamWidthAxial, SetupField::kBeamWidthAxial},
      {values.phantomDiameter, SetupField::kPhantomDiameter},
      {values.historyCount, SetupField::kHistoryCount},
  };
  for (const auto& n : numbers) {
    if (!std::isfinite(n.value)) {
      return SetupRefusal{n.field, "expected a finite number, found " + Number(n.value)};
    }
  }
  // The returned text is dropped; only whether the call throws matters here.
  try {
    FormatCheckedRunConditions(spectrumFileName, resultName, values, spectrum);
  } catch (const InputError& refused) {
    return SetupRefusal{FieldOfLine(refused.line()), refused.message(), true};
  } catch (const std::exception& refused) {
    // What the writer refuses before the engine's rules: a spectrum set it cannot write.
    return SetupRefusal{SetupField::kSpectrum, refused.what(), true};
  }
  return std::nullopt;
}

}  // namespace kelvane
