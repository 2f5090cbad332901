/*
 * Turns one result file into its finished report folder: the input is read, analysed and formatted
 * wholly in memory, the PDF last, before WriteReportFiles touches the disk, so an earlier failure
 * writes nothing.
 */
#include "report/pdf/write_report.h"

#include <utility>

#include "report/pdf/report_pdf.h"

namespace kelvane::report {

std::vector<std::filesystem::path> WriteReport(const std::filesystem::path& resultPath,
                                               const WriteReportOptions& options) {
  const Report report = BuildReport(ReadReportInput(resultPath, options.uncertainty),
                                    options.settings, options.protocol);
  ReportFiles files = FormatDataFiles(report);
  files.pdf = RenderReportPdf(report);
  return WriteReportFiles(ReportPathsFor(resultPath, options.outputDirectory), files,
                          options.existing);
}

}  // namespace kelvane::report
