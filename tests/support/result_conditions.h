// Run conditions as the header of a result file uses them, for tests that write result files.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_set.h"

namespace kelvane::testing {

// The two names as joken.dat holds them (blank padded to 30 bytes) and the five values in single
// precision; no bowtie rows and no spectrum.
RunConditions ResultConditions(std::string_view spectrumFile, std::string_view resultFile,
                               const SetupValues& values);

// joken.dat in the layout of the shipped sample: result NAME.dose, the focus distance F, the two
// beam widths and the diameter (cm), the history count, and a spectrum of the given bins and
// weights (every other bin 0); the sample's flat bowtie. Numbers as the C locale writes them.
// 60 and 80 keV photons of equal fluence through a flat 2.5 mm aluminium filter, directions 0 to
// 2 out to 40 cm off axis.
SpectrumSet TwoLineFlatSpectrum();

std::string SampleLayoutJoken(const std::string& name, double F, double rotation, double axial,
                              double diameter, double histories,
                              const std::map<int, double>& spectrum);

}  // namespace kelvane::testing
