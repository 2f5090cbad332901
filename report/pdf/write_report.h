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
  ProtocolOptions protocol;  // scan series, the scaling to mGy, a wide beam's reference
  UncertaintyUse uncertainty = UncertaintyUse::kWhenItMatches;
  // The report's folder; NAME_report beside the result when not given.
  std::optional<std::filesystem::path> outputDirectory;
  // What becomes of a report that the folder holds already: refused, or replaced as a whole.
  ExistingReport existing = ExistingReport::kRefuse;
};

// Writes the four files (five with scan series: NAME-series.csv) of the report of the result at
// `resultPath` into the report's folder, and returns their paths. Every file is made in memory
// first and they are put in place as a set (WriteReportFiles), so a failure leaves neither a
// half-written file nor a mixed set. Throws InputError naming the result (with its line) when it
// cannot be read, or the side file when it belongs to another result (unless options.uncertainty is
// kNever); RunError naming the file or folder that cannot be written (or the folder that holds a
// report already, unless options.existing is kReplace); std::invalid_argument for settings the
// phantom does not allow. Needs a QGuiApplication for the PDF (an offscreen one will do).
std::vector<std::filesystem::path> WriteReport(const std::filesystem::path& resultPath,
                                               const WriteReportOptions& options = {});

}  // namespace kelvane::report
