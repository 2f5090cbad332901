/*
 * Builds the text of the run conditions file from setup values and a spectrum set, and writes it
 * to disk. Names, direction count and numbers are checked before any formatting, then the lines
 * are laid down in the fixed order in which the parser reads them by position. The checked form
 * parses the finished text again and applies the engine's conditions to it. Writing goes through
 * that form, so refused conditions throw before the file is touched.
 */
#include "formats/run_conditions/run_conditions_writer.h"

#include <cmath>
#include <string_view>

#include "formats/run_conditions/run_conditions.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

void RequireOneLine(std::string_view text, const char* what) {
  // A line break inside a name would shift every later line of the file.
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    throw RunError("cannot write the run conditions: " + std::string(what) + " \"" +
                   std::string(text) + "\": it holds a line break");
  }
}

void RequireFinite(double value, const std::string& what) {
  if (!std::isfinite(value))
    throw RunError("cannot write the run conditions: " + what + " is not a finite number");
}

}  // namespace

std::string FormatRunConditions(const std::string& spectrumFileName, const std::string& resultName,
                                const SetupValues& values, const SpectrumSet& spectrum) {
  RequireOneLine(spectrumFileName, "the spectrum file name");
  RequireOneLine(resultName, "the result name");
  const int N = spectrum.lastDirection;
  // Has to come before the loops below, which use N as the last index into the direction arrays.
  if (N < 0 || N >= kSpectrumDirections) {
    throw RunError("cannot write the run conditions of a spectrum set with last direction " +
                   std::to_string(N) + "; 0 to " + std::to_string(kSpectrumDirections - 1) +
                   " are possible");
  }
  RequireFinite(values.focusToCentre, "the focus to rotation-centre distance");
  RequireFinite(values.beamWidthRotation, "the beam width in the rotation direction");
  RequireFinite(values.beamWidthAxial, "the beam width along the body axis");
  RequireFinite(values.phantomDiameter, "the phantom diameter");
  RequireFinite(values.historyCount, "the number of histories");
  for (int i = 0; i <= N; ++i) {
    RequireFinite(spectrum.offAxisPosition[static_cast<std::size_t>(i)],
                  "the position of direction " + std::to_string(i));
    RequireFinite(spectrum.filterPathMm[static_cast<std::size_t>(i)],
                  "the filter path of direction " + std::to_string(i));
  }
  // Only the fluence of direction 0 goes into the file, so only that one is checked.
  for (int k = 1; k <= kEnergyBins; ++k) {
    RequireFinite(spectrum.fluence[0][static_cast<std::size_t>(k)],
                  "the fluence of bin " + std::to_string(k));
  }

  std::string text;
  // A bowtie row takes 5 + 2 + 7 + 2 = 16 bytes with its CR LF, and there are N + 1 of them. The
  // 64 covers the short lines at the top; the names are added separately.
  text.reserve(static_cast<std::size_t>(64 + 16 * (N + 1) + 19 * kEnergyBins) +
               spectrumFileName.size() + resultName.size());
  const auto line = [&](std::string_view content) {
    text += content;
    text += kLineEnd;
  };
  line(spectrumFileName);
  line(resultName + ".dose");
  line(FormatZeroFilled(values.focusToCentre, 3, 1));
  line(FormatZeroFilled(values.beamWidthRotation, 3, 1));
  line(FormatZeroFilled(values.beamWidthAxial, 3, 1));
  line(FormatZeroFilled(values.phantomDiameter, 3, 1));
  line(FormatExponentPattern(values.historyCount, 3));
  // The index of the last row, not the number of rows: N + 1 rows follow.
  line(FormatZeroFilledInteger(N, 3));
  for (int i = 0; i <= N; ++i) {
    const auto row = static_cast<std::size_t>(i);
    // The parser reads these rows by column as (F5.1,F9.4): five characters of position, then two
    // blanks and seven characters that fill the nine columns of the path. The factor 0.1 turns
    // millimetres into centimetres, so 12.5 mm is written as "01.2500".
    line(FormatZeroFilled(spectrum.offAxisPosition[row], 3, 1) + "  " +
         FormatZeroFilled(0.1 * spectrum.filterPathMm[row], 2, 4));
  }
  for (int k = 1; k <= kEnergyBins; ++k) {
    // The energy is 0.5 keV times the bin number, so bin 10 stands at 5 keV. The parser ignores
    // this column and takes the bin from the row's position, so no row may be left out, even one
    // with zero fluence.
    line(FormatZeroFilled(0.5 * k, 4, 1) + "  " +
         FormatExponentPattern(spectrum.fluence[0][static_cast<std::size_t>(k)], 3));
  }
  return text;
}

std::string FormatCheckedRunConditions(const std::string& spectrumFileName,
                                       const std::string& resultName, const SetupValues& values,
                                       const SpectrumSet& spectrum) {
  // The rounding can decide the outcome: a beam width of 0.04 cm is above the 0.01 cm minimum, but
  // with one decimal it becomes "000.0" and is refused.
  std::string text = FormatRunConditions(spectrumFileName, resultName, values, spectrum);
  // Read back as the engine reads it, so that what is refused is exactly what the engine would
  // refuse, values rounded to what the file holds.
  CheckRunConditions(ParseRunConditions(text, "joken.dat"), "joken.dat");
  return text;
}

// The text is complete and checked before WriteFileAtomically is called, because its arguments are
// evaluated first. An exception from the checks therefore leaves a file already at the path as it
// was.
void WriteRunConditions(const std::string& spectrumFileName, const std::string& resultName,
                        const SetupValues& values, const SpectrumSet& spectrum,
                        const std::filesystem::path& path) {
  WriteFileAtomically(path,
                      FormatCheckedRunConditions(spectrumFileName, resultName, values, spectrum));
}

}  // namespace kelvane
