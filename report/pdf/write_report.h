// The whole report of a result in one call, for the command kelvane-report and for a front end:
// reads NAME.dose and its side file NAME.unc, computes the indices and writes NAME.csv,
// NAME-profiles.csv, NAME.json and NAME.pdf.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "report/report.h"

namespace kelvane::report {

struct WriteReportOptions {
  ReportSettings settings;
  UncertaintyUse uncertainty = UncertaintyUse::kWhenItMatches;
  std::optional<std::filesystem::path> outputDirectory;  // beside the result when not given
};

// Writes the four files of the report of the result at `resultPath` and returns their paths.
// Every file is made in memory first and each is written atomically, so nothing is half
// written. Throws InputError naming the result (with its line) when it cannot be read, or the
// side file when it belongs to another result (unless options.uncertainty is kNever); RunError
// naming the file that cannot be written; std::invalid_argument for settings the phantom does not
// allow. Needs a QGuiApplication for the PDF (an offscreen one will do).
std::vector<std::filesystem::path> WriteReport(const std::filesystem::path& resultPath,
                                               const WriteReportOptions& options = {});

}  // namespace kelvane::report
