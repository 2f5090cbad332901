/*
 * Builds run conditions by a round trip through a real file, so that callers get the values as the
 * writer rounds them and the reader parses them.
 */
#include "engine/reference/default_case.h"

#include <unistd.h>

#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"

namespace kelvane::reference {

RunConditions DefaultCaseConditions(const std::filesystem::path& dataDirectory, double historyCount,
                                    const std::string& name) {
  // The process id keeps processes running at once with the same name out of each other's
  // directory.
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("kelvane-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const SpectrumSet spectrum = LoadSpectrumSet(dataDirectory / "spectra" / "s120_body.csv");
  SetupValues values;
  values.focusToCentre = 60.0;
  values.beamWidthRotation = 40.0;
  values.beamWidthAxial = 10.0;
  values.phantomDiameter = 30.0;
  values.historyCount = historyCount;
  WriteRunConditions("s120_body.csv", name, values, spectrum, directory / "joken.dat");
  RunConditions conditions = LoadRunConditions(directory / "joken.dat", "joken.dat");
  // The conditions are already held in a local object here, so the file is no longer needed.
  std::filesystem::remove_all(directory);
  return conditions;
}

}  // namespace kelvane::reference
