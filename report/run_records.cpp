#include "report/run_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "engine/parallel/chunk_plan.h"
#include "engine/run/run_result.h"
#include "formats/result/hdf5_result.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/number_format.h"

namespace kelvane::report {

namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Whether `a` holds the doses of `b`, a result file's: the same grid, every cell the same to the
// four significant digits of the result file's "E11.4".
bool SameDoses(const DoseMap& a, const DoseMap& b) {
  if (!(a.Grid() == b.Grid())) return false;
  const DoseGrid& grid = a.Grid();
  for (int component = 0; component < 3; ++component) {
    for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
      for (int ring = 1; ring <= grid.Rings(); ++ring) {
        const double x = a.At(component, slice, ring), y = b.At(component, slice, ring);
        if (!(std::fabs(x - y) <= 6e-4 * std::fabs(x) + 1e-300)) return false;
      }
    }
  }
  return true;
}

// "21 rows, 1.068 cm Al on the central ray to 3.1 cm Al at 20 cm off axis".
std::string DescribeBowtie(const std::vector<BowtieRow>& rows) {
  if (rows.empty()) return "no rows";
  const BowtieRow& centre = rows.front();
  const BowtieRow& edge = rows.back();
  std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " row, " : " rows, ") +
                     CGeneral(centre.filterPath, 4) + " cm Al on the central ray";
  if (rows.size() > 1) {
    text += " to " + CGeneral(edge.filterPath, 4) + " cm Al at " +
            CGeneral(edge.offAxisPosition, 4) + " cm off axis";
  }
  return text;
}

std::vector<BowtieRow> BowtieRows(const RunConditions& conditions) {
  std::vector<BowtieRow> rows;
  for (int row = 1; row <= conditions.bowtieLastIndex + 1; ++row) {
    rows.push_back(conditions.bowtieProfile[static_cast<std::size_t>(row)]);
  }
  return rows;
}

// Whether the spectrum file's central-ray fluences are those of joken.dat, which holds them to
// four significant digits; the bin that differs first, or 0 when none does.
// (a fluence far below the largest, held in single precision, by a millionth of the largest).
int FirstOtherBin(const SpectrumSet& spectrum, const RunConditions& conditions) {
  double largest = 0;
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    largest = std::max(largest, std::fabs(spectrum.fluence[0][static_cast<std::size_t>(bin)]));
  }
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    const double file = spectrum.fluence[0][static_cast<std::size_t>(bin)];
    const double run = conditions.spectrum[static_cast<std::size_t>(bin)];
    if (!(std::fabs(file - run) <= 6e-4 * std::fabs(file) + 1e-6 * largest)) return bin;
  }
  return 0;
}

// The preset whose phantom has this diameter, length and material file (the default preset
// takes any diameter), or none.
const PhantomPreset* MatchingPreset(double diameter, double length,
                                    const std::string& materialFile) {
  for (const PhantomPreset& preset : PhantomPresets()) {
    const bool diameterFits = preset.diameter == 0 || std::fabs(preset.diameter - diameter) < 1e-6;
    if (diameterFits && std::fabs(preset.length - length) < 1e-6 &&
        preset.materialFile == materialFile) {
      return &preset;
    }
  }
  return nullptr;
}

}  // namespace

std::string UtcDateText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Each field by its digits, so that no locale's calendar or digits enter it.
  const auto digits = [](int value, int width) {
    char text[16];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, ec == std::errc() ? end : text);
    if (written.size() < static_cast<std::size_t>(width)) {
      written.insert(0, static_cast<std::size_t>(width) - written.size(), '0');
    }
    return written;
  };
  return digits(utc.tm_year + 1900, 4) + "-" + digits(utc.tm_mon + 1, 2) + "-" +
         digits(utc.tm_mday, 2) + "T" + digits(utc.tm_hour, 2) + ":" + digits(utc.tm_min, 2) + ":" +
         digits(utc.tm_sec, 2) + "Z";
}

RunRecords ReadRunRecords(const fs::path& resultPath, const std::string& resultHash,
                          const DoseMap& dose, const std::optional<UncertaintyInfo>& info,
                          const std::string& spectrumName, double phantomDiameter,
                          double phantomLength) {
  RunRecords records;
  const bool hdf5 = IsHdf5File(resultPath);

  // The HDF5 result: the result itself, or the one beside a NAME.dose when it holds its doses.
  std::optional<Hdf5Result> h5;
  const fs::path h5Path = hdf5 ? resultPath : Hdf5PathFor(resultPath);
  const std::string h5Name = h5Path.filename().string();
  std::string h5Note;
  if (hdf5 || Exists(h5Path)) {
    try {
      Hdf5Result read = ReadHdf5Result(h5Path, h5Name);
      if (hdf5 || SameDoses(read.dose, dose)) {
        h5 = std::move(read);
      } else {
        h5Note = h5Name + " beside the result holds the doses of another run";
      }
    } catch (const std::exception& error) {
      h5Note = std::string(error.what()) + ": not read";
    }
  } else {
    h5Note = "no " + h5Name + " beside the result";
  }

  // The sums: the NAME.sums written with the result (its dose hash), or with the HDF5 result
  // (the same exact sums).
  std::optional<RunSums> sums;
  const fs::path sumsPath = fs::path(resultPath).replace_extension(".sums");
  const std::string sumsName = sumsPath.filename().string();
  std::string sumsNote;
  if (Exists(sumsPath)) {
    try {
      RunSums read = ReadRunSums(sumsPath, sumsName);
      const bool belongs =
          hdf5 ? h5 && read.sums.Words() == h5->sums.words : read.doseHash == resultHash;
      if (belongs) {
        sums = std::move(read);
      } else {
        sumsNote = sumsName + " beside the result belongs to another run";
      }
    } catch (const std::exception& error) {
      sumsNote = std::string(error.what()) + ": not read";
    }
  } else {
    sumsNote = "no " + sumsName + " beside the result";
  }

  // When the run was made.
  if (h5) {
    records.runDate = {h5->runDate, h5Name};
  } else {
    records.runDate = {std::nullopt, "not known: " + h5Note + " (only NAME.h5 holds the date)"};
  }

  // The seeds, with their streams: a single-stream run draws seed 0's whole part in one stream.
  const std::string singleStream = StreamRangeText(SingleStreamRange());
  const auto seedList = [](const std::string& text) {
    std::vector<std::uint64_t> seeds;
    for (const std::string_view field : SpaceSeparatedFields(text)) {
      std::uint64_t seed = 0;
      const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), seed);
      if (ec == std::errc() && end == field.data() + field.size()) seeds.push_back(seed);
    }
    return seeds;
  };
  if (info) {
    records.seeds = seedList(info->seeds);
    records.singleStream = info->streams == singleStream;
    records.seedsRecord = {info->seeds,
                           hdf5 ? h5Name : UncertaintyPathFor(resultPath).filename().string()};
  } else if (h5) {
    records.seeds = h5->seeds;
    records.singleStream = h5->streams == singleStream;
    records.seedsRecord = {std::string(), h5Name};
  } else if (sums) {
    records.seeds = sums->seeds;
    records.singleStream =
        sums->streams.size() == 1 && StreamRangesText(sums->streams) == singleStream;
    records.seedsRecord = {std::string(), sumsName};
  } else {
    records.seedsRecord = {std::nullopt, "not known: no side file, " + h5Note + ", " + sumsNote};
  }
  if (records.seedsRecord.value && records.seedsRecord.value->empty()) {
    std::string text;
    for (const std::uint64_t seed : records.seeds) {
      text += (text.empty() ? "" : " ") + std::to_string(seed);
    }
    records.seedsRecord.value = text;
  }

  // joken.dat as the run read it: the bowtie, and the spectrum's fluences.
  std::optional<RunConditions> conditions;
  std::string conditionsSource;
  if (h5) {
    // The text of joken.dat that NAME.h5 keeps, as the run read it.
    try {
      conditions = ParseRunConditions(h5->jokenText, h5Name);
      conditionsSource = "joken.dat in " + h5Name;
    } catch (const std::exception& error) {
      h5Note = std::string(error.what()) + ": not read";
    }
  }
  if (!conditions && sums) {
    try {
      conditions = RunSumsConditions(*sums, sumsName);
      conditionsSource = "joken.dat in " + sumsName;
    } catch (const std::exception& error) {
      sumsNote = std::string(error.what()) + ": not read";
    }
  }
  if (conditions) {
    records.bowtie = BowtieRows(*conditions);
    records.bowtieRecord = {DescribeBowtie(records.bowtie), conditionsSource};
  } else {
    records.bowtieRecord = {
        std::nullopt, "not known: the run's joken.dat is kept in NAME.h5 and NAME.sums; " + h5Note +
                          ", " + sumsNote};
  }

  // The preset: NAME.h5's name for it, or else the preset whose phantom the run's records
  // describe (the diameter of the header, the length, the material's data file).
  std::string materialFile;
  if (h5 && !h5->phantom.materialFile.empty()) {
    materialFile = h5->phantom.materialFile;
  } else if (info && !info->dataHashes.empty()) {
    materialFile = info->dataHashes.front().first;
  } else if (sums && !sums->dataHashes.empty()) {
    materialFile = sums->dataHashes.front().first;
  }
  if (h5 && !h5->phantom.preset.empty()) {
    records.preset = {h5->phantom.preset, h5Name};
  } else if (materialFile.empty()) {
    records.preset = {std::nullopt,
                      "not known: the material's data file is not known (no side file, " + h5Note +
                          ", " + sumsNote + ")"};
  } else if (const PhantomPreset* preset =
                 MatchingPreset(phantomDiameter, phantomLength, materialFile)) {
    records.preset = {
        std::string(preset->name),
        "the phantom's diameter, length and material file (" + materialFile + ") are the preset's"};
  } else {
    records.preset = {"none (set by hand)",
                      "no preset has the phantom's diameter, length and "
                      "material file (" +
                          materialFile + ")"};
  }

  if (sums) {
    records.estimator = {
        sums->estimator.empty() ? std::string("analog (at the interactions)") : sums->estimator,
        sumsName};
  } else {
    records.estimator = {std::nullopt,
                         "not known: " + sumsNote + " (only NAME.sums names the estimator)"};
  }

  // The spectrum's comment line, from the file of that name beside the result.
  const fs::path spectrumPath = resultPath.parent_path() / spectrumName;
  if (spectrumName.empty()) {
    records.spectrumComment = {std::nullopt, "not known: the result names no spectrum file"};
  } else if (!Exists(spectrumPath)) {
    records.spectrumComment = {std::nullopt,
                               "not known: the run keeps the spectrum's file name "
                               "only, and no " +
                                   spectrumName + " lies beside the result"};
  } else {
    try {
      const SpectrumSet spectrum = LoadSpectrumSet(spectrumPath);
      const int bin = conditions ? FirstOtherBin(spectrum, *conditions) : 0;
      if (bin != 0) {
        records.spectrumComment = {
            std::nullopt, "not known: " + spectrumName +
                              " beside the result is not the run's spectrum (the fluence of bin " +
                              std::to_string(bin) + " differs from " + conditionsSource + ")"};
      } else {
        records.spectrumComment = {
            spectrum.comment,
            spectrumName + " beside the result" +
                (conditions ? ", its fluences those of " + conditionsSource
                            : std::string(", not checked against the run (no joken.dat known)"))};
      }
    } catch (const std::exception& error) {
      records.spectrumComment = {std::nullopt,
                                 "not known: " + std::string(error.what()) + ": not read"};
    }
  }
  return records;
}

}  // namespace kelvane::report
