#include "engine/run/engine_run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/parallel/chunk_plan.h"
#include "engine/parallel/exact_tally.h"
#include "engine/parallel/parallel_run.h"
#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/run/run_result.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/source/reference_kerma.h"
#include "engine/tally/chamber_tally.h"
#include "engine/tally/dose_tally.h"
#include "engine/tally/uncertainty.h"
#include "engine/transport/transport.h"
#include "formats/progress/progress_record.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

// The tally grid of the phantom, with a message naming phantom.json for one that makes none.
DoseGrid PhantomGrid(const PhantomConditions& phantom, double diameter) {
  try {
    return GridForPhantom(phantom, diameter);
  } catch (const std::invalid_argument& error) {
    throw RunError("phantom.json, joken.dat: the phantom (" + CGeneral(phantom.length) +
                   " cm long, " + CGeneral(diameter) +
                   " cm across) makes no tally grid: expected " + error.what());
  }
}

// The target band on `grid`: the band asked for, except that the default one (rings 1 to 5 of
// slice 1, the centre of a folded grid) stays the centre on any grid: its rings up to the grid's
// last, and along both halves the one or two slices about z = 0.
TallyBand TargetBandOn(const TallyBand& asked, const DoseGrid& grid) {
  const TallyBand centre;
  const bool isDefault = asked.ringFirst == centre.ringFirst && asked.ringLast == centre.ringLast &&
                         asked.sliceFirst == centre.sliceFirst &&
                         asked.sliceLast == centre.sliceLast;
  if (!isDefault) return asked;
  TallyBand band = asked;
  band.ringLast = std::min(band.ringLast, grid.Rings());
  if (!grid.Folded()) {
    const int count = grid.SliceCount();
    band.sliceFirst = count % 2 == 1 ? count / 2 + 1 : count / 2;
    band.sliceLast = count / 2 + 1;
  }
  return band;
}

// One Enter press: one line read and ignored. End of input counts as Enter.
void WaitForEnter(std::istream& input) {
  std::string ignored;
  std::getline(input, ignored);
}

// A percentage in three significant digits: "1.23", "0.0456".
std::string Percent(double value) {
  return CGeneral(value, 3);
}

// "rings 1-5 of slice 1", "rings 1-5 of slices 1-3".
std::string BandText(const TallyBand& band) {
  const auto range = [](int first, int last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
  };
  return (band.ringFirst == band.ringLast ? "ring " : "rings ") +
         range(band.ringFirst, band.ringLast) +
         (band.sliceFirst == band.sliceLast ? " of slice " : " of slices ") +
         range(band.sliceFirst, band.sliceLast);
}

// The result's file name: the one --output gave, checked as line 2 of joken.dat is (against
// the spectrum file of line 1, `spectrumLine`), or line 2's own.
std::string ResultNameOf(const RunConditions& conditions, std::string spectrumLine,
                         const EngineOptions& options) {
  if (options.resultName.empty()) return ResultFileName(conditions);
  while (!spectrumLine.empty() && spectrumLine.back() == ' ') spectrumLine.pop_back();
  const std::string name = OutputFileName(options.resultName);
  if (const std::string problem = ResultFileNameProblem(name, spectrumLine); !problem.empty()) {
    throw RunError("--output " + options.resultName + ": " + problem);
  }
  return name;
}

void Line(std::ostream& output, const std::string& text = "") {
  output << text << '\n';
}

// What a run chooses once for all its histories, as the template arguments of its history loop
// (RunHistory): how its flights score (FlightScoring), whether they score the pencil chambers,
// whether every other history is mirrored (a grid along both halves) and whether the table
// position shifts the photons along the axis. A loop built for one choice holds none of the
// others' code.
template <FlightScoring kScoring, bool kChambers, bool kMirrorOdd, bool kTableOffset>
struct HistoryCase {
  // One history: from the source, through the phantom, into the tally, the chambers and the
  // reference. `history` counts the histories of the stream; with kMirrorOdd the odd ones are
  // mirrored. Everything it calls is inlined into it, so that a history's loop calls nothing (as
  // the stream's block refill is written for).
  //
  // The source starts its photons on the +z side of the central plane, which a grid folded by |z|
  // cannot tell from the other. On a grid along both halves, a mirrored history starts at the
  // mirror image of its photon in that plane (z and the direction's z reversed): the phantom and
  // the beam are symmetric in it, so the history is as likely as the one it mirrors, and runs that
  // mirror every other history fill both halves alike. The mirror is taken in the beam's own
  // plane, before the table position shifts the photon along the axis.
  [[gnu::flatten]] static void RunHistory(std::int32_t bin, std::int64_t history,
                                          HistoryStream& stream, const BeamGeometry& geometry,
                                          const RunConditions& conditions,
                                          const PhysicsTables& tables, DoseTally& tally,
                                          double& airKermaReference, const FlightScorers& scorers) {
    double share = 0.0;
    Photon photon = SampleSourcePhoton(bin, stream, geometry, conditions, tables, share);
    if constexpr (kMirrorOdd) {
      if ((history & 1) != 0) {
        photon.z = -photon.z;
        photon.sinPhi = -photon.sinPhi;
      }
    }
    if constexpr (kTableOffset) photon.z += geometry.tableOffset;
    airKermaReference += share;
    BeginHistory(tally, share);
    if constexpr (kChambers) BeginChamberHistory(*scorers.chamber, share);
    TransportPhotonBy<kScoring, kChambers>(photon, stream, geometry, tables, tally, scorers);
    if constexpr (kChambers) EndChamberHistory(*scorers.chamber);
    EndHistory(tally);
  }
};

// Calls run(std::bool_constant<value>()).
template <class Run>
void WithBool(bool value, Run&& run) {
  if (value) {
    run(std::true_type());
  } else {
    run(std::false_type());
  }
}

// Calls run(HistoryCase<...>()) with the case of a run on `tally` whose flights score the
// chambers or not (`chambers`), by the track-length estimator or not (`trackLength`), whose
// histories are mirrored every other one or not (`mirrorOdd`), with the table position
// `tableOffset`: the one choice a run's loop is built for.
template <class Run>
void WithHistoryCase(const DoseTally& tally, bool chambers, bool trackLength, bool mirrorOdd,
                     float tableOffset, Run&& run) {
  WithBool(chambers, [&](auto withChambers) {
    WithBool(mirrorOdd, [&](auto mirror) {
      WithBool(tableOffset != 0.0f, [&](auto offset) {
        constexpr bool kChambers = decltype(withChambers)::value;
        constexpr bool kMirror = decltype(mirror)::value;
        constexpr bool kOffset = decltype(offset)::value;
        if (trackLength) {
          run(HistoryCase<FlightScoring::kTrackLength, kChambers, kMirror, kOffset>());
        } else if (kMirror || !tally.onResultFileGrid) {
          run(HistoryCase<FlightScoring::kAnalogOnAnyGrid, kChambers, kMirror, kOffset>());
        } else if constexpr (!kMirror) {
          // A grid along both halves, which mirrors, is never the result file's.
          run(HistoryCase<FlightScoring::kAnalogOnResultFileGrid, kChambers, false, kOffset>());
        }
      });
    });
  });
}

// The chambers of a run that asks for them: their volumes and coefficients, the free-in-air
// reading's share per history of each bin, and the sums of the chunks of a pass.
struct RunChambers {
  ChamberSetup setup;
  std::vector<double> freeInAirShares;
  std::mutex mutex;
  ExactChamberSums pass;
};

std::unique_ptr<RunChambers> MakeRunChambers(const EngineOptions& options,
                                             const BeamGeometry& geometry,
                                             const RunConditions& conditions,
                                             const PhysicsTables& tables) {
  if (!options.chamber) return nullptr;
  std::array<float, kEnergyBins + 1> coefficient = tables.airEnergyTransfer;
  if (!options.chamberCoefficients.empty()) {
    if (options.chamberCoefficients.size() != coefficient.size()) {
      throw RunError("the chambers' coefficients must give every energy bin 0 to " +
                     std::to_string(kEnergyBins));
    }
    std::copy(options.chamberCoefficients.begin(), options.chamberCoefficients.end(),
              coefficient.begin());
  }
  auto chambers = std::make_unique<RunChambers>();
  chambers->setup = MakeChamberSetup(geometry.phantomRadius, geometry.axialHalfLength, coefficient);
  chambers->freeInAirShares = FreeInAirShares(chambers->setup, geometry, conditions, tables);
  return chambers;
}

// What a rank's share of the dose depends on besides the seed's chunks: the four input files,
// by name and the FNV-1a hash of the bytes it loaded, and the options that shape the run.
using RunInputs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kOptionsEntry = "the options";
constexpr const char* kPhantomEntry = "the phantom";

// The names of the physics data files the run read: the phantom material's, then the air's and
// the filter's.
std::string DataFileName(const PhysicsTables& tables, std::size_t i) {
  return i == 0 ? tables.materialFile : kPhysicsDataFiles[i];
}

RunInputs InputsOf(const std::string& jokenText, const PhysicsTables& tables,
                   const EngineOptions& options, const TallyBand& band, const DoseGrid& grid,
                   const PhantomConditions& phantom) {
  RunInputs inputs = {{"joken.dat", Fnv1a64Hex(jokenText)}};
  for (std::size_t i = 0; i < tables.dataHashes.size(); ++i) {
    inputs.emplace_back(DataFileName(tables, i), tables.dataHashes[i]);
  }
  char length[32];
  const auto lengthEnd = std::to_chars(length, length + sizeof length, phantom.length);
  std::string described =
      std::string(length, lengthEnd.ptr) + " cm long, tallied on " + grid.Describe();
  if (phantom.tablePosition != 0.0) {
    char position[32];
    const auto positionEnd =
        std::to_chars(position, position + sizeof position, phantom.tablePosition);
    described += ", the beam " + std::string(position, positionEnd.ptr) + " cm along the axis";
  }
  inputs.emplace_back(kPhantomEntry, described);
  char target[32];
  const auto written = std::to_chars(target, target + sizeof target, options.targetPercent);
  inputs.emplace_back(
      kOptionsEntry,
      std::string(options.chamber ? "--chamber " : "") +
          (options.estimator == DoseEstimator::kTrackLength ? "--estimator track-length " : "") +
          "--seed " + std::to_string(options.seed) + " --target-uncertainty " +
          std::string(target, written.ptr) + " --target-region " + std::to_string(band.ringFirst) +
          "-" + std::to_string(band.ringLast) + "," + std::to_string(band.sliceFirst) + "-" +
          std::to_string(band.sliceLast));
  return inputs;
}

// The inputs as one text, an entry a line ("name\tvalue"), for sending to the other ranks.
std::string InputsText(const RunInputs& inputs) {
  std::string text;
  for (const auto& [name, value] : inputs) text += name + '\t' + value + '\n';
  return text;
}

// Every rank must run on what rank 0 runs on: its chunks are added to rank 0's as if they came
// from the same run. Rank 0 sends its inputs; a rank whose own differ ends the run, naming the
// first that differs, and so do the others, once they learn that one did.
void RequireTheInputsOfRankZero(Cluster& ranks, const RunInputs& mine) {
  const std::string mineText = InputsText(mine);
  const std::string rootText = ranks.TextFromRoot(mineText);
  std::string differs;
  if (rootText != mineText) {
    const std::vector<std::string> rootLines = TextLines(rootText);
    for (std::size_t i = 0; i < mine.size() && differs.empty(); ++i) {
      const std::string line = mine[i].first + '\t' + mine[i].second;
      if (i < rootLines.size() && rootLines[i] == line) continue;
      const std::string rootValue =
          i < rootLines.size() && rootLines[i].starts_with(mine[i].first + '\t')
              ? rootLines[i].substr(mine[i].first.size() + 1)
              : "(none)";
      const std::string rank = "rank " + std::to_string(ranks.Rank());
      const bool described = mine[i].first == kOptionsEntry || mine[i].first == kPhantomEntry;
      differs = described ? rank + " runs with other " +
                                (mine[i].first == kOptionsEntry ? "options" : "phantom") +
                                " than rank 0: \"" + mine[i].second + "\" here, \"" + rootValue +
                                "\" at rank 0"
                          : rank + " read another " + mine[i].first + " than rank 0: FNV-1a hash " +
                                mine[i].second + " here, " + rootValue +
                                " at rank 0; every rank must read the same input files";
    }
    if (differs.empty())
      differs = "rank " + std::to_string(ranks.Rank()) + " read other inputs than rank 0";
  }
  if (!ranks.OnEveryRank(differs.empty())) {
    // Rank 0 tells what the first rank that differs found: a rank's own message may not reach
    // the console before the job is ended.
    const std::string first = ranks.FirstTextAtRoot(differs);
    throw RunError(!first.empty() ? first + "; nothing was run"
                                  : "another rank read other inputs than rank 0; nothing was run");
  }
}

// The run's progress as the record and the console tell it. Everything is done on the thread that
// runs EngineRun, between bins or chunks, never in a history's loop. A record that cannot be
// written is given up: the run and its result do not depend on it.
class RunProgress {
 public:
  RunProgress(std::ostream& console, std::function<double()> seconds, bool active)
      : console_(console), seconds_(std::move(seconds)), active_(active) {
    if (!seconds_) {
      seconds_ = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      };
    }
    record_.pid = static_cast<std::int64_t>(::getpid());
  }

  void SetPath(const std::filesystem::path& path) { path_ = path; }
  bool HasPath() const { return !path_.empty(); }
  void SetResult(const std::string& result) { record_.result = result; }
  void SetHook(std::function<void(std::int64_t, std::int64_t)> hook) {
    onProgress_ = std::move(hook);
  }

  void Waiting(std::int64_t total) {
    record_.historiesTotal = total;
    Set(RunState::kWaiting);
  }
  void Running() {
    start_ = seconds_();
    lastConsole_ = start_;
    Set(RunState::kRunning);
  }
  // `done` histories of the total have run.
  void Done(std::int64_t done) {
    if (onProgress_) onProgress_(done, record_.historiesTotal);
    if (!active_) return;
    const double now = seconds_();
    record_.historiesDone = done;
    const double elapsed = now - start_;
    if (done > 0 && elapsed > 0.0) {
      record_.rate = static_cast<double>(done) / elapsed;
      record_.secondsLeft =
          static_cast<double>(std::max<std::int64_t>(0, record_.historiesTotal - done)) /
          record_.rate;
    }
    if (done > 0 && done < record_.historiesTotal &&
        now - lastConsole_ >= kConsoleProgressSeconds) {
      lastConsole_ = now;
      console_ << ProgressLine(done, record_.historiesTotal, record_.secondsLeft) << std::endl;
    }
    if (now - lastRecord_ >= kRecordProgressSeconds) Write(now);
  }
  void Finished(std::int64_t done, const std::string& result, const std::string& message) {
    record_.historiesDone = done;
    record_.secondsLeft = 0.0;
    record_.result = result;
    record_.message = message;
    Set(RunState::kFinished);
  }
  // The record goes with the run that kept it for itself alone.
  void Remove() {
    if (!active_ || path_.empty()) return;
    std::error_code error;
    std::filesystem::remove(path_, error);
  }
  void Failed(const std::string& message) {
    record_.message = message;
    Set(RunState::kFailed);
  }

 private:
  void Set(RunState state) {
    record_.state = state;
    if (active_) Write(seconds_());
  }
  void Write(double now) {
    lastRecord_ = now;
    if (path_.empty()) return;
    try {
      WriteProgressRecord(path_, record_);
    } catch (const RunError&) {
      path_.clear();
    }
  }

  std::ostream& console_;
  std::function<double()> seconds_;
  std::function<void(std::int64_t, std::int64_t)> onProgress_;
  bool active_;
  std::filesystem::path path_;
  ProgressRecord record_;
  double start_ = 0.0;
  double lastConsole_ = 0.0;
  double lastRecord_ = -1e300;
};

// "2 min 10 s", "45 s", "1 h 5 min".
std::string DurationText(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::ceil(std::max(0.0, seconds)));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

void RunEngine(std::istream& input, std::ostream& consoleOutput,
               const std::filesystem::path& workingDirectory, const ClockFunction& clock,
               const EngineOptions& options, Cluster& ranks, RunProgress& progress,
               const PhantomConditions& phantom);

}  // namespace

std::string ProgressLine(std::int64_t done, std::int64_t total, double secondsLeft) {
  const std::int64_t percent = total > 0 ? done * 100 / total : 0;
  return "  " + std::to_string(percent) + " % done, about " + DurationText(secondsLeft) + " left";
}

ClockTime LocalClockTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return ClockTime{local.tm_hour, local.tm_min, local.tm_sec};
}

std::filesystem::path CheckpointPath(const std::filesystem::path& resultPath) {
  return std::filesystem::path(resultPath)
      .replace_filename(resultPath.stem().string() + ".checkpoint.sums");
}

std::string TimeLine(const char* label, const ClockTime& time) {
  std::string text = " ";
  text += label;
  text += FortranI(time.hour, 2);
  text += ':';
  text += FortranI(time.minute, 2);
  text += ':';
  text += FortranI(time.second, 2);
  return text;
}

void EngineRun(std::istream& input, std::ostream& consoleOutput,
               const std::filesystem::path& workingDirectory, const ClockFunction& clock,
               const EngineOptions& options, Cluster* cluster, const PhantomConditions& phantom) {
  SingleProcess alone;
  Cluster& ranks = cluster != nullptr ? *cluster : alone;
  RunProgress progress(consoleOutput, options.steadySeconds, ranks.Rank() == 0);
  const bool asked = !options.progressFile.empty();
  if (asked) progress.SetPath(workingDirectory / options.progressFile);
  progress.SetHook(options.onProgress);
  try {
    RunEngine(input, consoleOutput, workingDirectory, clock, options, ranks, progress, phantom);
  } catch (const std::exception& error) {
    progress.Failed(error.what());
    if (!asked) progress.Remove();
    throw;
  }
  if (!asked) progress.Remove();
}

namespace {

// The value of the entry `name` of the run's inputs.
std::string InputOf(const RunInputs& inputs, const char* name) {
  for (const auto& [entry, value] : inputs) {
    if (entry == name) return value;
  }
  return {};
}

// What a run is, once its inputs are loaded and checked: the tables, the conditions and the
// beam, the grid and its target band, the chambers, what the ranks must share, where the result
// goes and how the histories are shared out among the bins.
struct RunPlan {
  UniformLookups lookups;
  PhysicsTables tables;
  // joken.dat as read: parsed for the run, and kept line by line for the sums file.
  std::string jokenText;
  std::vector<std::string> jokenLines;
  RunConditions conditions;
  BeamGeometry geometry;
  DoseGrid grid;
  TallyBand targetBand;
  std::unique_ptr<RunChambers> chambers;
  // With --estimator track-length: the coefficients and the grid the flights are walked through.
  std::optional<TrackLengthSetup> trackLength;
  RunInputs inputs;
  std::filesystem::path resultPath;
  // What stood at the result when the run was loaded: at the end it is replaced only if it is
  // still that (NAME.h5, which every run writes, for a grid that no NAME.dose holds).
  FileIdentity resultAtStart;
  // Histories before each bin, for the progress of a run in one stream (a run in passes shares
  // the same total among them), and all of them.
  std::vector<std::int64_t> historiesBefore;
  std::int64_t historyTotal = 0;
  // Every other history mirrored in the central plane on a grid that tells the halves apart.
  bool mirrorOdd = false;
  // Where the run keeps its checkpoint, and the checkpoint it resumes (checked, at rank 0 alone),
  // with the chunks it holds and its target's text (on every rank).
  std::filesystem::path checkpointPath;
  std::optional<RunSums> resumed;
  std::vector<std::size_t> resumedChunks;
  std::string resumedTarget;
};

// What the flights of the plan's histories score beside the tally: `chamber` when the plan has
// the chambers, the track-length setup when it takes that estimator.
FlightScorers ScorersOf(const RunPlan& plan, ChamberTally& chamber) {
  FlightScorers scorers;
  if (plan.chambers) {
    scorers.chamber = &chamber;
    scorers.chamberSetup = &plan.chambers->setup;
  }
  if (plan.trackLength) scorers.trackLength = &*plan.trackLength;
  return scorers;
}

// What the histories gave: their exact sums and those sums in double precision, the histories
// run in each bin, why the run stopped and, with a target, what was wanted and reached.
struct RunOutcome {
  explicit RunOutcome(const DoseGrid& grid) : sums(grid), tally(grid) {}

  ExactTally sums;
  DoseTally tally;
  double airKermaReference = 0.0;
  std::vector<std::int64_t> historiesByBin = std::vector<std::int64_t>(kEnergyBins + 2, 0);
  RunStop stop = RunStop::kHistoryCount;
  std::string targetText;
  // The chunks of the run's plan (none for a single stream).
  std::size_t chunkCount = 0;
};

// The chunks of the run's passes in one list, numbered as their streams are, with the histories
// of each bin they hold.
std::vector<Chunk> ChunksOf(const std::vector<std::vector<Chunk>>& passes,
                            std::vector<std::int64_t>& historiesByBin) {
  std::vector<Chunk> chunks;
  for (const auto& pass : passes) chunks.insert(chunks.end(), pass.begin(), pass.end());
  historiesByBin.assign(kEnergyBins + 2, 0);
  for (const Chunk& chunk : chunks) {
    historiesByBin[static_cast<std::size_t>(chunk.bin)] += chunk.histories;
  }
  return chunks;
}

// What the sums file records of the run beside its sums, which the result and the checkpoint
// share: the seed and its stream, the reference, the histories asked for, the band, the phantom,
// the data files and joken.dat, and where the command line sent the result.
RunSums RunRecord(const RunPlan& plan, const EngineOptions& options,
                  const PhantomConditions& phantom, const std::filesystem::path& workingDirectory,
                  std::size_t chunkCount, const std::vector<std::int64_t>& historiesByBin,
                  double requestedHistories) {
  RunSums run;
  run.version = ProgramVersion();
  run.seeds = {options.seed};
  run.streams = {options.singleStream ? SingleStreamRange()
                                      : SeedStreamRange(options.seed, chunkCount)};
  run.referenceComputed = options.exactReference;
  if (options.exactReference) {
    run.computedReference = ComputedAirKermaReference(historiesByBin, plan.geometry, plan.tables);
  }
  run.requestedHistories = requestedHistories;
  run.band = plan.targetBand;
  run.phantomLength = phantom.length;
  if (phantom.preset != "default") run.phantomPreset = phantom.preset;
  run.tablePosition = phantom.tablePosition;
  if (options.estimator == DoseEstimator::kTrackLength) run.estimator = "track-length";
  // The hashes of the bytes loaded, which every rank shares.
  for (std::size_t i = 0; i < plan.tables.dataHashes.size(); ++i) {
    run.dataHashes.emplace_back(DataFileName(plan.tables, i), plan.tables.dataHashes[i]);
  }
  run.material = plan.tables.material;
  run.jokenLines = plan.jokenLines;
  // Where the result went, when the command line chose it.
  if (!options.resultName.empty()) run.output = plan.resultPath.filename().string();
  if (options.directoryChosen) {
    run.directory = std::filesystem::absolute(workingDirectory).lexically_normal().string();
  }
  return run;
}

// The checkpoint `label` at `path`, read and checked against the run that resumes it, whose
// plan has `chunkCount` chunks: a checkpoint, of the same joken.dat, data files, phantom and grid,
// seed, target and options. Throws InputError naming the file and what differs.
RunSums ReadCheckpointFor(const std::filesystem::path& path, const std::string& label,
                          const RunPlan& plan, const RunSums& record) {
  RunSums checkpoint = ReadRunSums(path, label);
  const auto refuse = [&](const std::string& what) {
    throw InputError(label, 0,
                     "expected a checkpoint of this run, found one " + what +
                         "; --resume takes the checkpoint of the same run");
  };
  if (checkpoint.stop != RunStop::kCheckpoint) {
    throw InputError(label, 0,
                     std::string("expected a checkpoint (\"stop = checkpoint\"), found the sums "
                                 "of a run that stopped as \"") +
                         RunStopText(checkpoint.stop) + "\"; --resume takes NAME.checkpoint.sums");
  }
  if (checkpoint.jokenLines != record.jokenLines) refuse("of another joken.dat");
  for (std::size_t i = 0; i < record.dataHashes.size(); ++i) {
    if (i >= checkpoint.dataHashes.size() || checkpoint.dataHashes[i] != record.dataHashes[i]) {
      refuse("of another " + record.dataHashes[i].first + " (its FNV-1a hash differs)");
    }
  }
  if (checkpoint.material != record.material) refuse("of another phantom material");
  if (!(checkpoint.sums.Grid() == plan.grid)) {
    refuse("tallied on " + checkpoint.sums.Grid().Describe() + ", not " + plan.grid.Describe());
  }
  if (checkpoint.phantomLength != record.phantomLength) refuse("of a phantom of another length");
  if (checkpoint.tablePosition != record.tablePosition) refuse("of another table position");
  if (checkpoint.seeds != record.seeds) {
    refuse("of seed " + SeedListText(checkpoint.seeds) + ", not " + SeedListText(record.seeds));
  }
  if (!(checkpoint.streams == record.streams)) refuse("of another plan of chunks");
  const TallyBand& band = checkpoint.band;
  if (band.ringFirst != record.band.ringFirst || band.ringLast != record.band.ringLast ||
      band.sliceFirst != record.band.sliceFirst || band.sliceLast != record.band.sliceLast)
    refuse("of another target region");
  if (checkpoint.referenceComputed != record.referenceComputed) {
    refuse(checkpoint.referenceComputed ? "with --exact-reference" : "without --exact-reference");
  }
  if (checkpoint.requestedHistories != record.requestedHistories) {
    refuse("of another history count");
  }
  const std::string options = InputOf(plan.inputs, kOptionsEntry);
  if (checkpoint.checkpoint->options != options) {
    refuse("run with the options \"" + checkpoint.checkpoint->options + "\", not \"" + options +
           "\"");
  }
  return checkpoint;
}

// The checkpoint of options.resumeFile, of the same plan of chunks, checked before the greeting.
// Rank 0 alone reads it and keeps its sums; every rank learns the chunks it holds (and the
// target's text). Under several ranks a checkpoint that rank 0 refuses ends every rank, with rank
// 0's message.
void ResumeCheckpoint(RunPlan& plan, const EngineOptions& options, const PhantomConditions& phantom,
                      const std::filesystem::path& workingDirectory, Cluster& ranks) {
  const bool root = ranks.Rank() == 0;
  std::string refused;
  if (root) {
    try {
      std::vector<std::int64_t> planByBin;
      const std::size_t chunkCount =
          ChunksOf(PlanPasses(plan.conditions, plan.geometry,
                              options.targetPercent > 0.0 ? kTargetPasses : 1),
                   planByBin)
              .size();
      const RunSums record = RunRecord(plan, options, phantom, workingDirectory, chunkCount,
                                       planByBin, plan.conditions.historyCount);
      const std::string label = options.resumeFile.string();
      plan.resumed = ReadCheckpointFor(workingDirectory / options.resumeFile, label, plan, record);
      for (const std::size_t c : plan.resumed->checkpoint->chunks) {
        if (c >= chunkCount) {
          throw InputError(label, 0,
                           "expected the chunks of a run of " + std::to_string(chunkCount) +
                               " chunks, found chunk " + std::to_string(c));
        }
      }
      plan.resumedChunks = plan.resumed->checkpoint->chunks;
      plan.resumedTarget = plan.resumed->target;
    } catch (const std::exception& error) {
      if (ranks.Size() == 1) throw;
      refused = error.what();
    }
  }
  if (ranks.Size() == 1) return;
  if (!ranks.FromRoot(refused.empty())) {
    throw RunEndedOnEveryRank(
        root ? refused : "rank 0 refused the checkpoint " + options.resumeFile.string());
  }
  const std::string chunks = ranks.TextFromRoot(ChunkListText(plan.resumedChunks));
  plan.resumedTarget = ranks.TextFromRoot(plan.resumedTarget);
  if (!root) plan.resumedChunks = ParseChunkList(chunks).value();
}

// Loads and checks everything the run reads, before the greeting: a run that cannot start says
// so before anyone presses Enter. Every rank checks that it read what rank 0 read.
RunPlan PlanRun(const std::filesystem::path& workingDirectory, const EngineOptions& options,
                Cluster& ranks, const PhantomConditions& phantom) {
  PhysicsTables tables = LoadPhysicsTables(workingDirectory, phantom.materialFile);
  std::string jokenText =
      ReadBoundedFile(workingDirectory / "joken.dat", "joken.dat", kInputFileLimits);
  std::vector<std::string> jokenLines = TextLines(jokenText);
  RunConditions conditions = ParseRunConditions(jokenText, "joken.dat");
  BeamGeometry geometry = DeriveBeamGeometry(conditions, tables);
  // The phantom reaches from -length/2 to +length/2 along the axis, the beam centred on it.
  geometry.axialHalfLength = static_cast<float>(0.5 * phantom.length);
  geometry.tableOffset = static_cast<float>(phantom.tablePosition);
  DoseGrid grid = PhantomGrid(phantom, conditions.phantomDiameter);
  const TallyBand targetBand = TargetBandOn(options.targetBand, grid);
  if (!BandWithin(targetBand, grid)) {
    throw RunError("the target region, " + BandText(targetBand) +
                   ", lies beyond the run's tally grid of " + grid.Describe() +
                   "; nothing was run");
  }
  const bool checkpointed = options.checkpointMinutes > 0.0 || !options.resumeFile.empty();
  if (checkpointed && options.singleStream) {
    throw RunError(
        "a checkpoint holds the chunks of a run in chunks; --single-stream is one stream: "
        "--checkpoint-minutes and --resume need a run without it");
  }
  // A phantom the chambers do not fit in is refused before the greeting.
  std::unique_ptr<RunChambers> chambers = MakeRunChambers(options, geometry, conditions, tables);
  std::optional<TrackLengthSetup> trackLength;
  if (options.estimator == DoseEstimator::kTrackLength) {
    trackLength = MakeTrackLengthSetup(tables, grid, geometry.phantomRadius,
                                       geometry.axialHalfLength, options.trackLengthFactor);
  }
  RunInputs inputs = InputsOf(jokenText, tables, options, targetBand, grid, phantom);
  RequireTheInputsOfRankZero(ranks, inputs);
  std::filesystem::path resultPath =
      workingDirectory / ResultNameOf(conditions, jokenLines.at(0), options);
  const FileIdentity resultAtStart = IdentifyFile(
      grid.FitsResultFile() ? resultPath
                            : std::filesystem::path(resultPath).replace_extension(".h5"));
  RunPlan plan{.lookups = TabulateUniformLookups(),
               .tables = std::move(tables),
               .jokenText = std::move(jokenText),
               .jokenLines = std::move(jokenLines),
               .conditions = conditions,
               .geometry = geometry,
               .grid = grid,
               .targetBand = targetBand,
               .chambers = std::move(chambers),
               .trackLength = std::move(trackLength),
               .inputs = std::move(inputs),
               .resultPath = std::move(resultPath),
               .resultAtStart = resultAtStart,
               .historiesBefore = {},
               .historyTotal = 0,
               .mirrorOdd = !grid.Folded(),
               .checkpointPath = {},
               .resumed = {},
               .resumedChunks = {},
               .resumedTarget = {}};
  plan.checkpointPath = CheckpointPath(plan.resultPath);
  if (!options.resumeFile.empty())
    ResumeCheckpoint(plan, options, phantom, workingDirectory, ranks);
  plan.historiesBefore.assign(kEnergyBins + 2, 0);
  ForEachBin(plan.conditions, plan.geometry, [&](std::int32_t bin, std::int32_t count) {
    plan.historiesBefore[static_cast<std::size_t>(bin)] = plan.historyTotal;
    if (count > 0) plan.historyTotal += count;
  });
  return plan;
}

// The greeting and the first wait: rank 0 reads the Enter, the others wait for it.
void GreetAndWait(std::istream& input, std::ostream& output, bool root, Cluster& ranks) {
  Line(output);
  Line(output, " <<< Monte Carlo Simulation >>>");
  Line(output);
  Line(output, "  ---  Push Enter key to start  ---");
  output.flush();
  if (root) WaitForEnter(input);
  ranks.Synchronise();
}

// The line of bin `bin` of the run's last bin.
void BinLine(std::ostream& output, std::int32_t bin, std::int32_t lastBin) {
  output << ' ' << bin << " / " << lastBin << std::endl;
}

// The run as the engine first did it: every history from the one random sequence, bin after bin,
// on the calling thread.
RunOutcome RunSingleStream(const RunPlan& plan, const DoseTally& blank, std::ostream& output,
                           RunProgress& progress) {
  RunOutcome outcome(plan.grid);
  outcome.tally = blank;
  DoseTally& tally = outcome.tally;
  HistoryStream stream(InitialiseRandomStream(), plan.lookups);
  const auto binStart = [&](std::int32_t bin) {
    BinLine(output, bin, plan.geometry.lastBin);
    progress.Done(plan.historiesBefore[static_cast<std::size_t>(bin)]);
  };
  ChamberTally chamber;
  const FlightScorers scorers = ScorersOf(plan, chamber);
  WithHistoryCase(tally, plan.chambers != nullptr, plan.trackLength.has_value(), plan.mirrorOdd,
                  plan.geometry.tableOffset, [&](auto historyCase) {
                    std::int64_t history = 0;
                    ForEachHistory(plan.conditions, plan.geometry, binStart, [&](std::int32_t bin) {
                      historyCase.RunHistory(bin, history++, stream, plan.geometry, plan.conditions,
                                             plan.tables, tally, outcome.airKermaReference,
                                             scorers);
                    });
                  });
  // Every bin ran its whole count.
  ForEachBin(plan.conditions, plan.geometry, [&](std::int32_t bin, std::int32_t count) {
    if (count > 0) outcome.historiesByBin[static_cast<std::size_t>(bin)] = count;
  });
  SettleTally(tally);
  outcome.sums.Add(tally, outcome.airKermaReference);
  if (plan.chambers) {
    for (std::size_t bin = 0; bin < outcome.historiesByBin.size(); ++bin) {
      chamber.sums[ChamberTally::kFreeInAir] +=
          static_cast<double>(outcome.historiesByBin[bin]) * plan.chambers->freeInAirShares[bin];
    }
    plan.chambers->pass.Add(chamber);
    outcome.sums.AddChamber(plan.chambers->pass);
  }
  return outcome;
}

// The bits of a round of agreement between the ranks (Cluster::Ask): the signal a rank has had
// (SIGTERM, SIGINT, SIGUSR1, another), rank 0's timer, and whether a rank still has chunks of the
// pass to run.
constexpr std::uint32_t kSignalBits = 0xF;
constexpr std::uint32_t kTimerBit = 0x10;
constexpr std::uint32_t kBusyBit = 0x20;

std::uint32_t SignalBit(int signal) {
  switch (signal) {
    case 0:
      return 0;
    case SIGTERM:
      return 0x1;
    case SIGINT:
      return 0x2;
    case SIGUSR1:
      return 0x4;
    default:
      return 0x8;
  }
}

// The name of the signal of `bits` that stops a run (the first of them, when ranks had several).
std::string SignalName(std::uint32_t bits) {
  if ((bits & 0x1) != 0) return "SIGTERM";
  if ((bits & 0x2) != 0) return "SIGINT";
  if ((bits & 0x4) != 0) return "SIGUSR1";
  return "a signal";
}

// Whether the answer of a round asks for a checkpoint: a signal at any rank, or rank 0's timer.
bool AsksForCheckpoint(std::uint32_t answer) {
  return (answer & (kSignalBits | kTimerBit)) != 0;
}

// How a run in chunks keeps its checkpoint: which chunks have finished, when it was last written,
// whether a signal asks the run to stop, and the rounds in which the ranks agree on when to write
// it. A rank asks a round between its chunks and goes on running them until the answer comes, so
// that no rank waits for another on the way; every rank acts on the same answers in the same
// order.
class RunCheckpointer {
 public:
  RunCheckpointer(const RunPlan& plan, const EngineOptions& options, RunSums record,
                  std::size_t chunkCount, Cluster& ranks, std::ostream& output)
      : plan_(plan),
        options_(options),
        record_(std::move(record)),
        finished_(chunkCount, 0),
        seconds_(options.steadySeconds),
        ranks_(ranks),
        output_(output) {
    if (!seconds_) {
      seconds_ = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      };
    }
    last_ = seconds_();
  }

  // The signal that asks this rank to stop, or 0.
  int Signal() const { return options_.stopSignal != nullptr ? options_.stopSignal->load() : 0; }
  bool Finished(std::size_t chunk) const { return finished_[chunk] != 0; }
  void Finish(std::size_t chunk) { finished_[chunk] = 1; }
  const std::vector<std::uint8_t>& Marks() const { return finished_; }

  // For the tests of stopping: `ran` chunks have finished in this run, on this rank.
  void Ran(std::size_t ran) {
    if (!raised_ && options_.signalAfterChunk >= 0 &&
        ran >= static_cast<std::size_t>(options_.signalAfterChunk)) {
      raised_ = true;
      std::raise(SIGTERM);
    }
  }

  // Between chunks: the answer of the open round once it has come, when it asks for a checkpoint
  // or says that no rank is `busy` any more; nothing otherwise. A round answered with neither is
  // followed by the next one, asked with this rank's state now.
  std::optional<std::uint32_t> Poll(bool busy) {
    // In one process a round is answered as it is asked: the second ask sees the state now.
    for (int i = 0; i < 2; ++i) {
      if (!open_) Ask(busy);
      const std::optional<std::uint32_t> answer = ranks_.Answer(false);
      if (!answer) return std::nullopt;
      open_ = false;
      if (AsksForCheckpoint(*answer) || (*answer & kBusyBit) == 0) return answer;
    }
    return std::nullopt;
  }
  // The answer of the open round (asked now with this rank's state, when none is open), waited
  // for.
  std::uint32_t Wait(bool busy) {
    if (!open_) Ask(busy);
    open_ = false;
    return ranks_.Answer(true).value();
  }

  // Writes at rank 0 the checkpoint of `sums` (those of the chunks marked in `finished`, every
  // rank's) with the target's text, asked for by `answer`; then, for a signal, stops the run on
  // every rank.
  void Write(std::uint32_t answer, const std::vector<std::uint8_t>& finished,
             const ExactTally& sums, const std::string& targetText) {
    std::size_t done = 0;
    for (const std::uint8_t mark : finished) done += mark != 0 ? 1 : 0;
    const std::string name = plan_.checkpointPath.filename().string();
    if (ranks_.Rank() == 0) {
      RunSums checkpoint = record_;
      checkpoint.stop = RunStop::kCheckpoint;
      checkpoint.target = targetText;
      checkpoint.checkpoint.emplace();
      for (std::size_t c = 0; c < finished.size(); ++c) {
        if (finished[c] != 0) checkpoint.checkpoint->chunks.push_back(c);
      }
      checkpoint.checkpoint->options = InputOf(plan_.inputs, kOptionsEntry);
      checkpoint.sums = sums;
      WriteRunCheckpoint(checkpoint, plan_.checkpointPath);
    }
    last_ = seconds_();
    const std::string counted =
        std::to_string(done) + " of " + std::to_string(finished.size()) + " chunks finished";
    if ((answer & kSignalBits) == 0) {
      output_ << "  Checkpoint: " << counted << ", kept in " << name << std::endl;
      return;
    }
    throw RunEndedOnEveryRank(ranks_.Rank() != 0
                                  ? "stopped by " + SignalName(answer) + " with the other ranks"
                                  : "stopped by " + SignalName(answer) + " with " + counted +
                                        "; their sums are kept in the checkpoint " +
                                        plan_.checkpointPath.string() + ": Halvrun1 --resume " +
                                        name + " (with the same options) runs the rest");
  }

 private:
  // Opens a round with this rank's signal, rank 0's timer and whether this rank is busy.
  void Ask(bool busy) {
    const bool timer = ranks_.Rank() == 0 && options_.checkpointMinutes > 0.0 &&
                       seconds_() - last_ >= 60.0 * options_.checkpointMinutes;
    ranks_.Ask(SignalBit(Signal()) | (timer ? kTimerBit : 0) | (busy ? kBusyBit : 0));
    open_ = true;
  }

  const RunPlan& plan_;
  const EngineOptions& options_;
  RunSums record_;
  std::vector<std::uint8_t> finished_;
  std::function<double()> seconds_;
  Cluster& ranks_;
  std::ostream& output_;
  double last_ = 0.0;
  bool open_ = false;
  bool raised_ = false;
};

// The run in chunks (PlanPasses): pass after pass, each pass's chunks spread over this rank's
// threads and the ranks, their sums added at rank 0. With a target, rank 0 checks it after each
// pass and the run stops once it is reached. Between chunks the ranks agree on when a checkpoint
// is due (RunCheckpointer: a signal at any rank, rank 0's timer); every rank then stops at its
// next chunk, the chunks finished and their sums come together at rank 0, which writes the
// checkpoint. A resumed run skips the chunks of its checkpoint and adds its sums where the first
// pass it did not finish begins, so that every target check sees the sums it saw before; a
// checkpoint that would hold a whole pass waits for the pass's end, so that a pass a checkpoint
// holds whole was always checked.
RunOutcome RunChunkedPasses(const RunPlan& plan, const EngineOptions& options,
                            const DoseTally& blank, Cluster& ranks, std::ostream& output,
                            RunProgress& progress, const PhantomConditions& phantom,
                            const std::filesystem::path& workingDirectory, bool& checkpointed) {
  const bool root = ranks.Rank() == 0;
  const bool target = options.targetPercent > 0.0;
  const BeamGeometry& geometry = plan.geometry;
  RunChambers* chambers = plan.chambers.get();
  RunOutcome outcome(plan.grid);
  const std::vector<std::vector<Chunk>> passes =
      PlanPasses(plan.conditions, geometry, target ? kTargetPasses : 1);
  for (const auto& pass : passes) outcome.chunkCount += pass.size();
  const ChunkStarts starts = ChunkStreams(outcome.chunkCount, options.seed);
  // The chunks of every pass in one list, and the whole plan's histories by bin, which the
  // checkpoint's record gives as the result's would.
  std::vector<std::int64_t> planByBin;
  const std::vector<Chunk> chunks = ChunksOf(passes, planByBin);
  RunSums record = RunRecord(plan, options, phantom, workingDirectory, outcome.chunkCount,
                             planByBin, plan.conditions.historyCount);
  RunCheckpointer checkpointer(plan, options, record, outcome.chunkCount, ranks, output);
  // The checkpoint resumed: its chunks count as finished, its sums (at rank 0) wait for their
  // pass.
  std::optional<ExactTally> resumed;
  for (const std::size_t c : plan.resumedChunks) checkpointer.Finish(c);
  if (!options.resumeFile.empty()) outcome.targetText = plan.resumedTarget;
  if (plan.resumed) resumed = plan.resumed->sums;

  // With the chambers, their sums of the chunk are added to the pass's once it has run.
  const ChunkRunner runChunk = [&](std::size_t c, RandomStream& state, DoseTally& chunkTally,
                                   double& chunkReference) {
    HistoryStream stream(state, plan.lookups);
    const Chunk& chunk = chunks[c];
    ChamberTally chamber;
    const FlightScorers scorers = ScorersOf(plan, chamber);
    WithHistoryCase(chunkTally, chambers != nullptr, plan.trackLength.has_value(), plan.mirrorOdd,
                    geometry.tableOffset, [&](auto historyCase) {
                      for (std::int32_t h = 0; h < chunk.histories; ++h) {
                        historyCase.RunHistory(chunk.bin, h, stream, geometry, plan.conditions,
                                               plan.tables, chunkTally, chunkReference, scorers);
                      }
                    });
    if (chambers) {
      chamber.sums[ChamberTally::kFreeInAir] =
          static_cast<double>(chunk.histories) *
          chambers->freeInAirShares[static_cast<std::size_t>(chunk.bin)];
      const std::lock_guard lock(chambers->mutex);
      chambers->pass.Add(chamber);
    }
    return stream.Drawn();
  };
  ExactTally& total = outcome.sums;
  // The checkpoint a round's `answer` asked for, while the pass of the chunks [first, end) runs
  // and this rank's sums of it are `pass` (null after the last pass): every rank's chunks
  // finished and the sums of every chunk finished (rank 0's total, the checkpoint's until it is
  // added, every rank's sums of the pass), brought together at rank 0 as the result's are. Every
  // rank calls it with the same answer. When the chunks finished are the whole pass, nothing is
  // written and it returns false: the checkpoint is written once the pass is checked.
  const auto keep = [&](std::uint32_t answer, const ExactTally* pass, std::size_t first,
                        std::size_t end) {
    const std::vector<std::uint8_t> finished = ranks.MarkedOnAnyRank(checkpointer.Marks());
    if (pass != nullptr && std::all_of(finished.begin() + static_cast<std::ptrdiff_t>(first),
                                       finished.begin() + static_cast<std::ptrdiff_t>(end),
                                       [](std::uint8_t mark) { return mark != 0; })) {
      return false;
    }
    ExactTally part = pass != nullptr ? *pass : ExactTally(plan.grid);
    if (chambers) part.AddChamber(chambers->pass);
    ExactTally sums = ranks.SumAtRoot(part);
    if (root) {
      sums.Add(total);
      if (resumed) sums.Add(*resumed);
    }
    checkpointed = true;
    checkpointer.Write(answer, finished, sums, outcome.targetText);
    return true;
  };
  // A checkpoint asked for once the chunks of a pass had all finished, written after its check.
  std::uint32_t waiting = 0;
  std::size_t ran = 0;
  checkpointer.Ran(ran);
  std::size_t firstOfPass = 0;
  std::int64_t historiesDoneBefore = 0;
  for (std::size_t p = 0; p < passes.size(); ++p) {
    const std::size_t endOfPass = firstOfPass + passes[p].size();
    std::int64_t passHistories = 0;
    bool passDone = true;
    for (std::size_t c = firstOfPass; c < endOfPass; ++c) {
      passHistories += chunks[c].histories;
      outcome.historiesByBin[static_cast<std::size_t>(chunks[c].bin)] += chunks[c].histories;
      passDone = passDone && checkpointer.Finished(c);
    }
    // A pass the checkpoint holds whole was run, and its target checked, before.
    if (passDone) {
      historiesDoneBefore += passHistories;
      firstOfPass = endOfPass;
      continue;
    }
    if (resumed) {
      total.Add(*resumed);
      resumed.reset();
    }
    // This rank's share of the chunks of the pass not yet run: every Size()-th of them, from its
    // rank on (a resumed run shares out what is left on the ranks it has).
    std::vector<std::size_t> mine;
    std::size_t missing = 0;
    for (std::size_t c = firstOfPass; c < endOfPass; ++c) {
      if (checkpointer.Finished(c)) continue;
      if (missing++ % static_cast<std::size_t>(ranks.Size()) ==
          static_cast<std::size_t>(ranks.Rank())) {
        mine.push_back(c);
      }
    }
    // The first round of the pass is waited for: a checkpoint due before its first chunk holds
    // none of it.
    std::optional<std::uint32_t> answer = waiting != 0 ? waiting : checkpointer.Wait(!mine.empty());
    waiting = 0;
    // A bin's line comes once the chunks of the bins before it have finished (on rank 0, its
    // own chunks), in the order of the bins; a run with a target shows them in its first pass.
    std::int32_t shown = p == 0 ? kFirstRunBin - 1 : geometry.lastBin;
    const auto showThrough = [&](std::int32_t bin) {
      while (shown < bin) BinLine(output, ++shown, geometry.lastBin);
    };
    // The share of this pass done is taken from this rank's chunks.
    std::int64_t mineHistories = 0;
    for (const std::size_t c : mine) mineHistories += chunks[c].histories;
    std::int64_t mineDone = 0;
    std::size_t counted = 0;
    ExactTally sum(plan.grid);
    // The chunks run in stretches, a checkpoint between two; the pass ends once every rank has
    // run its chunks.
    std::size_t from = 0;
    for (;;) {
      if (answer && AsksForCheckpoint(*answer)) {
        if (!keep(*answer, &sum, firstOfPass, endOfPass)) {
          waiting = *answer;
          break;
        }
      } else if (answer && (*answer & kBusyBit) == 0) {
        break;
      }
      answer.reset();
      if (from == 0) showThrough(mine.empty() ? geometry.lastBin : chunks[mine.front()].bin);
      // A rank that has had a signal starts no chunk more: it waits for the round that tells
      // every rank.
      if (from < mine.size() && checkpointer.Signal() == 0) {
        std::size_t stretch = 0;
        sum.Add(RunChunks(
            std::span<const std::size_t>(mine).subspan(from), starts, ThreadCount(options.threads),
            runChunk,
            [&](std::size_t done) {
              stretch = done;
              done += from;
              showThrough(done < mine.size() ? chunks[mine[done]].bin : geometry.lastBin);
              for (; counted < done; ++counted) mineDone += chunks[mine[counted]].histories;
              const double share = mineHistories > 0 ? static_cast<double>(mineDone) /
                                                           static_cast<double>(mineHistories)
                                                     : 1.0;
              progress.Done(historiesDoneBefore +
                            static_cast<std::int64_t>(share * static_cast<double>(passHistories)));
              checkpointer.Ran(ran + stretch);
            },
            blank, {},
            [&](std::size_t done) {
              if (!answer) answer = checkpointer.Poll(from + done < mine.size());
              return (answer && AsksForCheckpoint(*answer)) || checkpointer.Signal() != 0;
            }));
        for (std::size_t i = from; i < from + stretch; ++i) checkpointer.Finish(mine[i]);
        ran += stretch;
        from += stretch;
      }
      if (!answer) answer = checkpointer.Wait(from < mine.size());
    }
    historiesDoneBefore += passHistories;
    if (chambers) {
      sum.AddChamber(chambers->pass);
      chambers->pass = ExactChamberSums{};
    }
    showThrough(geometry.lastBin);
    total.Add(ranks.SumAtRoot(sum));
    firstOfPass = endOfPass;
    if (!target) continue;

    // Rank 0 holds the sums of every rank: it decides, and the others follow.
    bool reached = false;
    if (root) {
      const DoseTally sums = total.Tally(plan.targetBand);
      const double reference = total.AirKermaReference();
      const RunUncertainty now = ComputeUncertainty(sums, reference, !options.exactReference);
      reached = sums.history->band > 0.0 && now.bandSigmaPercent <= options.targetPercent;
      output << "  " << (p + 1) << " / " << passes.size()
             << " of the histories: " << Percent(now.bandSigmaPercent)
             << " % at the target (" + Percent(options.targetPercent) + " %)" << std::endl;
      outcome.targetText = BandText(plan.targetBand) + ": " + Percent(options.targetPercent) +
                           " % wanted, " + Percent(now.bandSigmaPercent) + " % reached";
    }
    if (ranks.FromRoot(reached)) {
      outcome.stop = RunStop::kTargetReached;
      break;
    }
  }
  if (resumed) total.Add(*resumed);
  resumed.reset();
  // A signal after the last chunk at any rank still keeps them: the result is written by the
  // resumption.
  if (outcome.stop != RunStop::kTargetReached) {
    const std::uint32_t last = waiting != 0 ? waiting : checkpointer.Wait(false);
    if ((last & kSignalBits) != 0) keep(last, nullptr, 0, 0);
  }
  outcome.tally = total.Tally(plan.targetBand);
  outcome.airKermaReference = total.AirKermaReference();
  return outcome;
}

// What WriteResult wrote: the files, the histories run, and where they went when another run took
// the result's name meanwhile.
struct RunWritten {
  WrittenResult result;
  std::int64_t historiesRun = 0;
  std::string elsewhere;
};

// Rank 0's result file with its side files (nothing is written unless every history has run and
// there is a dose to write); the checkpoint of the run, which the result now holds, is removed.
// With options.keepResult the run's sums and tally go to it instead, nothing is written, and
// nothing is returned.
std::optional<RunWritten> WriteResult(RunPlan& plan, RunOutcome& outcome,
                                      const EngineOptions& options,
                                      const PhantomConditions& phantom,
                                      const std::filesystem::path& workingDirectory,
                                      RunProgress& progress, bool checkpointed) {
  std::int64_t historiesRun = 0;
  for (const std::int64_t count : outcome.historiesByBin) historiesRun += count;
  RunConditions& conditions = plan.conditions;
  const std::filesystem::path& resultPath = plan.resultPath;
  // A run stopped at its target says in its header how many histories it ran.
  if (outcome.stop == RunStop::kTargetReached) {
    conditions.historyCount = static_cast<float>(historiesRun);
  }
  RunSums run = RunRecord(plan, options, phantom, workingDirectory, outcome.chunkCount,
                          outcome.historiesByBin, conditions.historyCount);
  run.stop = outcome.stop;
  run.target = outcome.targetText;
  run.sums = std::move(outcome.sums);
  if (options.keepResult) {
    options.keepResult(std::move(run), std::move(outcome.tally), outcome.airKermaReference,
                       conditions);
    return std::nullopt;
  }
  const WrittenResult written =
      WriteRunResult(run, std::move(outcome.tally), outcome.airKermaReference, conditions,
                     resultPath, plan.resultAtStart);
  std::string elsewhere;
  if (written.resultPath != resultPath) {
    const std::string stem = written.resultPath.stem().string();
    elsewhere = resultPath.filename().string() +
                " was written by another run after this one started: this result is saved as " +
                stem + ".dose (with " + stem + ".unc, " + stem + ".sums and " + stem + ".h5)";
  }
  progress.Finished(historiesRun, written.resultPath.filename().string(), elsewhere);
  // The result holds every chunk of the run's checkpoint: it has served.
  if (checkpointed) {
    std::error_code ignored;
    std::filesystem::remove(plan.checkpointPath, ignored);
  }
  return RunWritten{written, historiesRun, elsewhere};
}

// The closing lines and the second wait.
void CloseDialogue(const RunPlan& plan, const RunOutcome& outcome, const RunWritten& wrote,
                   const EngineOptions& options, const std::filesystem::path& workingDirectory,
                   std::istream& input, std::ostream& output) {
  const WrittenResult& written = wrote.result;
  const std::string& elsewhere = wrote.elsewhere;
  const std::int64_t historiesRun = wrote.historiesRun;
  Line(output);
  Line(output, "  -- Simulation result were saved --");
  if (!plan.grid.FitsResultFile()) {
    Line(output, "  The tally grid, " + plan.grid.Describe() +
                     ", is not the result file's: the sums are in " +
                     written.resultPath.stem().string() + ".sums");
  }
  if (!elsewhere.empty()) Line(output, "  " + elsewhere);
  if (!options.resultName.empty() || options.directoryChosen) {
    Line(output, "  Result file: " + written.resultPath.filename().string() + " in " +
                     std::filesystem::absolute(workingDirectory).lexically_normal().string());
  }
  Line(output, "  Uncertainty (1 sigma) of the total dose in " + BandText(plan.targetBand) + ": " +
                   Percent(written.uncertainty.bandSigmaPercent) + " %" +
                   (options.exactReference
                        ? std::string(" (air-kerma reference computed)")
                        : "; of the air-kerma reference: " +
                              Percent(written.uncertainty.referenceSigmaPercent) + " %"));
  if (written.chamber) {
    // CTDI100 over the free-in-air CTDI100, the chamber's own 1 sigma.
    const auto& ratio = written.chamber->toFreeInAir;
    const auto reading = [&](const char* name, std::size_t place) {
      return std::string(name) + " " + CGeneral(ratio[place][kChamberTotal].value, 4) + " (" +
             Percent(ratio[place][kChamberTotal].sigmaPercent) + " %)";
    };
    Line(output, "  Pencil chambers (" + written.resultPath.stem().string() +
                     ".chamber), CTDI100 over CTDI100 free in air:");
    Line(output, "    " + reading("centre", kChamberCentre) + ", " +
                     reading("periphery", kChamberPeriphery) + ", " +
                     reading("CTDIw", kChamberWeighted));
  }
  if (options.targetPercent > 0.0) {
    Line(output, outcome.stop == RunStop::kTargetReached
                     ? "  Target reached after " + std::to_string(historiesRun) + " histories"
                     : "  History count reached before the target");
  }
  Line(output, "  ---  Push Enter key to finish  ---");
  Line(output);
  output.flush();
  WaitForEnter(input);
  Line(output, "Stop - Program terminated.");
  output.flush();
}

// The run: the plan, the greeting, the histories (in one stream or in chunked passes), the time
// lines, and at rank 0 the result and the closing.
void RunEngine(std::istream& input, std::ostream& consoleOutput,
               const std::filesystem::path& workingDirectory, const ClockFunction& clock,
               const EngineOptions& options, Cluster& ranks, RunProgress& progress,
               const PhantomConditions& phantom) {
  const bool root = ranks.Rank() == 0;
  // Only rank 0 talks: the others write into a stream that goes nowhere.
  std::ostream silent(nullptr);
  std::ostream& output = root ? consoleOutput : silent;

  RunPlan plan = PlanRun(workingDirectory, options, ranks, phantom);
  if (!progress.HasPath()) progress.SetPath(DefaultProgressPath(plan.resultPath));
  progress.SetResult(plan.resultPath.filename().string());
  progress.Waiting(plan.historyTotal);

  GreetAndWait(input, output, root, ranks);
  progress.Running();

  // Simulation, energy bin by energy bin. The start time is taken after the wait.
  const std::string startLine = TimeLine("Start time =", clock());
  Line(output, startLine);
  Line(output);
  DoseTally blank(plan.grid);
  EnableHistorySums(blank, plan.targetBand);
  bool checkpointed = false;
  RunOutcome outcome = options.singleStream
                           ? RunSingleStream(plan, blank, output, progress)
                           : RunChunkedPasses(plan, options, blank, ranks, output, progress,
                                              phantom, workingDirectory, checkpointed);
  Line(output);
  Line(output, startLine);
  Line(output);
  Line(output, TimeLine("Finish time =", clock()));
  output.flush();

  if (!root) return;
  const std::optional<RunWritten> written =
      WriteResult(plan, outcome, options, phantom, workingDirectory, progress,
                  checkpointed || !options.resumeFile.empty());
  // A caller that keeps the result in its process has no closing lines and no last wait.
  if (written) CloseDialogue(plan, outcome, *written, options, workingDirectory, input, output);
}

}  // namespace

void ReportEngineFailure(std::istream& input, std::ostream& output, std::ostream& errorOutput,
                         const std::string& message) {
  output.flush();
  errorOutput << "Halvrun1: " << message << '\n';
  // A result set written in part: the message has said which of its files were replaced.
  errorOutput << (SaysSetWasPartlyReplaced(message)
                      ? "Halvrun1: the run stopped; its result was written only in part\n"
                      : "Halvrun1: the run stopped; no result file was written\n");
  errorOutput.flush();
  Line(output);
  Line(output, "  ---  Push Enter key to finish  ---");
  output.flush();
  WaitForEnter(input);
}

}  // namespace kelvane
