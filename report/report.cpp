/*
 * Reads a result with the files beside it, builds the report from it and writes the report as one
 * folder. ReadReportInput gathers the dose, sigmas and records, BuildReport adds the analysis and
 * the protocol, and the Format functions then turn the finished Report into text without changing
 * it. WriteReportFiles fills a temporary folder beside the target and renames it into place, so
 * that a failed write leaves no half-made report. Missing values are carried as empty optionals
 * and come out as null in the JSON summary and as empty fields in the CSV tables.
 */
#include "report/report.h"

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "formats/result/hdf5_result.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"

namespace kelvane::report {

namespace {

// Indexed by Region, so the order must follow that enum. Index 2 is the weighted value here but
// the mean in kBandKeys, whose index is a band.
constexpr const char* kRegionKeys[kRegions] = {"centre", "periphery", "weighted", "mean"};
constexpr const char* kBandKeys[3] = {"centre", "periphery", "mean"};

// `value` with `digits` significant digits ("%.*g" in the C locale).
std::string Number(double value, int digits = 6) {
  return CGeneral(value, digits);
}

// The value of a JSON number rounded to 7 significant digits, so that the file shows the
// digits that mean something (the result holds 4).
double Rounded(double value) {
  // Rounds by way of decimal text: 0.123456789 is written as 0.1234568 and read back, so the JSON
  // writer has only those digits to print.
  double rounded = value;  // a value that is not finite stays as it is
  ParseCNumber(Number(value, 7), rounded);
  return rounded;
}

nlohmann::json EstimateJson(const Estimate& estimate) {
  nlohmann::json json;
  json["value"] = Rounded(estimate.value);
  json["sigma"] = estimate.sigma ? nlohmann::json(Rounded(*estimate.sigma)) : nlohmann::json();
  const std::optional<double> percent = estimate.SigmaPercent();
  json["sigma_percent"] = percent ? nlohmann::json(Rounded(*percent)) : nlohmann::json();
  return json;
}

nlohmann::json RegionsJson(const std::array<Estimate, kRegions>& estimates) {
  nlohmann::json json = nlohmann::json::object();
  for (int region = 0; region < kRegions; ++region) {
    json[kRegionKeys[region]] = EstimateJson(estimates[region]);
  }
  return json;
}

// An estimate of a dose (a ratio to K_air, times `unit` for DLP's cm) with, when the report
// scales to mGy, its value and sigma in mGy under `key`.
nlohmann::json DoseJson(const Estimate& estimate, const std::optional<AbsoluteDose>& absolute,
                        const char* key = "mgy") {
  nlohmann::json json = EstimateJson(estimate);
  if (absolute) {
    // The factor applies to value and sigma alike, so the sigma_percent written above holds for
    // the mGy figures too. Without a scaling the key is left out, not set to null.
    const Estimate mgy = Scaled(estimate, absolute->MilliGrayPerUnit());
    json[key] = {{"value", Rounded(mgy.value)},
                 {"sigma", mgy.sigma ? nlohmann::json(Rounded(*mgy.sigma)) : nlohmann::json()}};
  }
  return json;
}

nlohmann::json DoseRegionsJson(const std::array<Estimate, kRegions>& estimates,
                               const std::optional<AbsoluteDose>& absolute) {
  nlohmann::json json = nlohmann::json::object();
  for (int region = 0; region < kRegions; ++region) {
    json[kRegionKeys[region]] = DoseJson(estimates[region], absolute);
  }
  return json;
}

nlohmann::json OptionalMm(const std::optional<double>& value) {
  return value ? nlohmann::json(Rounded(*value)) : nlohmann::json();
}

// The seeds of a side file's "seeds" line (blank separated) as a list of numbers.
nlohmann::json SeedList(const std::string& seeds) {
  nlohmann::json list = nlohmann::json::array();
  std::size_t at = 0;
  while (at < seeds.size()) {
    // The last seed has no blank after it, so find returns npos and min brings the end back to the
    // size. A double blank gives end == at and adds nothing.
    const std::size_t end = std::min(seeds.find(' ', at), seeds.size());
    if (end > at) {
      long long seed = 0;
      const auto [ptr, ec] = std::from_chars(seeds.data() + at, seeds.data() + end, seed);
      // A token counts as a number only when it is used up to its end: "12 7x" gives the number 12
      // and the string "7x". A seed too large for long long also stays a string, so no digits are
      // lost.
      if (ec == std::errc() && ptr == seeds.data() + end) {
        list.push_back(seed);
      } else {
        list.push_back(seeds.substr(at, end - at));
      }
    }
    at = end + 1;
  }
  return list;
}

// The spectrum name of the header without the blanks that pad it to 30 characters.
std::string SpectrumName(const ResultHeader& header) {
  std::string name = header.spectrumName;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
  return name;
}

// The first bytes of the file at `path`, up to `count`.
std::string FirstBytes(const std::filesystem::path& path, std::size_t count) {
  std::string first;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    first.resize(count);
    // The second resize cuts the buffer to what was really read. A file that cannot be opened
    // gives an empty string, which matches none of the table headers in CheckReportFolder.
    first.resize(std::fread(first.data(), 1, count, file));
    std::fclose(file);
  }
  return first;
}

// A fresh folder "." NAME ".tmp-XXXXXX" beside `besides`, removed with all it holds when the
// object goes: on a failure, the files written so far; after an exchange, the earlier report.
class TemporaryFolder {
 public:
  // The folder is made beside its target so that a later rename normally stays within one file
  // system, where it moves the folder without copying. mkdtemp overwrites the X characters in
  // place, hence the string that can be changed.
  explicit TemporaryFolder(const std::filesystem::path& besides) {
    std::string pattern =
        (besides.parent_path() / ("." + besides.filename().string() + ".tmp-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw RunError(besides.parent_path().string() +
                     ": cannot make a temporary folder for the report (" + std::strerror(errno) +
                     "); nothing was written");
    }
    path_ = pattern;
  }
  // A destructor must not throw, so errors are dropped through the error_code form. Once the
  // folder has been renamed into place nothing is left under this name and the removal finds
  // nothing to do.
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether `directory` may be replaced as a report's folder: everything in it is a regular file
// of a report (a CSV table that starts with one of the report's headers, a JSON or PDF file).
// Throws RunError naming what else it holds.
void CheckReportFolder(const std::filesystem::path& directory) {
  // One foreign entry is enough to refuse the whole folder, because a replacement removes
  // everything in it. Subfolders count as foreign too.
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(directory)) {
    const std::filesystem::path& path = entry.path();
    const std::string extension = path.extension().string();
    // is_regular_file follows symbolic links, so links are ruled out separately. JSON and PDF
    // files pass on their extension alone; only tables are looked into.
    bool reportFile = entry.is_regular_file() && !entry.is_symlink() &&
                      (extension == ".json" || extension == ".pdf" || extension == ".csv");
    if (reportFile && extension == ".csv") {
      // 512 bytes are more than the longest header with its line end.
      const std::string first = FirstBytes(path, 512);
      reportFile = false;
      for (const std::string header : {kCellTableHeader, kProfileTableHeader, kSeriesTableHeader,
                                       kCellTableHeaderBothHalves, kProfileTableHeaderBothHalves}) {
        // The line end is part of the comparison, so a longer first line that merely begins like a
        // header does not pass.
        reportFile = reportFile || first.compare(0, header.size() + 1, header + "\n") == 0;
      }
    }
    if (!reportFile) {
      throw RunError(path.string() + ": is not a file of a report (a table of the report, its " +
                     "JSON summary or its PDF); the folder " + directory.string() +
                     " is not replaced: choose another folder with --output-dir, or move that " +
                     "file");
    }
  }
}

// Puts the folder `from` in the place of `to`: renamed there when `to` is absent or empty, or
// exchanged with the earlier folder `to`, which is then left at `from`. Throws RunError.
void RenameIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                     bool exchange) {
  // The exchange is one atomic step on Linux, so no moment passes without a report at the target;
  // the earlier folder ends up under the temporary name.
  if (exchange) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return;
    const int failure = errno;
    // EINVAL and ENOSYS mean that the file system or the kernel has no exchange, and only these go
    // on to the separate renames below; another failure ends here with the earlier folder
    // untouched. errno is copied first because later calls may change it.
    if (failure != EINVAL && failure != ENOSYS) {
      throw RunError(to.string() + ": the earlier report cannot be replaced (" +
                     std::strerror(failure) + "); it is left as it was");
    }
    // A file system without an atomic exchange: the earlier folder goes aside, the new one
    // takes its place, and the earlier one comes back when that fails.
    const TemporaryFolder aside(to);
    // rename puts a folder over another only when that one is empty, which the fresh aside folder
    // is.
    if (::rename(to.c_str(), aside.path().c_str()) != 0) {
      throw RunError(to.string() + ": the earlier report cannot be moved aside (" +
                     std::strerror(errno) + "); it is left as it was");
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      // Kept before the earlier report is renamed back, as that call may set errno itself.
      const int error = errno;
      ::rename(aside.path().c_str(), to.c_str());
      throw RunError(to.string() + ": the report cannot be put in place (" + std::strerror(error) +
                     "); the earlier report is left as it was");
    }
    // The earlier report takes the name of the new one's temporary folder, so it is removed with
    // the caller's TemporaryFolder, just as after an exchange; if that rename fails it is removed
    // here.
    if (::rename(aside.path().c_str(), from.c_str()) != 0) {
      std::error_code ignored;
      std::filesystem::remove_all(aside.path(), ignored);
    }
    return;
  }
  // Here the target is absent or an empty folder, which rename replaces. Should files have
  // appeared in it since the check, rename fails instead of overwriting them.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw RunError(to.string() + ": the report cannot be put in place (" + std::strerror(errno) +
                   "); nothing was written");
  }
}

}  // namespace

// |z| in cm (the slices fold both halves of the phantom), r in cm, doses as ratios to the
// free-in-air air kerma at the rotation centre, sigma in per cent of the value.
const char* const kCellTableHeader =
    "slice,z_abs_from_cm,z_abs_to_cm,ring,r_from_cm,r_to_cm,"
    "primary_dose_per_kair,scattered_dose_per_kair,total_dose_per_kair,"
    "primary_sigma_pct,scattered_sigma_pct,total_sigma_pct";

// One row per slice, band and component.
const char* const kProfileTableHeader =
    "slice,z_abs_from_cm,z_abs_to_cm,band,component,dose_per_kair,sigma_pct";

// The same tables of a grid whose slices run along both halves: z signed, from -L/2.
const char* const kCellTableHeaderBothHalves =
    "slice,z_from_cm,z_to_cm,ring,r_from_cm,r_to_cm,"
    "primary_dose_per_kair,scattered_dose_per_kair,total_dose_per_kair,"
    "primary_sigma_pct,scattered_sigma_pct,total_sigma_pct";
// CheckReportFolder knows the tables of a report by these header lines, so a changed header makes
// it refuse folders written with the old one. The column order must also match the loops of the
// functions that write the rows.
const char* const kProfileTableHeaderBothHalves =
    "slice,z_from_cm,z_to_cm,band,component,dose_per_kair,sigma_pct";

const char* const kSeriesTableHeader =
    "series,kind,slice,z_from_cm,z_to_cm,band,dose_per_kair,sigma_pct,dose_mgy";

// A side file that was read settles the answer, even if only to say that the material has no name.
// Without one the text tells a side file left unread on request from one that is absent;
// FormatReportJson gives it as the reason for its null.
std::string PhantomMaterial(const ReportInput& input) {
  const std::optional<UncertaintyInfo>& info = input.uncertainty.info;
  if (info) return info->material.empty() ? "material not named in ICRUSoft.dat" : info->material;
  const std::string side = input.uncertainty.path.filename().string();
  return input.uncertainty.state == UncertaintyStatus::State::kNotUsed
             ? "material not known: " + side + " was not read"
             : "material not known: no side file " + side;
}

std::string ReportVersion() {
  return KELVANE_VERSION;
}

ReportInput ReadReportInput(const std::filesystem::path& resultPath, UncertaintyUse use) {
  const std::string label = resultPath.string();
  const bool hdf5 = IsHdf5File(resultPath);
  // The third argument asks for the sigmas unless the caller wants none, so a side file that does
  // not match cannot stop a run with kNever.
  LoadedResult result = ReadResult(resultPath, label, use != UncertaintyUse::kNever);

  ReportInput input;
  input.resultPath = resultPath;
  input.resultHash = result.hash;
  input.data.header = result.header;
  input.data.dose = std::move(result.dose);
  input.data.phantomLengthCm = result.phantomLength;
  // An HDF5 result holds its own sigmas; a result file's are in the side file beside it.
  input.uncertainty.path = hdf5 ? resultPath : UncertaintyPathFor(resultPath);
  // The pencil chambers' record names the result file it belongs to by the hash of its bytes.
  const std::filesystem::path chamberPath = ChamberPathFor(resultPath);
  // The error_code form makes a path that cannot be checked count as absent. An HDF5 result has no
  // chamber file looked up for it.
  if (std::error_code error; !hdf5 && std::filesystem::exists(chamberPath, error)) {
    // A chamber record is an extra: one that cannot be read or has another result's hash only
    // leaves a note, and the report goes on. A problem with the sigmas, by contrast, stops it
    // further down.
    try {
      ChamberRecord chamber = ReadChamberFile(chamberPath, chamberPath.string());
      if (chamber.doseHash == input.resultHash) {
        input.chamber = std::move(chamber);
      } else {
        input.chamberNote = chamberPath.filename().string() +
                            " belongs to another result (its dose fnv1a64 " + chamber.doseHash +
                            ", this result's " + input.resultHash + "): not used";
      }
    } catch (const InputError& error) {
      input.chamberNote = std::string(error.what()) + ": not used";
    }
  }

  if (use == UncertaintyUse::kNever) {
    std::error_code error;
    if (hdf5 || std::filesystem::exists(input.uncertainty.path, error)) {
      input.uncertainty.state = UncertaintyStatus::State::kNotUsed;
      input.uncertainty.note = "the side file was not read, as asked (--without-uncertainty)";
    }
    input.records = ReadRunRecords(resultPath, input.resultHash, input.data.dose, std::nullopt,
                                   SpectrumName(input.data.header),
                                   input.data.header.phantomDiameter, input.data.phantomLengthCm);
    return input;
  }
  // Reached only when sigmas were asked for: sigmas that are there but cannot be used end the
  // report instead of being dropped without a word.
  if (!result.uncertaintyProblem.empty()) {
    throw InputError(input.uncertainty.path.string(), 0,
                     result.uncertaintyProblem +
                         "; no report is written (--without-uncertainty writes one without "
                         "sigma)");
  }
  if (result.sigmaPercent) {
    input.uncertainty.state = UncertaintyStatus::State::kUsed;
    // info has to be set before the reference sigma is read out of it two lines down, and it is
    // taken as present whenever the sigmas are.
    input.uncertainty.info = std::move(result.uncertainty);
    input.data.sigmaPercent = std::move(*result.sigmaPercent);
    input.data.referenceSigmaPercent = input.uncertainty.info->referenceSigmaPercent;
  }
  input.records = ReadRunRecords(resultPath, input.resultHash, input.data.dose,
                                 input.uncertainty.info, SpectrumName(input.data.header),
                                 input.data.header.phantomDiameter, input.data.phantomLengthCm);
  return input;
}

// CTDI100 free in air over K_air is the reading times length over beam width: 0.098 x 10 cm / 1 cm
// = 0.98. A beam width that is not above zero gives no ratio, and the functions that take it then
// fall back on 1.
std::optional<double> FreeInAirRatio(const ReportInput& input) {
  if (!input.chamber) return std::nullopt;
  const ChamberRecord& chamber = *input.chamber;
  if (!(chamber.beamWidthCm > 0)) return std::nullopt;
  return chamber.freeInAir.value * chamber.lengthCm / chamber.beamWidthCm;
}

Report BuildReport(ReportInput input, const ReportSettings& settings,
                   const ProtocolOptions& protocol) {
  // The integrals over the lengths the phantom's tally holds: a short phantom has no 400 mm one.
  ReportSettings held = settings;
  const double most = TallyLengthMm(input.data.dose.Grid());
  // A length beyond the tally is dropped unless it was asked for, which askedLengthsMm records: on
  // a 150 mm tally a 400 that nobody asked for goes, an asked 400 stays. The comparison is exact,
  // so both lists must hold the same numbers.
  std::erase_if(held.lengthsMm, [&](double length) {
    return length > most &&
           std::find(settings.askedLengthsMm.begin(), settings.askedLengthsMm.end(), length) ==
               settings.askedLengthsMm.end();
  });
  Report report{std::move(input), held, {}, {}, std::chrono::system_clock::now()};
  report.analysis = AnalyseDose(report.input.data, report.settings);
  ProtocolSettings chosen;
  chosen.series = protocol.series;
  // K_air is given per 100 mAs, so the default of 100 makes the factor 1.
  const double mAs = protocol.mAs.value_or(100);
  if (protocol.kairPer100mAs) {
    chosen.absolute = AbsoluteFromKair(*protocol.kairPer100mAs, mAs);
  } else if (protocol.ctdiAirPer100mAs) {
    chosen.absolute =
        AbsoluteFromCtdiAir(*protocol.ctdiAirPer100mAs, mAs, FreeInAirRatio(report.input));
  } else if (protocol.mAs) {
    // A tube load alone scales nothing, so it is refused rather than ignored.
    throw std::invalid_argument("a tube load of " + Number(*protocol.mAs) +
                                " mAs without an air kerma to scale by: expected --ctdi-air or "
                                "--kair with it");
  }
  std::optional<WideBeamResult> wideBeam;
  if (protocol.referenceWidthResult) {
    // The reference's own sigmas are used when its side file matches, whatever was chosen for the
    // main result, and a side file with a problem stops the report.
    const ReportInput reference =
        ReadReportInput(*protocol.referenceWidthResult, UncertaintyUse::kWhenItMatches);
    wideBeam = WideBeamCtdi(report.input.data, reference.data, settings,
                            protocol.referenceWidthResult->string(), FreeInAirRatio(reference));
  }
  report.protocol = AnalyseProtocol(report.input.data, report.analysis, settings, chosen, wideBeam);
  return report;
}

namespace {

// Appends the fields to `text`, each after a comma but the first.
void AppendFields(std::string& text, std::initializer_list<std::string> fields) {
  // Nothing is quoted, so a field must hold neither comma nor line end; the callers pass numbers
  // and fixed words. A later call on the same row has to add its own comma first.
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) text += ',';
    text += field;
    first = false;
  }
}

}  // namespace

namespace {

// The decimals that write every edge of cells `width` cm wide exactly: 1 for the result file's
// 0.1 cm rings and 0.5 cm slices, more for finer ones (at most 4).
int EdgeDecimals(double width) {
  // Each round moves the decimal point one place on until the width is a whole number: 0.25 gives
  // 2.5, then 25, so 2 decimals. The relative tolerance accepts a product that misses the whole
  // number by no more than rounding.
  int decimals = 1;
  double scaled = width * 10;
  while (decimals < 4 && std::fabs(scaled - std::round(scaled)) > 1e-9 * std::fabs(scaled)) {
    ++decimals;
    scaled *= 10;
  }
  return decimals;
}

}  // namespace

std::string FormatCellTable(const ReportInput& input) {
  const DoseData& data = input.data;
  const DoseGrid& grid = data.dose.Grid();
  // Only the rings that reach into the phantom: those beyond its surface hold no dose.
  const double radius = 0.5 * data.header.phantomDiameter;
  std::string text =
      std::string(grid.Folded() ? kCellTableHeader : kCellTableHeaderBothHalves) + "\n";
  text.reserve(grid.Cells() * 100);
  const int zDecimals = EdgeDecimals(grid.SliceWidth());
  const int rDecimals = EdgeDecimals(grid.RingWidth());
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    std::string sliceColumns;
    AppendFields(sliceColumns, {std::to_string(slice), CFixed(grid.SliceEdge(slice - 1), zDecimals),
                                CFixed(grid.SliceEdge(slice), zDecimals)});
    // The test uses the inner edge, so a ring that the surface cuts through is still written: with
    // a radius of 8.05 cm the ring from 8.0 to 8.1 stays and the next one is dropped.
    for (int ring = 1; ring <= grid.Rings() && grid.RingEdge(ring - 1) < radius; ++ring) {
      text += sliceColumns;
      text += ',';
      AppendFields(text,
                   {std::to_string(ring), CFixed(grid.RingEdge(ring - 1), rDecimals),
                    CFixed(grid.RingEdge(ring), rDecimals), Number(data.dose.At(1, slice, ring)),
                    Number(data.dose.At(2, slice, ring)), Number(data.dose.At(0, slice, ring))});
      // A sigma only where there is a dose to be uncertain about.
      for (const int component : {1, 2, 0}) {
        // Component 0 is the total, and 1, 2, 0 is the header's order of primary, scattered,
        // total. The comma comes before the test so that an empty sigma keeps its column.
        text += ',';
        if (data.sigmaPercent && data.dose.At(component, slice, ring) != 0.0) {
          text += Number(data.sigmaPercent->At(component, slice, ring));
        }
      }
      text += '\n';
    }
  }
  return text;
}

std::string FormatProfileTable(const Report& report) {
  static constexpr const char* kComponents[3] = {"total", "primary", "scattered"};
  const DoseGrid& grid = report.input.data.dose.Grid();
  const int zDecimals = EdgeDecimals(grid.SliceWidth());
  std::string text =
      std::string(grid.Folded() ? kProfileTableHeader : kProfileTableHeaderBothHalves) + "\n";
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    std::string sliceColumns;
    AppendFields(sliceColumns, {std::to_string(slice), CFixed(grid.SliceEdge(slice - 1), zDecimals),
                                CFixed(grid.SliceEdge(slice), zDecimals)});
    for (std::size_t band = 0; band < report.analysis.profiles.size(); ++band) {
      const AxialProfile& profile = report.analysis.profiles[band];
      // The component number indexes both the stored profiles and kComponents, so the order here
      // is total, primary, scattered, unlike in the cell table.
      for (const int component : {0, 1, 2}) {
        const Estimate& estimate = profile.bySlice[component][slice - 1];
        text += sliceColumns;
        text += ',';
        AppendFields(text, {kBandKeys[band], kComponents[component], Number(estimate.value)});
        text += ',';
        const std::optional<double> sigma = estimate.SigmaPercent();
        if (sigma) text += Number(*sigma);
        text += '\n';
      }
    }
  }
  return text;
}

namespace {

// The pencil chambers' indices of NAME.chamber: CTDI100 = (1/T) x the air kerma integrated over
// the chamber's length, over the dose's reference, so reading x length / T.
nlohmann::json ChamberJson(const ReportInput& input) {
  if (!input.chamber) return nullptr;
  const ChamberRecord& chamber = *input.chamber;
  // With a 10 cm chamber and a 2 cm beam the factor is 5, and a reading of 0.12 becomes a CTDI100
  // of 0.6.
  const double scale = chamber.lengthCm / chamber.beamWidthCm;
  const auto estimate = [](const ChamberEstimate& reading, double factor) {
    const double value = reading.value * factor;
    // The record holds sigma in per cent, which the factor does not change; the absolute one
    // follows from the scaled value: 0.6 at 2 % is 0.012.
    return nlohmann::json{{"value", Rounded(value)},
                          {"sigma", Rounded(value * reading.sigmaPercent / 100.0)},
                          {"sigma_percent", Rounded(reading.sigmaPercent)}};
  };
  const auto places = [&](const auto& table, std::size_t component, double factor, bool weighted) {
    nlohmann::json json = nlohmann::json::object();
    json["centre"] = estimate(table[kChamberCentre][component], factor);
    json["periphery"] = estimate(table[kChamberPeriphery][component], factor);
    // The weighted entry is read from the total whatever component was asked for, so it is left
    // out for the primary and scattered tables.
    if (weighted) json["weighted"] = estimate(table[kChamberWeighted][kChamberTotal], factor);
    return json;
  };
  nlohmann::json json;
  json["file"] = ChamberPathFor(input.resultPath).filename().string();
  json["quantity"] =
      "air kerma in a 100 mm pencil chamber: CTDI100 = (1/T) x its integral over the chamber's "
      "length, as a ratio to the free-in-air air kerma at the rotation centre; weighted = CTDIw = "
      "1/3 centre + 2/3 periphery; to_free_in_air: over CTDI100 free in air";
  json["length_mm"] = Rounded(chamber.lengthCm * 10.0);
  json["beam_width_mm"] = Rounded(chamber.beamWidthCm * 10.0);
  json["centre_r_mm"] = {Rounded(chamber.centreRadiiCm[0] * 10.0),
                         Rounded(chamber.centreRadiiCm[1] * 10.0)};
  json["periphery_r_mm"] = {Rounded(chamber.peripheryRadiiCm[0] * 10.0),
                            Rounded(chamber.peripheryRadiiCm[1] * 10.0)};
  json["histories"] = chamber.histories;
  json["ctdi100_free_in_air"] = estimate(chamber.freeInAir, scale);
  json["ctdi100"] = places(chamber.reading, kChamberTotal, scale, true);
  json["ctdi100_primary"] = places(chamber.reading, kChamberPrimary, scale, false);
  json["ctdi100_scattered"] = places(chamber.reading, kChamberScattered, scale, false);
  // Both sides of this ratio would carry the same length / T, so it takes a factor of 1.
  json["ctdi100_to_free_in_air"] = places(chamber.toFreeInAir, kChamberTotal, 1.0, true);
  return json;
}

}  // namespace

namespace {

// The same sentence serves the JSON summary and the method notes. The captured fraction is the
// weighted one, in per cent with 3 digits: 0.7312 reads 73.1 %.
std::string WideBeamWarning(const Report& report) {
  const double widthMm = report.input.data.header.beamWidthAxial * 10;
  return "the beam is " + Number(widthMm) + " mm wide, beyond the " + Number(kWideBeamMm) +
         " mm up to which CTDI100 is defined: the 100 mm integral holds only " +
         Number(100 * report.protocol.ctdi100CapturedFraction[kWeighted].value, 3) +
         " % of the weighted integral over the phantom's length; give a result at a reference "
         "width (--reference-width-result) for CTDI100 by the IEC 60601-2-44 method";
}

nlohmann::json ProtocolJson(const Report& report) {
  const ProtocolAnalysis& protocol = report.protocol;
  const std::optional<AbsoluteDose>& absolute = protocol.absolute;
  nlohmann::json json;
  if (absolute) {
    json["absolute"] = {{"kair_mgy_per_100mas", Rounded(absolute->kairPer100mAs)},
                        {"mas", Rounded(absolute->mAs)},
                        {"mgy_per_kair_ratio", Rounded(absolute->MilliGrayPerUnit())},
                        {"source", absolute->source}};
  } else {
    json["absolute"] = nullptr;
  }
  nlohmann::json wide;
  wide["beam_width_mm"] = Rounded(report.input.data.header.beamWidthAxial * 10);
  // The flag is set only for a wide beam without a reference width result, so this warning and the
  // method's block below do not occur together.
  wide["warning"] = protocol.wideBeamWarning ? nlohmann::json(WideBeamWarning(report)) : nullptr;
  if (protocol.wideBeam) {
    const WideBeamResult& iec = *protocol.wideBeam;
    wide["iec_60601_2_44"] = {{"reference_file", iec.referenceFile},
                              {"reference_width_mm", Rounded(iec.referenceWidthCm * 10)},
                              {"free_in_air_ratio", Rounded(iec.freeInAirRatio)},
                              {"free_in_air_note", iec.freeInAirNote},
                              {"ctdi100", DoseRegionsJson(iec.ctdi100, absolute)}};
  } else {
    wide["iec_60601_2_44"] = nullptr;
  }
  json["wide_beam"] = wide;
  // The CTDI100 that CTDIvol was computed from: by the method for a wide beam with a reference,
  // else the plain one also found under indices.
  json["ctdi100_used"] = DoseRegionsJson(protocol.ctdi100, absolute);

  const EquilibriumResult& eq = protocol.equilibrium;
  nlohmann::json equilibrium;
  equilibrium["reached"] = eq.reached;
  equilibrium["method"] = eq.method;
  equilibrium["plateau_length_mm"] = Rounded(eq.plateauLengthMm);
  nlohmann::json increase = nlohmann::json::object();
  for (int region = 0; region < kRegions; ++region) {
    // Written whether or not the plateau was reached, so a reader can see by how much it was
    // missed; all zero when the phantom was too short for the test.
    increase[kRegionKeys[region]] = Rounded(eq.increasePercent[region]);
  }
  equilibrium["rise_over_last_100mm_percent"] = increase;
  const std::vector<double>& lengthsMm = report.settings.lengthsMm;
  // With the plateau reached, h is relative to D_eq. Otherwise there is no D_eq, and the ratios of
  // the plain indices go out under the key h400, so that the two cannot be mistaken for each
  // other.
  if (eq.reached) {
    equilibrium["d_eq_pitch_1"] = DoseRegionsJson(eq.deq, absolute);
    nlohmann::json h = nlohmann::json::array();
    for (std::size_t i = 0; i < eq.h.size(); ++i) {
      h.push_back({{"length_mm", lengthsMm[i]}, {"h", RegionsJson(eq.h[i])}});
    }
    equilibrium["h"] = h;
    nlohmann::json leq = nlohmann::json::object();
    for (int region = 0; region < kRegions; ++region) {
      leq[kRegionKeys[region]] = OptionalMm(eq.leqMm[region]);
    }
    equilibrium["l_eq_mm"] = leq;
  } else {
    equilibrium["d_eq_pitch_1"] = nullptr;
    nlohmann::json h400 = nlohmann::json::array();
    for (const LengthIndices& row : report.analysis.indices.lengths) {
      h400.push_back({{"length_mm", row.lengthMm}, {"h400", RegionsJson(row.equilibrium)}});
    }
    equilibrium["h400"] = h400;
  }
  json["equilibrium"] = equilibrium;
  return json;
}

nlohmann::json SeriesJson(const Report& report) {
  const ProtocolAnalysis& protocol = report.protocol;
  const std::optional<AbsoluteDose>& absolute = protocol.absolute;
  nlohmann::json list = nlohmann::json::array();
  for (const SeriesResult& result : protocol.series) {
    const ScanSeries& series = result.series;
    nlohmann::json json;
    json["kind"] = series.kind == ScanSeries::Kind::kHelical ? "helical" : "axial";
    json["description"] = series.Describe();
    json["pitch"] = Rounded(result.pitch);
    json["table_travel_per_rotation_mm"] = Rounded(result.travelCm * 10);
    json["scan_length_mm"] = Rounded(result.scanLengthCm * 10);
    if (series.kind == ScanSeries::Kind::kAxial) json["rotations"] = series.rotations;
    json["method"] =
        "superposition of the single rotation's f(z), shifted by the table's travel (summed for "
        "an axial series, integrated over the travel and divided by the travel per rotation for "
        "a helical scan); the tally is averaged over the rotation's angle, so this is exact for "
        "it";
    json["ctdivol"] = DoseRegionsJson(result.ctdivol, absolute);
    nlohmann::json dlp = EstimateJson(result.dlp);
    // The ratio is multiplied by the scan length in cm, so DLP carries a unit and its scaled form
    // gets the key mgy_cm instead of mgy.
    dlp["unit"] = "ratio to K_air x cm";
    if (absolute) {
      const Estimate mgy = Scaled(result.dlp, absolute->MilliGrayPerUnit());
      dlp["mgy_cm"] = {{"value", Rounded(mgy.value)},
                       {"sigma", mgy.sigma ? nlohmann::json(Rounded(*mgy.sigma)) : nullptr}};
    }
    json["dlp"] = dlp;
    json["dose_at_middle"] = DoseRegionsJson(result.middle, absolute);
    nlohmann::json byLength = nlohmann::json::array();
    for (std::size_t i = 0; i < result.middleByLength.size(); ++i) {
      byLength.push_back({{"length_mm", report.settings.lengthsMm[i]},
                          {"d_l_0", DoseRegionsJson(result.middleByLength[i], absolute)}});
    }
    json["d_l_0_by_length"] = byLength;
    list.push_back(json);
  }
  return list;
}

}  // namespace

// Without scan series this gives the header alone; FormatDataFiles does not call it then, and its
// empty text keeps the file from being written.
std::string FormatSeriesTable(const Report& report) {
  std::string text = std::string(kSeriesTableHeader) + "\n";
  const DoseGrid& grid = report.input.data.Grid();
  const std::optional<AbsoluteDose>& absolute = report.protocol.absolute;
  for (std::size_t index = 0; index < report.protocol.series.size(); ++index) {
    const SeriesResult& result = report.protocol.series[index];
    const char* kind = result.series.kind == ScanSeries::Kind::kHelical ? "helical" : "axial";
    for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
      for (int band = 0; band < 3; ++band) {
        const Estimate& estimate = result.profile[band][slice - 1];
        AppendFields(text, {std::to_string(index + 1), kind, std::to_string(slice),
                            Number(grid.SliceEdge(slice - 1)), Number(grid.SliceEdge(slice)),
                            kBandKeys[band], Number(estimate.value)});
        text += ',';
        const std::optional<double> sigma = estimate.SigmaPercent();
        if (sigma) text += Number(*sigma);
        text += ',';
        // Only the value is scaled: the per cent sigma before it holds for the mGy column as well.
        if (absolute) text += Number(estimate.value * absolute->MilliGrayPerUnit());
        text += '\n';
      }
    }
  }
  return text;
}

// nlohmann::json sorts the keys of an object, so the order of the assignments does not decide the
// order in the file.
std::string FormatReportJson(const Report& report) {
  const ReportInput& input = report.input;
  const ResultHeader& header = input.data.header;
  nlohmann::json json;
  json["generator"] = {{"program", "kelvane-report"},
                       {"version", ReportVersion()},
                       {"report_date", UtcDateText(report.madeAt)}};
  json["result"] = {{"file", input.resultPath.filename().string()}, {"fnv1a64", input.resultHash}};
  nlohmann::json run;
  run["spectrum_file"] = SpectrumName(header);
  run["focus_to_centre_cm"] = header.focusToCentre;
  run["beam_width_rotation_cm"] = header.beamWidthRotation;
  run["beam_width_axial_cm"] = header.beamWidthAxial;
  run["phantom_diameter_cm"] = header.phantomDiameter;
  run["phantom_length_cm"] = input.data.phantomLengthCm;
  const std::optional<UncertaintyInfo>& info = input.uncertainty.info;
  // A name is given only when the side file has one; otherwise the key is null and a note beside
  // it says why.
  if (info && !info->material.empty()) {
    run["phantom_material"] = info->material;
  } else {
    run["phantom_material"] = nullptr;
    run["phantom_material_note"] = PhantomMaterial(input);
  }
  // The header's history count and the one that comes with the sigmas are kept apart under two
  // keys, since nothing here checks that they agree.
  run["history_count_header"] = header.historyCount;
  run["histories"] = info ? nlohmann::json(info->histories) : nlohmann::json();
  // The run's records, each with the file it was read from, or why it is not known.
  const RunRecords& records = input.records;
  // Writes a pair of keys, the value and its source, so that a null value still has the reason
  // beside it.
  const auto record = [&run](const std::string& key, const RunRecord& value) {
    run[key] = value.value ? nlohmann::json(*value.value) : nlohmann::json();
    run[key + "_source"] = value.source;
  };
  record("run_date", records.runDate);
  // seedsRecord tells whether the seeds are known, so an unknown list comes out as null and not as
  // an empty array.
  if (records.seedsRecord.value) {
    run["seeds"] = records.seeds;
    run["single_stream"] = records.singleStream;
  } else {
    run["seeds"] = nullptr;
    run["single_stream"] = nullptr;
  }
  run["seeds_source"] = records.seedsRecord.source;
  record("spectrum_comment", records.spectrumComment);
  if (records.bowtieRecord.value) {
    nlohmann::json rows = nlohmann::json::array();
    for (const BowtieRow& row : records.bowtie) {
      rows.push_back({Rounded(row.offAxisPosition), Rounded(row.filterPath)});
    }
    run["bowtie"] = {{"description", *records.bowtieRecord.value},
                     {"off_axis_cm_and_aluminium_cm", rows}};
  } else {
    run["bowtie"] = nullptr;
  }
  run["bowtie_source"] = records.bowtieRecord.source;
  record("phantom_preset", records.preset);
  record("estimator", records.estimator);
  json["run"] = run;

  nlohmann::json uncertainty;
  // Indexed by the enum's number, so these names must stay in the order of
  // UncertaintyStatus::State.
  static constexpr const char* kStates[] = {"absent", "used", "not used"};
  uncertainty["state"] = kStates[static_cast<int>(input.uncertainty.state)];
  uncertainty["file"] = input.uncertainty.path.filename().string();
  if (!input.uncertainty.note.empty()) uncertainty["note"] = input.uncertainty.note;
  if (info) {
    uncertainty["method"] = info->method;
    uncertainty["reference_sigma_percent"] = info->referenceSigmaPercent;
    uncertainty["reference_sigma_note"] =
        "the air-kerma reference's relative sigma, common to every cell and so to every index, "
        "series and mGy figure of the report alike; it divides out of h(L), h400 and the ratios";
    uncertainty["seeds"] = SeedList(info->seeds);
    uncertainty["stop"] = info->stop;
    if (!info->target.empty()) uncertainty["target"] = info->target;
  }
  json["uncertainty"] = uncertainty;
  nlohmann::json dataFiles;  // null without a side file: the result itself does not name them
  if (info) {
    dataFiles = nlohmann::json::object();
    for (const auto& [file, hash] : info->dataHashes) dataFiles[file] = hash;
  }
  json["data_files_fnv1a64"] = dataFiles;

  json["dose_unit"] = "ratio to the free-in-air air kerma at the rotation centre";
  nlohmann::json bands = nlohmann::json::object();
  for (int band = 0; band < 3; ++band) {
    bands[kBandKeys[band]] = {{"r_from_cm", Rounded(report.analysis.bands[band].from)},
                              {"r_to_cm", Rounded(report.analysis.bands[band].to)}};
  }
  json["bands"] = bands;

  const DoseIndices& indices = report.analysis.indices;
  nlohmann::json out;
  out["ctdi100"] = RegionsJson(indices.ctdi100);
  out["ctdi_phantom_400mm"] = RegionsJson(indices.ctdiPhantom);
  out["central_slice_stationary"] = RegionsJson(indices.centralSlice);
  nlohmann::json lengths = nlohmann::json::array();
  for (const LengthIndices& row : indices.lengths) {
    lengths.push_back({{"length_mm", row.lengthMm},
                       {"ctdi", RegionsJson(row.ctdi)},
                       {"h", RegionsJson(row.equilibrium)}});
  }
  out["lengths"] = lengths;
  out["ctdi100_captured_fraction"] = RegionsJson(report.protocol.ctdi100CapturedFraction);
  out["chamber"] = ChamberJson(input);
  if (!input.chamberNote.empty()) out["chamber_note"] = input.chamberNote;
  json["indices"] = out;
  json["protocol"] = ProtocolJson(report);
  json["series"] = SeriesJson(report);
  json["notes"] = MethodParagraphs(report);
  // dump throws for a string that is not valid UTF-8, so the file names and header texts put in
  // above have to be.
  return json.dump(2) + "\n";
}

std::vector<std::string> ProtocolParagraphs(const Report& report) {
  const ProtocolAnalysis& protocol = report.protocol;
  const std::optional<AbsoluteDose>& absolute = protocol.absolute;
  // Gives an empty string without a scaling, so the sentences below can append it after a ratio
  // without a test. For DLP the unit is replaced, as its ratio already holds the cm.
  const auto mgy = [&](double ratio, const char* unit = " mGy") {
    return absolute ? " (" + Number(ratio * absolute->MilliGrayPerUnit(), 4) + unit + ")"
                    : std::string();
  };
  std::vector<std::string> text;
  text.push_back("Approach to equilibrium (TG-111): " + protocol.equilibrium.method + ".");
  if (protocol.wideBeamWarning) {
    text.push_back("Wide beam: " + WideBeamWarning(report) + ".");
  }
  if (protocol.wideBeam) {
    const WideBeamResult& iec = *protocol.wideBeam;
    text.push_back(
        "Wide beam: CTDI100 by the IEC 60601-2-44 method, CTDI100(T) = CTDI100(ref) x "
        "CTDIfree-air(T) / CTDIfree-air(ref), the reference " +
        iec.referenceFile + " at " + Number(iec.referenceWidthCm * 10) + " mm; " +
        iec.freeInAirNote + "; CTDIw = " + Number(iec.ctdi100[kWeighted].value, 4) +
        mgy(iec.ctdi100[kWeighted].value) + ".");
  }
  if (absolute) {
    text.push_back("Absolute dose: " + absolute->source + ", at " + Number(absolute->mAs) +
                   " mAs: 1 (a dose equal to K_air) is " + Number(absolute->MilliGrayPerUnit(), 5) +
                   " mGy. The air kerma's own uncertainty is not included.");
  }
  for (const SeriesResult& result : protocol.series) {
    // The figures come from the finished SeriesResult and are not computed again. With 25 mGy per
    // unit, a CTDIvol of 0.4 reads "0.4 (10 mGy)". The middle of the scan is quoted for centre,
    // periphery and mean, while CTDIvol and DLP rest on the weighted value.
    text.push_back(
        "Scan series, " + result.series.Describe() +
        ": the dose along the axis is the sum of the "
        "single rotation's f(z) shifted by the table's travel (an integral over the travel / b "
        "for a helical scan, b = " +
        Number(result.travelCm * 10) +
        " mm per rotation); the tally "
        "is averaged over the rotation's angle, so the superposition is exact for it, within the "
        "tally's cover. CTDIvol = CTDIw / p = " +
        Number(result.ctdivol[kWeighted].value, 4) + mgy(result.ctdivol[kWeighted].value) +
        " (p = " + Number(result.pitch, 4) + "), DLP = CTDIvol x " + Number(result.scanLengthCm) +
        " cm = " + Number(result.dlp.value, 4) + " cm" + mgy(result.dlp.value, " mGy cm") +
        "; the dose at the middle of the scan: centre " + Number(result.middle[kCentre].value, 4) +
        mgy(result.middle[kCentre].value) + ", periphery " +
        Number(result.middle[kPeriphery].value, 4) + mgy(result.middle[kPeriphery].value) +
        ", mean " + Number(result.middle[kMean].value, 4) + mgy(result.middle[kMean].value) + ".");
  }
  return text;
}

// The order is fixed: dose, bands, indices, equilibrium, then the paragraphs of the protocol and
// last the uncertainty. FormatReportJson puts them in its notes.
std::vector<std::string> MethodParagraphs(const Report& report) {
  const ReportInput& input = report.input;
  const ResultHeader& header = input.data.header;
  const auto& bands = report.analysis.bands;
  std::vector<std::string> text;
  text.push_back(
      "Dose: Monte Carlo photon transport by Halvrun1 in a cylindrical phantom (" +
      PhantomMaterial(input) + "), " + Number(header.phantomDiameter) + " cm across and " +
      Number(input.data.phantomLengthCm) + " cm long; the energy deposited is scored in rings of " +
      Number(10 * input.data.dose.Grid().RingWidth()) + " mm about the axis and slices of " +
      Number(10 * input.data.dose.Grid().SliceWidth()) + " mm along it (" +
      (input.data.dose.Grid().Folded() ? "both sides of the central plane folded"
                                       : "from one end of the phantom to the other") +
      "), divided by "
      "the ring's volume and by the free-in-air air kerma at the rotation centre (K_air). Every "
      "dose here is that ratio; the printed report shows it in per cent.");
  text.push_back(
      "Bands: the centre is r = " + Number(bands[0].from) + " to " + Number(bands[0].to) +
      " cm, the periphery r = " + Number(bands[1].from) + " to " + Number(bands[1].to) +
      " cm (a band " + Number(report.settings.peripheryWidth) + " cm wide centred " +
      Number(report.settings.peripheryDepth) +
      " cm under the surface), the mean the whole cross-section. A band's dose is the "
      "area-weighted mean of its rings (ring area pi (r_out^2 - r_in^2)), a ring partly inside "
      "weighted by its overlap.");
  text.push_back(
      "Indices: f(z) is a band's dose along the axis. CTDI(L) = (1/T) x integral of f(z) over "
      "|z| <= L/2, with T = " +
      Number(header.beamWidthAxial) +
      " cm the axial beam width at the rotation centre; the folded slices give 2 x sum of f x "
      "the slice's length within L/2 (a partial slice by its fraction). CTDI100 takes L = "
      "100 mm (the pencil chamber), CTDI400 the whole phantom. The weighted index is 1/3 "
      "centre + 2/3 periphery. The central-slice dose is the dose of slice 1 (|z| < 5 mm) of "
      "this single rotation with the table at rest.");
  // A phantom under 45 cm gets the caution that h400(L) ends at 1 by construction; a longer one
  // gets a pointer to the TG-111 values. The boundary itself counts as long.
  text.push_back(
      "Equilibrium: h400(L) = integral over L / integral over 400 mm, the approach to the "
      "dose of a long scan within 400 mm. The phantom is " +
      Number(input.data.phantomLengthCm) + " cm long" +
      (input.data.phantomLengthCm < 45
           ? ", shorter than the about 450 mm that the scatter tails of a body phantom need, so "
             "h400(L) reaches 1 at the phantom's length by construction and the equilibrium dose "
             "of a longer body is underestimated."
           : "; h400(L) is relative to the integral over 400 mm, and TG-111's approach to "
             "equilibrium (the protocol) is the one to quote."));
  for (const std::string& paragraph : ProtocolParagraphs(report)) text.push_back(paragraph);
  switch (input.uncertainty.state) {
    case UncertaintyStatus::State::kUsed: {
      // kUsed promises that info is set; ReadReportInput sets both together.
      const UncertaintyInfo& info = *input.uncertainty.info;
      // The formula for two equal, independent cells with s = 5 % and s_ref = 3 %: each gives 1/4
      // x (25 - 9) = 4, together 8, and with the reference's 9 the sum is 17, so about 4.1 %.
      // Taking the full 5 % as independent would give 3.5 %, too little, because the reference's
      // share does not average out.
      text.push_back(
          "Uncertainty: 1 sigma from " + input.uncertainty.path.filename().string() + " (" +
          info.method + "; " + std::to_string(info.histories) + " histories; air-kerma reference " +
          Number(info.referenceSigmaPercent, 4) +
          " %). Each cell's sigma holds the reference's share, common to all cells and so to "
          "every index, series and mGy figure alike; the rest is taken as independent between "
          "cells: (sigma/I)^2 = sum (w D)^2 (s^2 - s_ref^2) / "
          "I^2 + s_ref^2. Cell-to-cell correlation within a history is neglected. In h(L) and "
          "h400(L) the "
          "reference divides out.");
      break;
    }
    case UncertaintyStatus::State::kAbsent:
      text.push_back("Uncertainty: no side file " + input.uncertainty.path.filename().string() +
                     " lies beside the result; the values are given without sigma.");
      break;
    case UncertaintyStatus::State::kNotUsed:
      text.push_back("Uncertainty: not given; " + input.uncertainty.note + ".");
      break;
  }
  return text;
}

ReportPaths ReportPathsFor(const std::filesystem::path& resultPath,
                           const std::optional<std::filesystem::path>& directory) {
  // stem drops only the last extension: scan.a.dose in /data gives /data/scan.a_report with
  // scan.a.csv in it. A folder given by the caller replaces the folder but not the names.
  const std::string stem = resultPath.stem().string();
  const std::filesystem::path folder =
      directory ? *directory : resultPath.parent_path() / (stem + "_report");
  // The fields are set by position, so the order must be that of ReportPaths. The series path is
  // filled in even when no such file will be written.
  return {folder,
          folder / (stem + ".csv"),
          folder / (stem + "-profiles.csv"),
          folder / (stem + ".json"),
          folder / (stem + ".pdf"),
          folder / (stem + "-series.csv")};
}

ReportFiles FormatDataFiles(const Report& report) {
  // The empty fourth entry is the PDF, which WriteReport fills in afterwards; an empty series text
  // tells WriteReportFiles to write four files.
  return {FormatCellTable(report.input),
          FormatProfileTable(report),
          FormatReportJson(report),
          {},
          report.protocol.series.empty() ? std::string() : FormatSeriesTable(report)};
}

// The checks come first, then the files go into a temporary folder, and an existing target is
// touched only by the last step, the rename. The paths returned are those in the target, valid
// once that step is done.
std::vector<std::filesystem::path> WriteReportFiles(const ReportPaths& paths,
                                                    const ReportFiles& files,
                                                    ExistingReport existing) {
  // A folder named "DIR/" has the empty file name; its place is DIR.
  std::filesystem::path target = paths.directory.lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  if (target.empty()) target = ".";
  const std::filesystem::path parent =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code error;
  // The folders above the report's are made as `mkdir -p` would.
  if (!std::filesystem::is_directory(parent, error)) {
    std::filesystem::create_directories(parent, error);
    if (error || !std::filesystem::is_directory(parent)) {
      throw RunError(parent.string() + ": cannot make the folder (" +
                     (error ? error.message() : std::string("not a folder")) +
                     "), so the report's folder " + target.string() +
                     " cannot be made there; nothing was written");
    }
  }
  // symlink_status looks at a link itself, so a link to a folder counts as something that is not a
  // folder and is refused; a rename would replace the link and not the folder behind it.
  const std::filesystem::file_status status = std::filesystem::symlink_status(target, error);
  bool exchange = false;
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status)) {
      throw RunError(target.string() +
                     ": exists and is not a folder, so the report cannot be written there; it is "
                     "not replaced: choose another folder with --output-dir, or move it");
    }
    // An existing but empty folder needs no permission to replace, and the plain rename takes its
    // place.
    if (!std::filesystem::is_empty(target, error)) {
      // The contents are checked before the caller's choice, so a foreign file is reported even
      // where the folder would be refused anyway, and kReplace does not get past it.
      CheckReportFolder(target);
      if (existing == ExistingReport::kRefuse) {
        throw RunError(target.string() +
                       ": holds a report already; it is not replaced: give --force to replace "
                       "it as a whole, or choose another folder with --output-dir");
      }
      exchange = true;
    }
  }

  // From here on an exception removes the temporary folder and what it holds. It is made beside
  // target, not inside it, so target can be swapped as a whole.
  const TemporaryFolder fresh(target);
  // The two arrays run in parallel and the series comes last, so that a count of 4 leaves out just
  // that one.
  const std::filesystem::path ReportPaths::*const members[] = {
      &ReportPaths::cells, &ReportPaths::profiles, &ReportPaths::json, &ReportPaths::pdf,
      &ReportPaths::series};
  const std::string* const contents[] = {&files.cells, &files.profiles, &files.json, &files.pdf,
                                         &files.series};
  std::vector<std::filesystem::path> written;
  // The series table is there only for a report that quotes scan series.
  const std::size_t count = files.series.empty() ? 4 : 5;
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path name = (paths.*members[i]).filename();
    try {
      WriteFileAtomically(fresh.path() / name, *contents[i]);
    } catch (const RunError& failure) {
      throw RunError(std::string(failure.what()) + "; no report is written to " + target.string());
    }
    written.push_back(target / name);
  }
  // The new folder takes the place of the target; an earlier report swapped out to the
  // temporary name goes with it.
  RenameIntoPlace(fresh.path(), target, exchange);
  // The list keeps the order of members: cells, profiles, JSON, PDF, then the series if there is
  // one.
  return written;
}

}  // namespace kelvane::report
