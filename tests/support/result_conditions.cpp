/*
 * Fills a RunConditions from two file names and a SetupValues: the names pass through FortranA
 * with width 30, the five numbers are narrowed to float, and every other field keeps the value a
 * new RunConditions has.
 */
#include "tests/support/result_conditions.h"

#include "formats/text/number_format.h"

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

}  // namespace kelvane::testing
