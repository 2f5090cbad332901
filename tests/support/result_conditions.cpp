/*
 * Makes the input that tests of result files start from: run conditions filled from plain values,
 * a two-line spectrum and the text of a joken.dat. The three functions share no state. The first
 * two fill a structure in memory, while the third reads the shipped sample from disk on each call
 * and overwrites its lines by position, so it depends on the layout of that sample and throws when
 * the sample cannot be read.
 */
#include "tests/support/result_conditions.h"

#include <vector>

#include "formats/constants.h"
#include "formats/text/number_format.h"
#include "tests/support/files.h"

namespace kelvane::testing {

RunConditions ResultConditions(std::string_view spectrumFile, std::string_view resultFile,
                               const SetupValues& values) {
  RunConditions conditions;
  conditions.spectrumFile = FortranA(spectrumFile, 30);
  conditions.resultFile = FortranA(resultFile, 30);
  conditions.focusToCentre = static_cast<float>(values.focusToCentre);
  conditions.beamWidthRotation = static_cast<float>(values.beamWidthRotation);
  conditions.beamWidthAxial = static_cast<float>(values.beamWidthAxial);
  conditions.phantomDiameter = static_cast<float>(values.phantomDiameter);
  conditions.historyCount = static_cast<float>(values.historyCount);
  return conditions;
}

SpectrumSet TwoLineFlatSpectrum() {
  SpectrumSet set;
  set.lastDirection = 2;
  for (int i = 0; i <= 2; ++i) {
    set.offAxisPosition[static_cast<std::size_t>(i)] = 20.0 * i;
    set.filterPathMm[static_cast<std::size_t>(i)] = 2.5;
  }
  set.fluence[0][120] = 1.0;
  set.fluence[0][160] = 1.0;
  return set;
}

std::string SampleLayoutJoken(const std::string& name, double F, double rotation, double axial,
                              double diameter, double histories,
                              const std::map<int, double>& spectrum) {
  std::vector<std::string> lines = LinesWithoutCr(ReadFile(DataFile("samples/joken.dat")));
  lines[1] = name + ".dose";
  lines[2] = FormatZeroFilled(F, 3, 1);
  lines[3] = FormatZeroFilled(rotation, 3, 1);
  lines[4] = FormatZeroFilled(axial, 3, 1);
  lines[5] = FormatZeroFilled(diameter, 3, 1);
  lines[6] = FormatExponentPattern(histories, 3);
  // The spectrum is the last kEnergyBins lines, so it is found from the end. Bin n, counted from
  // 1, goes to line first + n - 1 with the energy n x 0.5: bin 120 becomes the 60 keV line.
  const std::size_t first = lines.size() - kEnergyBins;
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    const auto found = spectrum.find(bin);
    lines[first + static_cast<std::size_t>(bin) - 1] =
        FormatZeroFilled(bin * 0.5, 4, 1) + "  " +
        FormatExponentPattern(found == spectrum.end() ? 0.0 : found->second, 3);
  }
  return JoinLines(lines, "\r\n");
}

}  // namespace kelvane::testing
