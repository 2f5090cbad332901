// The set-up screen's default case, for the benchmarks and the tests that run it: the 120 kV
// body spectrum, F = 60 cm, a 40 x 10 cm beam and a 30 cm phantom, written to a joken.dat the
// way the set-up screen writes it and read back by the engine's reader.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"

namespace kelvane {

// `name` is the result name in the file and names the scratch directory it is written in,
// kelvane-<name>-<process id> under the temporary directory (removed again).
inline RunConditions DefaultCaseConditions(const std::filesystem::path& dataDirectory,
                                           double historyCount, const std::string& name) {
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
  std::filesystem::remove_all(directory);
  return conditions;
}

}  // namespace kelvane
