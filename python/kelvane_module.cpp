// The Python module kelvane: run conditions, in-process runs of the engine, results as NumPy
// arrays, the report's indices, merges and the spectrum generator, on the libraries the programs
// link.
#include <dlfcn.h>
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "engine/run/scratch_run.h"
#include "formats/result/hdf5_result.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "report/report.h"
#ifdef KELVANE_PYTHON_SPECTRUM
#include "tools/spectrum/spectrum_generator.h"
#endif

namespace py = pybind11;
namespace fs = std::filesystem;

namespace kelvane::python {
namespace {

// The data folder share/kelvane of the installation or build tree that holds this module: the
// folders above the module are tried in turn, nearest first (dist-packages/ of
// /usr/lib/python3, or python/ of a build tree).
fs::path FindDataDirectory() {
  Dl_info info{};
  // dladdr looks up which loaded shared object contains this function's own address, so dli_fname
  // is the path the module was loaded from, wherever Python found it.
  if (dladdr(reinterpret_cast<void*>(&FindDataDirectory), &info) != 0 && info.dli_fname) {
    std::error_code error;
    // The loader may report a relative path. It is made absolute so that parent_path can climb
    // beyond the current folder.
    fs::path folder = fs::absolute(info.dli_fname, error).parent_path();
    // Four levels are just enough for a system install: from /usr/lib/python3/dist-packages the
    // tries are dist-packages, python3, /usr/lib and then /usr, where share/kelvane matches.
    // has_relative_path turns false at the root and ends the climb early for a shallow path.
    for (int level = 0; level < 4 && folder.has_relative_path(); ++level) {
      const fs::path candidate = folder / "share" / "kelvane";
      // A share/kelvane folder counts if it holds ICRUSoft.dat, so an empty or unrelated folder of
      // that name is passed over. With the error_code overload, a folder that cannot be examined
      // is a miss and not an exception.
      if (fs::is_regular_file(candidate / "ICRUSoft.dat", error)) return candidate;
      folder = folder.parent_path();
    }
  }
  // The fallback is returned without looking for ICRUSoft.dat there.
  return "/usr/share/kelvane";
}

// A folder the caller gives is taken as it stands, without the ICRUSoft.dat test that the search
// applies.
fs::path DataDirectory(const std::optional<fs::path>& given) {
  return given ? *given : FindDataDirectory();
}

// ---- spectra ----

struct Spectrum {
  SpectrumSet set;
  // The file's text for a generated spectrum, as kelvane-spectrum writes it; empty otherwise.
  std::string fileText;
  // Both figures stay NaN for a spectrum built from arrays or rebuilt from a joken.dat;
  // GenerateSpectrumFor fills them in.
  double halfValueLayerMm = std::numeric_limits<double>::quiet_NaN();
  double meanEnergyKeV = std::numeric_limits<double>::quiet_NaN();
};

// Builds a set from NumPy data. The array type converts other element types and memory layouts to
// contiguous doubles first, so the shape is what remains to be checked here. fileText stays empty,
// which later makes save refuse the spectrum.
Spectrum SpectrumFromArrays(
    const std::vector<double>& positions, const std::vector<double>& filterMm,
    const py::array_t<double, py::array::c_style | py::array::forcecast>& fluence,
    const std::string& comment) {
  const std::size_t directions = positions.size();
  // This has to come before the copying below: the upper limit keeps the direction index inside
  // the set's arrays, and zero directions would give a lastDirection of -1.
  if (directions == 0 || directions > static_cast<std::size_t>(kSpectrumDirections)) {
    throw py::value_error("expected 1 to " + std::to_string(kSpectrumDirections) +
                          " off-axis positions, found " + std::to_string(directions));
  }
  if (filterMm.size() != directions) {
    throw py::value_error("expected a filter path for each of the " + std::to_string(directions) +
                          " positions, found " + std::to_string(filterMm.size()));
  }
  // With one position both (300,) and (1, 300) are accepted. With three positions the choice is
  // (300,) or (3, 300); a transposed (300, 3) is refused.
  const bool single = fluence.ndim() == 1 && fluence.shape(0) == kEnergyBins;
  const bool table = fluence.ndim() == 2 &&
                     static_cast<std::size_t>(fluence.shape(0)) == directions &&
                     fluence.shape(1) == kEnergyBins;
  if (!single && !table) {
    throw py::value_error(
        "expected the fluence of the 300 energy bins (0.5 to 150 keV), as an "
        "array of shape (300,) or (" +
        std::to_string(directions) + ", 300)");
  }
  Spectrum spectrum;
  spectrum.set.comment = comment;
  // lastDirection is an inclusive index, not a count: three positions give 2.
  spectrum.set.lastDirection = static_cast<int>(directions) - 1;
  for (std::size_t c = 0; c < directions; ++c) {
    spectrum.set.offAxisPosition[c] = positions[c];
    spectrum.set.filterPathMm[c] = filterMm[c];
    // Bins count from 1 in the set and from 0 in NumPy, so bin 1 (0.5 keV) comes from column 0 and
    // bin 300 (150 keV) from column 299.
    for (int k = 1; k <= kEnergyBins; ++k) {
      const auto bin = static_cast<py::ssize_t>(k - 1);
      // A one-dimensional fluence is repeated for each direction; a table gives each direction its
      // own row.
      spectrum.set.fluence[c][static_cast<std::size_t>(k)] =
          single ? fluence.at(bin) : fluence.at(static_cast<py::ssize_t>(c), bin);
    }
  }
  return spectrum;
}

#ifdef KELVANE_PYTHON_SPECTRUM
// The match is exact and case-sensitive; other spellings become a ValueError in Python that lists
// the accepted names.
spectrum::Bowtie BowtieNamed(const std::string& name) {
  if (name == "body") return spectrum::Bowtie::kBody;
  if (name == "head") return spectrum::Bowtie::kHead;
  if (name == "flat") return spectrum::Bowtie::kFlat;
  throw py::value_error("bowtie \"" + name + "\": expected \"body\", \"head\" or \"flat\"");
}

// Checks the arguments, settles the flat aluminium thickness (given, or solved from hvl),
// generates the spectrum and reads it back from its own file text.
Spectrum GenerateSpectrumFor(double kv, std::optional<double> hvl,
                             std::optional<double> aluminiumMm, double copperMm,
                             const std::string& bowtie,
                             std::optional<std::vector<double>> positions, double focusToCentre,
                             const std::optional<fs::path>& dataDirectory) {
  // The range is written as a negated "inside" test so that NaN, which fails each comparison, is
  // refused too.
  if (!(kv >= spectrum::kMinTubeVoltage && kv <= spectrum::kMaxTubeVoltage)) {
    throw py::value_error("kv: expected a tube voltage from 30 to 140 kV, found " +
                          std::to_string(kv));
  }
  // hvl is turned into an aluminium thickness below, so a second thickness from the caller would
  // compete with it for the same option.
  if (hvl && aluminiumMm) throw py::value_error("give hvl or aluminium_mm, not both");
  spectrum::GeneratorOptions options;
  options.kV = kv;
  options.copperMm = copperMm;
  options.bowtie = BowtieNamed(bowtie);
  options.focusToCentre = focusToCentre;
  if (positions) {
    options.positions = *positions;
  } else {
    // Without positions the set has 21 directions, 0 to 20 cm in steps of 1 cm.
    for (int x = 0; x <= 20; ++x) options.positions.push_back(x);
  }
  // The emptiness test stands first because front() on an empty vector is undefined; the short
  // circuit keeps it from being reached.
  if (options.positions.empty() ||
      options.positions.size() > static_cast<std::size_t>(kSpectrumDirections) ||
      options.positions.front() != 0.0) {
    throw py::value_error("positions: expected 1 to 26 off-axis positions, the first 0");
  }
  for (std::size_t i = 1; i < options.positions.size(); ++i) {
    // Equal neighbours and NaN both fail this negated comparison. As the first position is 0, the
    // ones after it are then positive.
    if (!(options.positions[i] > options.positions[i - 1]))
      throw py::value_error("positions: expected increasing positions");
  }
  const spectrum::SpectrumData data = spectrum::LoadSpectrumData(DataDirectory(dataDirectory));
  if (hvl) {
    try {
      // The search is handed the options themselves, so voltage, copper, bowtie, positions and
      // focus distance must be set before this point. Its answer goes into the same option that
      // aluminium_mm would fill.
      options.flatAluminiumMm = spectrum::FindFlatAluminium(data, options, *hvl);
    } catch (const std::invalid_argument& error) {
      // The generator's message is kept and the argument's name put before it, so the Python
      // caller sees which value to change.
      throw py::value_error("hvl: " + std::string(error.what()));
    }
  } else {
    // With neither hvl nor aluminium_mm given, there is no flat aluminium at all.
    options.flatAluminiumMm = aluminiumMm.value_or(0.0);
  }
  const spectrum::GeneratedSpectrum generated = spectrum::GenerateSpectrum(data, options);
  // Through the file's text, so that a run gives the bytes of one from the file the tool writes.
  Spectrum result;
  // The text is kept as well as parsed: save writes these same characters, and a non-empty
  // fileText is what marks a spectrum as generated.
  result.fileText = spectrum::FormatSpectrumFile(generated, options);
  result.set = ParseSpectrumSet(result.fileText, "the generated spectrum");
  // The two figures come from the generator's own result and not from the parsed set, so they do
  // not pass through the text's number format.
  result.halfValueLayerMm = generated.centralHalfValueLayer;
  result.meanEnergyKeV = generated.centralMeanEnergy;
  return result;
}
#endif

// ---- run conditions ----

struct Conditions {
  std::string spectrumName = "spectrum.csv";
  std::string resultName = "result";
  // The order is focus to centre, rotation width, axial width, phantom diameter (all cm) and
  // histories, the same order in which ConditionsFromRun fills this aggregate.
  SetupValues values{60.0, 34.0, 1.0, 32.0, 1e6};
  Spectrum spectrum;
  PhantomConditions phantom;

  // Run and WriteConditions both obtain joken.dat from here, so values assigned from Python meet
  // the same check on either path.
  std::string JokenText() const {
    return FormatCheckedRunConditions(spectrumName, resultName, values, spectrum.set);
  }
};

// Turns conditions as read from a file back into the editable form, undoing the file's
// conventions: padded names, a result name with its extension, filter paths in cm and profile rows
// counted from 1.
Conditions ConditionsFromRun(const RunConditions& run, const PhantomConditions& phantom) {
  Conditions conditions;
  // Trailing blanks are dropped from the label, while blanks at its start or inside it stay. A
  // label of blanks alone becomes empty.
  std::string label = run.spectrumFile;
  while (!label.empty() && label.back() == ' ') label.pop_back();
  conditions.spectrumName = label;
  std::string result = ResultFileName(run);
  // "scan.dose" becomes "scan", since resultName is held without the extension.
  if (result.ends_with(kResultExtension)) result.resize(result.size() - kResultExtension.size());
  conditions.resultName = result;
  // These are filled by position, and the members are plain numbers, so a swap here would compile
  // and silently exchange two conditions.
  conditions.values = {run.focusToCentre, run.beamWidthRotation, run.beamWidthAxial,
                       run.phantomDiameter, run.historyCount};
  SpectrumSet& set = conditions.spectrum.set;
  set.lastDirection = run.bowtieLastIndex;
  for (int c = 0; c <= run.bowtieLastIndex; ++c) {
    // Row c + 1 of the profile belongs to direction c: direction 0, the central ray, is in row 1.
    const BowtieRow& row = run.bowtieProfile[static_cast<std::size_t>(c + 1)];
    set.offAxisPosition[static_cast<std::size_t>(c)] = row.offAxisPosition;
    // Centimetres to millimetres: a path of 1.5 cm becomes 15 mm. The widening comes first so that
    // the product is formed in double.
    set.filterPathMm[static_cast<std::size_t>(c)] = 10.0 * static_cast<double>(row.filterPath);
  }
  // The run conditions carry a single spectrum, which goes to direction 0. The fluence of the
  // other directions keeps the state a new SpectrumSet gives it; their positions and filter paths
  // were set above.
  for (int k = 1; k <= kEnergyBins; ++k) {
    set.fluence[0][static_cast<std::size_t>(k)] = run.spectrum[static_cast<std::size_t>(k)];
  }
  conditions.phantom = phantom;
  return conditions;
}

// Accepts either a folder or the joken.dat itself; phantom.json's conditions are looked up in the
// folder that holds the joken.dat.
Conditions LoadConditions(const fs::path& path) {
  const fs::path joken = fs::is_directory(path) ? path / "joken.dat" : path;
  // A bare "joken.dat" has an empty parent path, which is replaced by "." so that the phantom
  // conditions are read from the current folder.
  return ConditionsFromRun(
      LoadRunConditions(joken, joken.string()),
      LoadPhantomConditions(joken.parent_path().empty() ? fs::path(".") : joken.parent_path()));
}

// Starts from the default setup values and replaces the phantom, so the beam, the histories and
// the still unfilled spectrum are the same for each preset.
Conditions PresetConditionsNamed(const std::string& name) {
  const PhantomPreset* preset = FindPhantomPreset(name);
  if (preset == nullptr) {
    throw py::value_error("phantom preset \"" + name + "\": expected one of " +
                          PhantomPresetNames());
  }
  Conditions conditions;
  conditions.phantom = PresetConditions(*preset);
  // A diameter of 0 in the preset means it sets none, and the default of 32 cm stays.
  if (preset->diameter > 0.0) conditions.values.phantomDiameter = preset->diameter;
  return conditions;
}

// SlicesName and SlicesNamed are a pair: what the slices property returns must be accepted when it
// is assigned again, so a new spelling belongs in both.
std::string SlicesName(DoseGrid::Slices slices) {
  return slices == DoseGrid::Slices::kFoldedByAbsoluteZ ? "folded" : "both-halves";
}

DoseGrid::Slices SlicesNamed(const std::string& name) {
  if (name == "folded") return DoseGrid::Slices::kFoldedByAbsoluteZ;
  if (name == "both-halves") return DoseGrid::Slices::kBothHalves;
  throw py::value_error("slices \"" + name + "\": expected \"folded\" or \"both-halves\"");
}

// Writes joken.dat and phantom.json (with the phantom's material file) into `directory`.
void WriteConditions(const Conditions& conditions, const fs::path& directory,
                     const fs::path& dataDirectory) {
  // The joken.dat text is formed as an argument, before WriteRunSet begins. If its check throws,
  // nothing has been written yet.
  WriteRunSet(directory / "joken.dat", conditions.JokenText(), conditions.phantom,
              dataDirectory / "materials");
}

// ---- results ----

// A run's sums and tally before they are written, for Result.save.
struct PendingRun {
  // Held unchanged after the run: saving and computing indices both read it through const
  // references, so a result can be saved several times under different names.
  RunSums run;
  DoseTally tally;
  double countedReference = 0.0;
  RunConditions conditions;
};

// A result has either pending (from Run) or source (from LoadResult, and so from Merge). Indices
// and SaveResult choose their path by this and dereference pending on the strength of it, so code
// that makes a Result has to set one of the two.
struct Result {
  DoseMap dose;
  std::optional<DoseMap> sigma;  // absolute 1 sigma, NaN where there is no dose
  std::int64_t histories = 0;
  std::vector<std::uint64_t> seeds;
  double phantomLength = 40.0;
  ResultHeader header;
  // For a run in this process: what writes its files.
  std::shared_ptr<PendingRun> pending;
  // For a loaded result: the file it was read from.
  fs::path source;
};

// Takes the HDF5 data by value so that the dose and sigma maps can be moved out of it. pending and
// source are left empty here; the caller sets the one that applies.
Result ResultOfHdf5(Hdf5Result hdf5) {
  Result result;
  result.dose = std::move(hdf5.dose);
  result.sigma = std::move(hdf5.sigma);
  result.histories = hdf5.histories;
  result.seeds = hdf5.seeds;
  result.phantomLength = hdf5.phantom.length;
  const RunConditions& c = hdf5.conditions;
  // Positional again: spectrum name, focus distance, rotation width, axial width, diameter,
  // histories.
  result.header = {c.spectrumFile,   c.focusToCentre,   c.beamWidthRotation,
                   c.beamWidthAxial, c.phantomDiameter, c.historyCount};
  return result;
}

// Reads either format into the same Result. The HDF5 form already holds absolute sigmas; the other
// form holds percentages, which are converted below.
Result LoadResult(const fs::path& path) {
  if (IsHdf5File(path)) {
    Result result = ResultOfHdf5(ReadHdf5Result(path, path.string()));
    result.source = path;
    return result;
  }
  // A problem with the uncertainty data is raised as an InputError, so the caller does not take a
  // damaged record for a result that simply has no sigma.
  LoadedResult loaded = ReadResult(path, path.string());
  if (!loaded.uncertaintyProblem.empty())
    throw InputError(path.string(), 0, loaded.uncertaintyProblem);
  Result result;
  result.dose = std::move(loaded.dose);
  result.header = loaded.header;
  result.phantomLength = loaded.phantomLength;
  // The header's count is a floating-point number and serves as the fallback; the uncertainty
  // record's integer count replaces it when there is one.
  result.histories = static_cast<std::int64_t>(loaded.header.historyCount);
  if (loaded.uncertainty) {
    result.histories = loaded.uncertainty->histories;
    // The seeds are text separated by white space: "3 7 12" gives three entries. Reading stops at
    // the first token that is not a number.
    std::istringstream seeds(loaded.uncertainty->seeds);
    for (std::uint64_t seed = 0; seeds >> seed;) result.seeds.push_back(seed);
  }
  if (loaded.sigmaPercent) {
    const DoseGrid& grid = result.dose.Grid();
    DoseMap sigma(grid);
    for (int component = 0; component < 3; ++component) {
      // Slices and rings count from 1; index 0 exists in the map but is unfilled.
      for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
        for (int ring = 1; ring <= grid.Rings(); ++ring) {
          const double dose = result.dose.At(component, slice, ring);
          // Percent of the dose to absolute: a dose of 2.0 with 1.5 % gives 0.03. A zero dose gets
          // NaN, as a relative error says nothing there and 0 would read as an exact value.
          sigma.At(component, slice, ring) =
              dose != 0.0 ? dose * loaded.sigmaPercent->At(component, slice, ring) / 100.0
                          : std::numeric_limits<double>::quiet_NaN();
        }
      }
    }
    result.sigma = std::move(sigma);
  }
  result.source = path;
  return result;
}

// A view of one component of `map` as an array of shape (slices, rings), without a copy: the map
// holds slice 0 and ring 0 unfilled, which the strides step over. Read-only.
py::array ComponentView(const DoseMap& map, int component, py::handle owner) {
  const DoseGrid& grid = map.Grid();
  // One row in memory is rings + 1 doubles, the unused ring 0 included: 16 rings make a stride of
  // 17 * 8 = 136 bytes, though the view shows 16 columns. This depends on the map storing rings
  // next to each other and slices one after another.
  const auto rowBytes = static_cast<py::ssize_t>(sizeof(double)) * (grid.Rings() + 1);
  // The owner becomes the array's base object. This makes pybind11 refer to the map's memory
  // instead of copying it, and keeps the Result alive for as long as Python holds the view. The
  // const_cast serves just to obtain the address.
  py::array view(py::dtype::of<double>(), {grid.SliceCount(), grid.Rings()},
                 {rowBytes, static_cast<py::ssize_t>(sizeof(double))},
                 &const_cast<DoseMap&>(map).At(component, 1, 1), owner);
  // An array over foreign memory is created writable, so without this Python could alter a const
  // map.
  view.attr("setflags")(py::arg("write") = false);
  return view;
}

// count intervals have count + 1 edges, so 16 rings give 17 values, from edge(0) to edge(16). The
// unchecked accessor does no bounds test, so the loop limit has to agree with the size allocated.
py::array Edges(int count, const std::function<double(int)>& edge) {
  py::array_t<double> edges(count + 1);
  auto out = edges.mutable_unchecked<1>();
  for (int i = 0; i <= count; ++i) out(i) = edge(i);
  return edges;
}

// Builds the same JSON summary the report makes and lets Python's json module parse it, so the
// dict's keys and nesting are those of the report.
py::object Indices(const Result& result, std::optional<std::pair<double, double>> centreBand,
                   double peripheryDepth, std::optional<std::vector<double>> lengthsMm) {
  report::ReportSettings settings;
  // Without a centre band the default of ReportSettings stays in force.
  if (centreBand) settings.centre = {centreBand->first, centreBand->second};
  settings.peripheryDepth = peripheryDepth;
  const double longest = report::TallyLengthMm(result.dose.Grid());
  if (lengthsMm) {
    // Lengths from the caller are passed on as given, without the trimming the defaults receive.
    settings.lengthsMm = *lengthsMm;
  } else {
    // The default lengths that the tally covers, and its whole length.
    std::erase_if(settings.lengthsMm, [&](double length) { return length > longest; });
    // After the trimming no length exceeds the tally, so the last one is either equal to it, and
    // not repeated, or shorter. Lengths of 100 and 300 mm on a 200 mm tally would become 100 and
    // 200. Using back() as the longest relies on ascending defaults.
    if (settings.lengthsMm.empty() || settings.lengthsMm.back() < longest)
      settings.lengthsMm.push_back(longest);
  }
  std::string json;
  {
    // No Python object may be touched until this scope ends. The value_error thrown below is a
    // plain C++ exception, and it becomes a Python error after unwinding has taken the GIL back.
    py::gil_scoped_release release;
    // A run's result is read as its saved NAME.h5, in full precision, with the pencil chambers'
    // readings of the set it saves.
    std::optional<ScratchFolder> scratch;
    std::optional<ChamberRecord> chamber;
    fs::path path = result.source;
    if (path.empty()) {
      // The folder object is declared outside this branch so that it lives until the report has
      // been read and built from the file in it.
      scratch.emplace("kelvane-python");
      // An empty source means the result came from Run, which always sets pending.
      const PendingRun& pending = *result.pending;
      const WrittenResult written =
          WriteRunResult(pending.run, pending.tally, pending.countedReference, pending.conditions,
                         scratch->path() / ResultFileName(pending.conditions));
      path = Hdf5PathFor(written.resultPath);
      chamber = written.chamber;
    }
    report::ReportInput input =
        report::ReadReportInput(path, report::UncertaintyUse::kWhenItMatches);
    // The chamber readings returned by the write replace whatever the reader put in the input.
    if (chamber) input.chamber = std::move(chamber);
    try {
      json = report::FormatReportJson(report::BuildReport(std::move(input), settings));
    } catch (const std::invalid_argument& error) {
      throw py::value_error(error.what());
    }
  }
  // Back under the GIL, which importing a module and creating the dict both need.
  return py::module_::import("json").attr("loads")(json);
}

// Writes the kept sums through the same function that Indices uses for its scratch copy, so the
// indices and a saved result come from the same data.
std::string SaveResult(const Result& result, const fs::path& path) {
  if (!result.pending) {
    throw RunError(result.source.string() +
                   ": a loaded or merged result is kept in the files it was read from or "
                   "written to; only a result of run() is saved");
  }
  // The extension is appended, not substituted, so a dot in the name survives: "scan.v2" becomes
  // "scan.v2.dose", and "scan.dose" stays as it is.
  const fs::path resultPath =
      path.extension() == kResultExtension ? path : fs::path(path.string() + ".dose");
  const PendingRun& pending = *result.pending;
  py::gil_scoped_release release;
  const WrittenResult written = WriteRunResult(pending.run, pending.tally, pending.countedReference,
                                               pending.conditions, resultPath);
  // Where the writer reports no result path, the requested one is returned instead.
  return (written.resultPath.empty() ? resultPath : written.resultPath).string();
}

// ---- runs ----

// A Python error raised in the progress path (Ctrl-C, or the callback's own), kept while the run
// unwinds without the GIL and raised again once it is held.
class PythonError : public std::runtime_error {
 public:
  // Carries no Python object, so it can be thrown through, caught and destroyed in engine code
  // that does not hold the GIL. The real error waits in Run's local variable.
  PythonError() : std::runtime_error("interrupted from Python") {}
};

// Runs the engine with the GIL released and takes it back just for the progress callback. The
// result keeps both the arrays for Python and the raw sums for a later save.
Result Run(const Conditions& given, std::optional<double> histories, int threads,
           std::uint64_t seed, double targetUncertainty,
           std::optional<std::array<int, 4>> targetRegion, bool chamber, bool singleStream,
           bool exactReference, py::object progress, const std::optional<fs::path>& dataDirectory) {
  // Works on a copy, so that a histories argument does not change the caller's Conditions object.
  Conditions conditions = given;
  if (histories) conditions.values.historyCount = *histories;
  if (threads < 0) throw py::value_error("threads: expected 0 (one per core) or more");
  if (seed > kMaxSeed) {
    throw py::value_error("seed: expected 0 to " + std::to_string(kMaxSeed) + ", found " +
                          std::to_string(seed));
  }
  const fs::path data = DataDirectory(dataDirectory);

  EngineOptions options;
  options.threads = threads;
  options.seed = seed;
  options.singleStream = singleStream;
  options.exactReference = exactReference;
  options.targetPercent = targetUncertainty;
  if (targetRegion) {
    // Without a target region the band keeps the default of EngineOptions.
    options.targetBand = {(*targetRegion)[0], (*targetRegion)[1], (*targetRegion)[2],
                          (*targetRegion)[3]};
  }
  options.chamber = chamber;
  // Declared outside the try block because the callback fills it during the run and the handler
  // reads it after the run has unwound.
  std::optional<py::error_already_set> raised;
  options.onProgress = [&](std::int64_t done, std::int64_t total) {
    // The engine calls this without the GIL, which everything below needs.
    py::gil_scoped_acquire acquire;
    // While native code runs, Ctrl-C merely sets a flag in Python; this call runs the pending
    // handler and returns nonzero if it raised. It precedes the test for None so that a run
    // without a callback can be stopped too.
    if (PyErr_CheckSignals() != 0) {
      // The default constructor fetches the error Python has just set and clears it there.
      raised.emplace();
      throw PythonError();
    }
    if (progress.is_none()) return;
    try {
      progress(done, total);
    } catch (py::error_already_set& error) {
      // Any exception from the callback ends the run. It is kept with its type and traceback,
      // while the engine sees just a PythonError.
      raised.emplace(std::move(error));
      throw PythonError();
    }
  };
  // Both are declared before the try block because they are used after it, once the GIL is held
  // again.
  std::shared_ptr<PendingRun> pending;
  std::optional<Hdf5Result> hdf5;
  try {
    // Unwinding destroys this object before a handler below is entered, so the handlers can use
    // Python objects.
    py::gil_scoped_release release;
    // A stream without a buffer discards what is written to it, which keeps the engine's messages
    // off Python's output.
    std::ostream silent(nullptr);
    KeptRun kept = RunInScratchFolder(conditions.JokenText(), conditions.phantom, data,
                                      "the data folder (data_dir=)", options, silent);
    // This must come before the next statement, which moves the sums and the tally out of kept.
    hdf5 = RunHdf5Result(kept.run, kept.tally, kept.countedReference, kept.conditions);
    pending = std::make_shared<PendingRun>(PendingRun{std::move(kept.run), std::move(kept.tally),
                                                      kept.countedReference, kept.conditions});
  } catch (const PythonError&) {
    if (raised) {
      // The original error, such as KeyboardInterrupt or the callback's own exception, continues
      // to the caller in place of PythonError.
      py::error_already_set error = std::move(*raised);
      throw error;
    }
    throw;
  }
  Result result = ResultOfHdf5(std::move(*hdf5));
  // Marks the result as one that can be saved; source stays empty.
  result.pending = std::move(pending);
  return result;
}

// Merges on disk and then loads what was written. The returned result therefore has a source and
// no pending sums, and its save method refuses.
Result Merge(const std::vector<fs::path>& runs, const fs::path& output) {
  fs::path written;
  {
    py::gil_scoped_release release;
    MergeRunFiles(runs, output);
    // For an output of "all.h5" the name is first turned into "all.dose", so that Hdf5PathFor
    // starts from a .dose name in either case. replace_extension edits in place, hence the copy of
    // the const path.
    written = Hdf5PathFor(output.extension() == kHdf5ResultExtension
                              ? fs::path(output).replace_extension(".dose")
                              : output);
  }
  return LoadResult(written);
}

}  // namespace
}  // namespace kelvane::python

PYBIND11_MODULE(kelvane, m) {
  using namespace kelvane;
  using namespace kelvane::python;
  m.doc() = "Kelvane: Monte Carlo dose in a cylindrical phantom during a CT scan";
  m.attr("__version__") = ProgramVersion();
  // Static, because the translator below is a lambda without captures and uses both objects long
  // after this function has returned. With ValueError and RuntimeError as bases, scripts can catch
  // these errors without naming Kelvane's types.
  static py::exception<InputError> inputError(m, "InputError", PyExc_ValueError);
  static py::exception<RunError> runError(m, "RunError", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      // Rethrowing is how the type is found. An exception that matches neither handler leaves the
      // lambda, and pybind11 offers it to the next translator.
      if (error) std::rethrow_exception(error);
    } catch (const InputError& e) {
      inputError(e.what());
    } catch (const RunError& e) {
      runError(e.what());
    }
  });

  m.def(
      "data_dir", [] { return FindDataDirectory(); },
      "The data folder share/kelvane that runs and spectra read by default.");

  // Python can read a Spectrum's parts but not assign them, so the text that save writes stays in
  // step with the set that a run uses.
  py::class_<Spectrum>(m, "Spectrum",
                       "A spectrum set: per off-axis direction its position, "
                       "filtration and fluence in the 300 bins of 0.5 keV.")
      .def(py::init(&SpectrumFromArrays), py::arg("positions"), py::arg("filter_mm"),
           py::arg("fluence"), py::arg("comment") = "",
           "From arrays: off-axis positions (cm, the first 0), the aluminium path of each (mm), "
           "the fluence of bins 0.5 to 150 keV (shape (300,) for the central ray, or one row "
           "per position).")
      .def_static(
          "load",
          [](const fs::path& path) {
            return Spectrum{LoadSpectrumSet(path), {}, {}, {}};
          },
          py::arg("path"), "Reads a spectrum CSV file.")
      .def_property_readonly("comment", [](const Spectrum& s) { return s.set.comment; })
      .def_property_readonly("positions",
                             [](const Spectrum& s) {
                               // lastDirection is inclusive, hence the + 1: a value of 2 yields
                               // three positions. The unused tail of the array is left out.
                               return std::vector<double>(
                                   s.set.offAxisPosition.begin(),
                                   s.set.offAxisPosition.begin() + s.set.lastDirection + 1);
                             })
      .def_property_readonly("filter_mm",
                             [](const Spectrum& s) {
                               return std::vector<double>(
                                   s.set.filterPathMm.begin(),
                                   s.set.filterPathMm.begin() + s.set.lastDirection + 1);
                             })
      .def_property_readonly(
          "fluence",
          [](const Spectrum& s) {
            // This is a fresh array and not a view, so changing it in Python leaves the spectrum
            // as it was.
            py::array_t<double> values({s.set.lastDirection + 1, kEnergyBins});
            auto out = values.mutable_unchecked<2>();
            for (int c = 0; c <= s.set.lastDirection; ++c) {
              for (int k = 1; k <= kEnergyBins; ++k) {
                out(c, k - 1) =
                    s.set.fluence[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
              }
            }
            return values;
          },
          "Fluence by direction and bin, shape (directions, 300).")
      .def_property_readonly("energies_kev",
                             [](const Spectrum&) {
                               py::array_t<double> energies(kEnergyBins);
                               auto out = energies.mutable_unchecked<1>();
                               // Bin k stands for 0.5 * k keV: 0.5 for the first and 150 for bin
                               // 300.
                               for (int k = 1; k <= kEnergyBins; ++k) out(k - 1) = 0.5 * k;
                               return energies;
                             })
      .def_readonly("hvl_mm", &Spectrum::halfValueLayerMm,
                    "The central ray's first half-value layer (mm Al), for a generated one.")
      .def_readonly("mean_kev", &Spectrum::meanEnergyKeV)
      .def(
          "save",
          [](const Spectrum& s, const fs::path& path) {
            // Spectra from arrays, from a CSV file or from a joken.dat have no stored text and end
            // here.
            if (s.fileText.empty())
              throw RunError(path.string() + ": only a generated spectrum is saved");
            WriteFileAtomically(path, s.fileText);
          },
          py::arg("path"), "Writes a generated spectrum as kelvane-spectrum writes it.");

#ifdef KELVANE_PYTHON_SPECTRUM
  m.def("spectrum", &GenerateSpectrumFor, py::kw_only(), py::arg("kv"), py::arg("hvl") = py::none(),
        py::arg("aluminium_mm") = py::none(), py::arg("copper_mm") = 0.0,
        py::arg("bowtie") = "body", py::arg("positions") = py::none(),
        py::arg("focus_to_centre") = 60.0, py::arg("data_dir") = py::none(),
        "A TASMIP tube spectrum, filtered by flat aluminium (aluminium_mm, or the thickness that "
        "gives the central ray the first half-value layer hvl, mm Al), copper, and a bowtie "
        "(\"body\", \"head\" or \"flat\"), as kelvane-spectrum makes it.");
#endif

  // The setters store numbers and names as they come; slices is the exception, as its text has to
  // be mapped to an enumerator at once. The joken.dat values are checked when their text is
  // formed.
  py::class_<Conditions>(m, "Conditions",
                         "Every condition of a run: joken.dat's and phantom.json's.")
      .def(py::init<>())
      .def_static("load", &LoadConditions, py::arg("path"),
                  "Reads a joken.dat (or the joken.dat of a folder) and the phantom.json beside "
                  "it.")
      .def_static("preset", &PresetConditionsNamed, py::arg("name"),
                  "The conditions of a phantom preset (default, ctdi-head, ctdi-body, wide-beam, "
                  "long-water).")
      .def_readwrite("spectrum_name", &Conditions::spectrumName,
                     "Line 1 of joken.dat: the spectrum's name in the result's header.")
      .def_readwrite("result_name", &Conditions::resultName, "The result's name, without .dose.")
      .def_property(
          "focus_to_centre", [](const Conditions& c) { return c.values.focusToCentre; },
          [](Conditions& c, double v) { c.values.focusToCentre = v; }, "cm")
      .def_property(
          "beam_width_rotation", [](const Conditions& c) { return c.values.beamWidthRotation; },
          [](Conditions& c, double v) { c.values.beamWidthRotation = v; }, "cm")
      .def_property(
          "beam_width_axial", [](const Conditions& c) { return c.values.beamWidthAxial; },
          [](Conditions& c, double v) { c.values.beamWidthAxial = v; }, "cm")
      .def_property(
          "diameter", [](const Conditions& c) { return c.values.phantomDiameter; },
          [](Conditions& c, double v) { c.values.phantomDiameter = v; }, "cm")
      .def_property(
          "histories", [](const Conditions& c) { return c.values.historyCount; },
          [](Conditions& c, double v) { c.values.historyCount = v; })
      .def_readwrite("spectrum", &Conditions::spectrum)
      .def_property(
          "preset_name", [](const Conditions& c) { return c.phantom.preset; },
          [](Conditions& c, const std::string& v) { c.phantom.preset = v; })
      .def_property(
          "length", [](const Conditions& c) { return c.phantom.length; },
          [](Conditions& c, double v) { c.phantom.length = v; }, "cm, 1 to 200")
      .def_property(
          "material_file", [](const Conditions& c) { return c.phantom.materialFile; },
          [](Conditions& c, const std::string& v) { c.phantom.materialFile = v; })
      .def_property(
          "ring_width", [](const Conditions& c) { return c.phantom.ringWidth; },
          [](Conditions& c, double v) { c.phantom.ringWidth = v; }, "cm")
      .def_property(
          "slice_width", [](const Conditions& c) { return c.phantom.sliceWidth; },
          [](Conditions& c, double v) { c.phantom.sliceWidth = v; }, "cm")
      .def_property(
          "slices", [](const Conditions& c) { return SlicesName(c.phantom.slices); },
          [](Conditions& c, const std::string& v) { c.phantom.slices = SlicesNamed(v); },
          "\"folded\" (by |z|) or \"both-halves\"")
      .def("joken_text", &Conditions::JokenText, "The text of joken.dat, checked.")
      .def(
          "save",
          [](const Conditions& c, const fs::path& directory,
             const std::optional<fs::path>& dataDirectory) {
            WriteConditions(c, directory, DataDirectory(dataDirectory));
          },
          py::arg("directory"), py::arg("data_dir") = py::none(),
          "Writes joken.dat and phantom.json (with the material file) into a folder.");

  // There is no constructor for Python, so instances come from run, load and merge, which keeps
  // the rule that either pending or source is set. The array properties take self as a Python
  // object because the view needs it as its owner.
  py::class_<Result>(m, "Result", "Doses per air kerma at the rotation centre on the tally grid.")
      .def_property_readonly(
          "total",
          [](py::object self) { return ComponentView(self.cast<Result&>().dose, 0, self); },
          "Total dose, shape (slices, rings), a read-only view.")
      .def_property_readonly(
          "primary",
          [](py::object self) { return ComponentView(self.cast<Result&>().dose, 1, self); })
      .def_property_readonly(
          "scattered",
          [](py::object self) { return ComponentView(self.cast<Result&>().dose, 2, self); })
      .def_property_readonly(
          "sigma",
          [](py::object self) -> py::object {
            const Result& result = self.cast<Result&>();
            if (!result.sigma) return py::none();
            // The map has all three components, but this shows component 0, the total. The view
            // points into the optional's own storage, which self keeps alive.
            return ComponentView(*result.sigma, 0, self);
          },
          "Absolute 1 sigma of the total dose (NaN where there is none), or None.")
      .def_property_readonly(
          "ring_edges",
          [](const Result& r) {
            const DoseGrid& grid = r.dose.Grid();
            // Index 0 is the inner edge of ring 1, so the edges count from 0 although the rings
            // count from 1.
            return Edges(grid.Rings(), [&](int i) { return grid.RingEdge(i); });
          },
          "cm from the axis, rings + 1 values.")
      .def_property_readonly(
          "slice_edges",
          [](const Result& r) {
            const DoseGrid& grid = r.dose.Grid();
            return Edges(grid.SliceCount(), [&](int j) { return grid.SliceEdge(j); });
          },
          "cm along the axis (|z| for a folded grid), slices + 1 values.")
      .def_property_readonly("folded", [](const Result& r) { return r.dose.Grid().Folded(); })
      .def_property_readonly("grid", [](const Result& r) { return r.dose.Grid().Describe(); })
      .def_readonly("histories", &Result::histories)
      .def_readonly("seeds", &Result::seeds)
      .def_readonly("phantom_length", &Result::phantomLength)
      .def_property_readonly("diameter", [](const Result& r) { return r.header.phantomDiameter; })
      .def_property_readonly("beam_width_axial",
                             [](const Result& r) { return r.header.beamWidthAxial; })
      .def("indices", &Indices, py::kw_only(), py::arg("centre_band") = py::none(),
           py::arg("periphery_depth") = 1.0, py::arg("lengths_mm") = py::none(),
           "Every figure of the report (its JSON summary) as a dict.")
      .def("save", &SaveResult, py::arg("path"),
           "Writes NAME.dose, NAME.unc, NAME.sums and NAME.h5 (NAME.sums and NAME.h5 alone for a "
           "grid no NAME.dose holds, NAME.chamber for a run with chambers) as one set; returns "
           "the result file written.");

  // The GIL is released inside Run and not by a call guard here, since Run handles Python objects
  // before and after the engine works.
  m.def("run", &Run, py::arg("conditions"), py::kw_only(), py::arg("histories") = py::none(),
        py::arg("threads") = 0, py::arg("seed") = 0, py::arg("target_uncertainty") = 0.0,
        py::arg("target_region") = py::none(), py::arg("chamber") = false,
        py::arg("single_stream") = false, py::arg("exact_reference") = false,
        py::arg("progress") = py::none(), py::arg("data_dir") = py::none(),
        "Runs the engine in this process, without the GIL, and returns its Result (nothing is "
        "written until Result.save). target_region is (first ring, last ring, first slice, last "
        "slice), as Halvrun1's --target-region. progress(done, total) is called between chunks; "
        "Ctrl-C "
        "stops the run there.");
  m.def("load", &LoadResult, py::arg("path"),
        "Reads a result: NAME.dose (with NAME.unc) or NAME.h5.");
  m.def("merge", &Merge, py::arg("runs"), py::arg("output"),
        "Merges runs of other seeds (NAME.dose, NAME.sums or NAME.h5) into output NAME.dose with "
        "its side files, as kelvane-merge, and returns the merged result.");
}
