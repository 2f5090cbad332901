// The front end's side of joken.dat: the writer of the file, from the set-up screen's values and
// the spectrum set it loaded.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "formats/spectrum/spectrum_set.h"

namespace kelvane {

// The five numbers taken from the set-up screen's boxes.
struct SetupValues {
  double focusToCentre = 0.0;
  double beamWidthRotation = 0.0;
  double beamWidthAxial = 0.0;
  double phantomDiameter = 0.0;
  double historyCount = 0.0;
};

// The text of joken.dat, CR LF line ends, 309 + N lines.
std::string FormatRunConditions(const std::string& spectrumFileName, const std::string& resultName,
                                const SetupValues& values, const SpectrumSet& spectrum);

// The same text, checked as the engine will read and check it (LoadRunConditions and
// CheckRunConditions): throws InputError naming joken.dat and the line of the first value the
// engine would refuse (a focus distance of 1e300, 1e39 histories, an empty result name, ...).
std::string FormatCheckedRunConditions(const std::string& spectrumFileName,
                                       const std::string& resultName, const SetupValues& values,
                                       const SpectrumSet& spectrum);

// Writes the checked text to joken.dat (or `path`) safely: a temporary file in the same
// directory, renamed over the target. Throws InputError for refused values and RunError when the
// file cannot be written; an earlier file is then left whole.
void WriteRunConditions(const std::string& spectrumFileName, const std::string& resultName,
                        const SetupValues& values, const SpectrumSet& spectrum,
                        const std::filesystem::path& path = "joken.dat");

}  // namespace kelvane
