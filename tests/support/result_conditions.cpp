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

namespace {

// printf's "%0WIDTH.1f" and "%.3E", in the C locale whatever the program's.
std::string ZeroPadded(double value, std::size_t width = 5) {
  std::string text = CFixed(value, 1);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}
std::string Exponent(double value) {
  std::string text = CScientific(value, 3);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

}  // namespace

std::string SampleLayoutJoken(const std::string& name, double F, double rotation, double axial,
                              double diameter, double histories,
                              const std::map<int, double>& spectrum) {
  std::vector<std::string> lines = LinesWithoutCr(ReadFile(DataFile("samples/joken.dat")));
  lines[1] = name + ".dose";
  lines[2] = ZeroPadded(F);
  lines[3] = ZeroPadded(rotation);
  lines[4] = ZeroPadded(axial);
  lines[5] = ZeroPadded(diameter);
  lines[6] = Exponent(histories);
  const std::size_t first = lines.size() - kEnergyBins;
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    const auto found = spectrum.find(bin);
    lines[first + static_cast<std::size_t>(bin) - 1] =
        ZeroPadded(bin * 0.5, 6) + "  " + Exponent(found == spectrum.end() ? 0.0 : found->second);
  }
  return JoinLines(lines, "\r\n");
}

}  // namespace kelvane::testing
