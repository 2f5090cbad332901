// Run conditions as the header of a result file uses them, for tests that write result files.
#pragma once

#include <string_view>

#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"

namespace kelvane::testing {

// The two names as joken.dat holds them (blank padded to 30 bytes) and the five values in single
// precision; no bowtie rows and no spectrum.
RunConditions ResultConditions(std::string_view spectrumFile, std::string_view resultFile,
                               const SetupValues& values);

}  // namespace kelvane::testing
