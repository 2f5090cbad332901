// The set-up screen's default case, for the benchmarks, the batch tools and the tests that run
// it: the 120 kV body spectrum, F = 60 cm, a 40 x 10 cm beam and a 30 cm phantom, written to a
// joken.dat the way the set-up screen writes it and read back by the engine's reader.
#pragma once

#include <filesystem>
#include <string>

#include "formats/run_conditions/run_conditions.h"

namespace kelvane::reference {

// The conditions of `historyCount` histories from `dataDirectory`/spectra/s120_body.csv. `name`
// is the result name in the file and names the scratch directory it is written in,
// kelvane-<name>-<process id> under the temporary directory (removed again).
RunConditions DefaultCaseConditions(const std::filesystem::path& dataDirectory, double historyCount,
                                    const std::string& name);

}  // namespace kelvane::reference
