// The dosimetry report of a result file: what it reads (the result and its uncertainty side
// file), what it computes (dose_indices.h) and the data files it writes: the cell table
// NAME.csv, the axial profiles NAME-profiles.csv and the summary NAME.json. The printed report
// NAME.pdf is drawn by report/pdf, which also holds WriteReport, the one call that does it all.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/result/chamber_file.h"
#include "formats/result/uncertainty_file.h"
#include "report/dose_indices.h"
#include "report/protocol.h"
#include "report/run_records.h"

namespace kelvane::report {

// What to do with the uncertainty side file NAME.unc.
enum class UncertaintyUse {
  kWhenItMatches,  // use it; refuse (throw) when it belongs to another result
  kNever,          // write the report without sigma, whatever lies beside the result
};

struct UncertaintyStatus {
  enum class State { kAbsent, kUsed, kNotUsed };
  State state = State::kAbsent;
  std::filesystem::path path;  // NAME.unc
  std::string note;            // why it was not used, for kNotUsed
  std::optional<UncertaintyInfo> info;
};

struct ReportInput {
  std::filesystem::path resultPath;
  std::string resultHash;  // FNV-1a of the result file's bytes
  DoseData data;
  UncertaintyStatus uncertainty;
  // The pencil chambers' readings, NAME.chamber beside the result, when it is there and belongs
  // to the result; else why one that is there is not used.
  std::optional<ChamberRecord> chamber;
  std::string chamberNote;
  // When the run was made, its seeds, spectrum line, bowtie, preset and estimator, from the
  // files that hold them (run_records.h).
  RunRecords records;
};

// Reads the result at `resultPath` and the side file beside it. Throws InputError naming the
// result (with the line) when it cannot be read, and InputError naming the side file when it is
// there but does not belong to the result and `use` is kWhenItMatches.
ReportInput ReadReportInput(const std::filesystem::path& resultPath, UncertaintyUse use);

// The protocol the report quotes beyond the single rotation: scan series, the scaling to mGy
// (K_air per 100 mAs given directly or through the free-in-air CTDI100, and the mAs) and, for a
// wide beam, a result at a reference width for the IEC CTDI100.
struct ProtocolOptions {
  std::vector<ScanSeries> series;
  std::optional<double> ctdiAirPer100mAs;  // mGy
  std::optional<double> kairPer100mAs;     // mGy
  std::optional<double> mAs;
  std::optional<std::filesystem::path> referenceWidthResult;
};

struct Report {
  ReportInput input;
  ReportSettings settings;
  DoseAnalysis analysis;
  ProtocolAnalysis protocol;
  std::chrono::system_clock::time_point madeAt;  // when the report was made (BuildReport's call)
};

// The ratio CTDI100 free in air / K_air of a pencil chamber record, when there is one.
std::optional<double> FreeInAirRatio(const ReportInput& input);

// Throws std::invalid_argument as AnalyseDose and AnalyseProtocol, and for an mAs without an air
// kerma to scale by; InputError as ReadReportInput for the reference width result.
Report BuildReport(ReportInput input, const ReportSettings& settings,
                   const ProtocolOptions& protocol = {});

// The phantom's material as the report names it: the name the side file carries (line 2 of the
// ICRUSoft.dat the run read), or why there is none ("material not named in ICRUSoft.dat", or not
// known without a side file).
std::string PhantomMaterial(const ReportInput& input);

// The version of Kelvane the report is written by.
std::string ReportVersion();

// The first line of NAME.csv, by which a file is known as a cell table of the report.
extern const char* const kCellTableHeader;
extern const char* const kProfileTableHeader;
// The same two tables of a grid along both halves: z signed.
extern const char* const kCellTableHeaderBothHalves;
extern const char* const kProfileTableHeaderBothHalves;
extern const char* const kSeriesTableHeader;

// One row per cell (slice 1..40, within it ring 1..200): slice, |z| from and to (cm), ring, r
// from and to (cm), primary, scattered, total (ratios to the air kerma) and their 1 sigma in per
// cent (empty without a side file). LF line ends.
std::string FormatCellTable(const ReportInput& input);
// One row per slice: |z| from and to (cm), and for the centre, the periphery and the mean of
// the section the band mean of the total, primary and scattered dose and their sigma in per cent.
std::string FormatProfileTable(const Report& report);
// One row per series, slice, band: the series' number (from 1) and kind, z from and to (cm; |z|
// for a folded grid), the band, the dose (ratio to K_air), its sigma in per cent and the dose in
// mGy (empty without the scaling). Only the header without a series.
std::string FormatSeriesTable(const Report& report);
// The run conditions and the run's records, the indices with sigma, the history count, the
// checksums, the version and the date the report was made.
std::string FormatReportJson(const Report& report);

// How the dose, the indices and their uncertainty were computed, as paragraphs of plain text.
std::vector<std::string> MethodParagraphs(const Report& report);
// Those of the protocol: equilibrium, wide beam, absolute dose and each scan series (part of
// MethodParagraphs).
std::vector<std::string> ProtocolParagraphs(const Report& report);

// The folder of a report and its five files: NAME_report beside the result, or `directory` when
// one is given. The folder holds the report and nothing else.
struct ReportPaths {
  std::filesystem::path directory;
  std::filesystem::path cells, profiles, json, pdf, series;
};
ReportPaths ReportPathsFor(const std::filesystem::path& resultPath,
                           const std::optional<std::filesystem::path>& directory = std::nullopt);

// The written files' contents, made before anything is written.
struct ReportFiles {
  std::string cells, profiles, json, pdf, series;
};
ReportFiles FormatDataFiles(const Report& report);  // every file but the PDF

// What to do when the report's folder holds a report already.
enum class ExistingReport {
  kRefuse,   // throw RunError naming the folder (kelvane-report without --force)
  kReplace,  // replace the whole folder: nothing of the earlier report is left in it
};

// Writes the five files as a set, and returns their paths: they are written into a fresh
// temporary folder beside paths.directory, which is then renamed into place (exchanged with an
// earlier report's folder, which goes). Throws RunError naming the folder or file, and leaves no
// temporary folder and the earlier report as it was, when a file cannot be written, when the
// folder's parent does not exist, when something that is not a folder stands in its place, when
// it holds a report and `existing` is kRefuse, or when it holds anything but a report's files
// (CSV tables of the report, JSON and PDF files), which is never replaced. An empty folder is
// taken as no report.
std::vector<std::filesystem::path> WriteReportFiles(const ReportPaths& paths,
                                                    const ReportFiles& files,
                                                    ExistingReport existing);

}  // namespace kelvane::report
