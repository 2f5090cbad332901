#include "engine/run/engine_run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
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

// One history: from the source, through the phantom, into the tally and the reference. Everything
// it calls is inlined into it, so that a history's loop calls nothing (as the stream's block
// refill is written for).
//
// The source starts its photons on the +z side of the central plane, which a grid folded by |z|
// cannot tell from the other. On a grid along both halves, a `mirrored` history starts at the
// mirror image of its photon in that plane (z and the direction's z reversed): the phantom and
// the beam are symmetric in it, so the history is as likely as the one it mirrors, and runs that
// mirror every other history fill both halves alike.
[[gnu::flatten]] void RunHistory(std::int32_t bin, HistoryStream& stream,
                                 const BeamGeometry& geometry, const RunConditions& conditions,
                                 const PhysicsTables& tables, DoseTally& tally,
                                 double& airKermaReference, bool mirrored) {
  double share = 0.0;
  Photon photon = SampleSourcePhoton(bin, stream, geometry, conditions, tables, share);
  if (mirrored) {
    photon.z = -photon.z;
    photon.sinPhi = -photon.sinPhi;
  }
  airKermaReference += share;
  BeginHistory(tally, share);
  TransportPhoton(photon, stream, geometry, tables, tally);
  EndHistory(tally);
}

// The same, scoring the pencil chambers along its flights, with its share of the reference.
[[gnu::flatten]] void RunChamberHistory(std::int32_t bin, HistoryStream& stream,
                                        const BeamGeometry& geometry,
                                        const RunConditions& conditions,
                                        const PhysicsTables& tables, DoseTally& tally,
                                        double& airKermaReference, ChamberTally& chamber,
                                        const ChamberSetup& setup, bool mirrored) {
  double share = 0.0;
  Photon photon = SampleSourcePhoton(bin, stream, geometry, conditions, tables, share);
  if (mirrored) {
    photon.z = -photon.z;
    photon.sinPhi = -photon.sinPhi;
  }
  airKermaReference += share;
  BeginHistory(tally, share);
  BeginChamberHistory(chamber, share);
  TransportPhoton(photon, stream, geometry, tables, tally, chamber, setup);
  EndChamberHistory(chamber);
  EndHistory(tally);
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
                   double phantomLength) {
  RunInputs inputs = {{"joken.dat", Fnv1a64Hex(jokenText)}};
  for (std::size_t i = 0; i < tables.dataHashes.size(); ++i) {
    inputs.emplace_back(DataFileName(tables, i), tables.dataHashes[i]);
  }
  char length[32];
  const auto lengthEnd = std::to_chars(length, length + sizeof length, phantomLength);
  inputs.emplace_back(kPhantomEntry, std::string(length, lengthEnd.ptr) + " cm long, tallied on " +
                                         grid.Describe());
  char target[32];
  const auto written = std::to_chars(target, target + sizeof target, options.targetPercent);
  inputs.emplace_back(
      kOptionsEntry,
      std::string(options.chamber ? "--chamber " : "") + "--seed " + std::to_string(options.seed) +
          " --target-uncertainty " + std::string(target, written.ptr) + " --target-region " +
          std::to_string(band.ringFirst) + "-" + std::to_string(band.ringLast) + "," +
          std::to_string(band.sliceFirst) + "-" + std::to_string(band.sliceLast));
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
    throw RunError(!differs.empty() ? differs
                                    : "another rank read other inputs than rank 0 (its message "
                                      "names them); nothing was run");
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

void RunEngine(std::istream& input, std::ostream& consoleOutput,
               const std::filesystem::path& workingDirectory, const ClockFunction& clock,
               const EngineOptions& options, Cluster& ranks, RunProgress& progress,
               const PhantomConditions& phantom) {
  const bool root = ranks.Rank() == 0;
  // Only rank 0 talks: the others write into a stream that goes nowhere.
  std::ostream silent(nullptr);
  std::ostream& output = root ? consoleOutput : silent;

  // Loading.
  const UniformLookups lookups = TabulateUniformLookups();
  const PhysicsTables tables = LoadPhysicsTables(workingDirectory, phantom.materialFile);
  // Read once: parsed for the run, and kept line by line for the sums file.
  const std::string jokenText =
      ReadBoundedFile(workingDirectory / "joken.dat", "joken.dat", kInputFileLimits);
  const std::vector<std::string> jokenLines = TextLines(jokenText);
  RunConditions conditions = ParseRunConditions(jokenText, "joken.dat");
  BeamGeometry geometry = DeriveBeamGeometry(conditions, tables);
  // The phantom reaches from -length/2 to +length/2 along the axis, the beam centred on it.
  geometry.axialHalfLength = static_cast<float>(0.5 * phantom.length);
  const DoseGrid grid = PhantomGrid(phantom, conditions.phantomDiameter);
  const TallyBand targetBand = TargetBandOn(options.targetBand, grid);
  if (!BandWithin(targetBand, grid)) {
    throw RunError("the target region, " + BandText(targetBand) +
                   ", lies beyond the run's tally grid of " + grid.Describe() +
                   "; nothing was run");
  }
  // A phantom the chambers do not fit in is refused before the greeting.
  const std::unique_ptr<RunChambers> chambers =
      MakeRunChambers(options, geometry, conditions, tables);
  const RunInputs inputs = InputsOf(jokenText, tables, options, targetBand, grid, phantom.length);
  RequireTheInputsOfRankZero(ranks, inputs);
  // What stands at the result now: at the end it is replaced only if it is still that (NAME.h5,
  // which every run writes, for a grid that no NAME.dose holds).
  const std::filesystem::path resultPath =
      workingDirectory / ResultNameOf(conditions, jokenLines.at(0), options);
  const FileIdentity resultAtStart = IdentifyFile(
      grid.FitsResultFile() ? resultPath
                            : std::filesystem::path(resultPath).replace_extension(".h5"));
  if (!progress.HasPath()) progress.SetPath(DefaultProgressPath(resultPath));
  progress.SetResult(resultPath.filename().string());
  // Histories before each bin, for the progress of a run in one stream; a run in passes shares
  // the same total among them.
  std::vector<std::int64_t> historiesBefore(kEnergyBins + 2, 0);
  std::int64_t historyTotal = 0;
  ForEachBin(conditions, geometry, [&](std::int32_t bin, std::int32_t count) {
    historiesBefore[static_cast<std::size_t>(bin)] = historyTotal;
    if (count > 0) historyTotal += count;
  });
  progress.Waiting(historyTotal);

  // Greeting and the first wait: rank 0 reads the Enter, the others wait for it.
  Line(output);
  Line(output, " <<< Monte Carlo Simulation >>>");
  Line(output);
  Line(output, "  ---  Push Enter key to start  ---");
  output.flush();
  if (root) WaitForEnter(input);
  ranks.Synchronise();
  progress.Running();

  // Simulation, energy bin by energy bin. The start time is taken after the wait.
  const ClockTime start = clock();
  const std::string startLine = TimeLine("Start time =", start);
  Line(output, startLine);
  Line(output);
  const auto binLine = [&](std::int32_t bin) {
    output << ' ' << bin << " / " << geometry.lastBin << std::endl;
  };
  DoseTally blank(grid);
  EnableHistorySums(blank, targetBand);
  const bool target = options.targetPercent > 0.0;
  // Every other history mirrored in the central plane on a grid that tells the halves apart.
  const bool mirrorOdd = !grid.Folded();
  DoseTally tally(grid);
  double airKermaReference = 0.0;
  std::vector<std::int64_t> historiesByBin(kEnergyBins + 2, 0);
  std::string stop = "history count reached";
  std::string targetText;
  ExactTally exactSums(grid);
  std::size_t chunkCount = 0;
  if (options.singleStream) {
    tally = blank;
    HistoryStream stream(InitialiseRandomStream(), lookups);
    const auto binStart = [&](std::int32_t bin) {
      binLine(bin);
      progress.Done(historiesBefore[static_cast<std::size_t>(bin)]);
    };
    ChamberTally chamber;
    std::int64_t history = 0;
    ForEachHistory(conditions, geometry, binStart, [&](std::int32_t bin) {
      const bool mirrored = mirrorOdd && (history++ & 1) != 0;
      if (chambers) {
        RunChamberHistory(bin, stream, geometry, conditions, tables, tally, airKermaReference,
                          chamber, chambers->setup, mirrored);
      } else {
        RunHistory(bin, stream, geometry, conditions, tables, tally, airKermaReference, mirrored);
      }
    });
    // Every bin ran its whole count.
    ForEachBin(conditions, geometry, [&](std::int32_t bin, std::int32_t count) {
      if (count > 0) historiesByBin[static_cast<std::size_t>(bin)] = count;
    });
    SettleTally(tally);
    exactSums.Add(tally, airKermaReference);
    if (chambers) {
      for (std::size_t bin = 0; bin < historiesByBin.size(); ++bin) {
        chamber.sums[ChamberTally::kFreeInAir] +=
            static_cast<double>(historiesByBin[bin]) * chambers->freeInAirShares[bin];
      }
      chambers->pass.Add(chamber);
      exactSums.AddChamber(chambers->pass);
    }
  } else {
    const std::vector<std::vector<Chunk>> passes =
        PlanPasses(conditions, geometry, target ? kTargetPasses : 1);
    for (const auto& pass : passes) chunkCount += pass.size();
    const ChunkStarts starts = ChunkStreams(chunkCount, options.seed);
    // The chunks of every pass in one list, numbered as their streams are.
    std::vector<Chunk> chunks;
    chunks.reserve(chunkCount);
    for (const auto& pass : passes) chunks.insert(chunks.end(), pass.begin(), pass.end());
    const ChunkRunner runChunk = [&](std::size_t c, RandomStream& state, DoseTally& chunkTally,
                                     double& chunkReference) {
      HistoryStream stream(state, lookups);
      const Chunk& chunk = chunks[c];
      for (std::int32_t h = 0; h < chunk.histories; ++h) {
        RunHistory(chunk.bin, stream, geometry, conditions, tables, chunkTally, chunkReference,
                   mirrorOdd && (h & 1) != 0);
      }
      return stream.Drawn();
    };
    // With the chambers: their sums of the chunk, added to the pass's once it has run.
    const ChunkRunner runChamberChunk = [&](std::size_t c, RandomStream& state,
                                            DoseTally& chunkTally, double& chunkReference) {
      HistoryStream stream(state, lookups);
      const Chunk& chunk = chunks[c];
      ChamberTally chamber;
      for (std::int32_t h = 0; h < chunk.histories; ++h) {
        RunChamberHistory(chunk.bin, stream, geometry, conditions, tables, chunkTally,
                          chunkReference, chamber, chambers->setup, mirrorOdd && (h & 1) != 0);
      }
      chamber.sums[ChamberTally::kFreeInAir] =
          static_cast<double>(chunk.histories) *
          chambers->freeInAirShares[static_cast<std::size_t>(chunk.bin)];
      const std::lock_guard lock(chambers->mutex);
      chambers->pass.Add(chamber);
      return stream.Drawn();
    };
    ExactTally total(grid);
    std::size_t firstOfPass = 0;
    std::int64_t historiesDoneBefore = 0;
    for (std::size_t p = 0; p < passes.size(); ++p) {
      const std::size_t endOfPass = firstOfPass + passes[p].size();
      // This rank's chunks of the pass: every Size()-th, from its rank on.
      std::vector<std::size_t> mine;
      for (auto c = firstOfPass + static_cast<std::size_t>(ranks.Rank()); c < endOfPass;
           c += static_cast<std::size_t>(ranks.Size())) {
        mine.push_back(c);
      }
      // A bin's line comes once the chunks of the bins before it have finished (on rank 0, its
      // own chunks), in the order of the bins; a run with a target shows them in its first pass.
      std::int32_t shown = p == 0 ? kFirstRunBin - 1 : geometry.lastBin;
      const auto showThrough = [&](std::int32_t bin) {
        while (shown < bin) binLine(++shown);
      };
      showThrough(mine.empty() ? geometry.lastBin : chunks[mine.front()].bin);
      // The share of this pass done is taken from this rank's chunks.
      std::int64_t passHistories = 0;
      for (std::size_t c = firstOfPass; c < endOfPass; ++c) passHistories += chunks[c].histories;
      std::int64_t mineHistories = 0;
      for (const std::size_t c : mine) mineHistories += chunks[c].histories;
      std::int64_t mineDone = 0;
      std::size_t counted = 0;
      ExactTally sum = RunChunks(
          mine, starts, ThreadCount(options.threads), chambers ? runChamberChunk : runChunk,
          [&](std::size_t done) {
            showThrough(done < mine.size() ? chunks[mine[done]].bin : geometry.lastBin);
            for (; counted < done; ++counted) mineDone += chunks[mine[counted]].histories;
            const double share = mineHistories > 0 ? static_cast<double>(mineDone) /
                                                         static_cast<double>(mineHistories)
                                                   : 1.0;
            progress.Done(historiesDoneBefore +
                          static_cast<std::int64_t>(share * static_cast<double>(passHistories)));
          },
          blank);
      historiesDoneBefore += passHistories;
      if (chambers) {
        sum.AddChamber(chambers->pass);
        chambers->pass = ExactChamberSums{};
      }
      showThrough(geometry.lastBin);
      total.Add(ranks.SumAtRoot(sum));
      for (std::size_t c = firstOfPass; c < endOfPass; ++c) {
        historiesByBin[static_cast<std::size_t>(chunks[c].bin)] += chunks[c].histories;
      }
      firstOfPass = endOfPass;
      if (!target) continue;

      // Rank 0 holds the sums of every rank: it decides, and the others follow.
      bool reached = false;
      if (root) {
        const DoseTally sums = total.Tally(targetBand);
        const double reference = total.AirKermaReference();
        const RunUncertainty now = ComputeUncertainty(sums, reference, !options.exactReference);
        reached = sums.history->band > 0.0 && now.bandSigmaPercent <= options.targetPercent;
        output << "  " << (p + 1) << " / " << passes.size()
               << " of the histories: " << Percent(now.bandSigmaPercent)
               << " % at the target (" + Percent(options.targetPercent) + " %)" << std::endl;
        targetText = BandText(targetBand) + ": " + Percent(options.targetPercent) + " % wanted, " +
                     Percent(now.bandSigmaPercent) + " % reached";
      }
      if (ranks.FromRoot(reached)) {
        stop = "target reached";
        break;
      }
    }
    tally = total.Tally(targetBand);
    airKermaReference = total.AirKermaReference();
    exactSums = std::move(total);
  }
  std::int64_t historiesRun = 0;
  for (const std::int64_t count : historiesByBin) historiesRun += count;
  Line(output);
  Line(output, startLine);
  Line(output);
  const ClockTime finish = clock();
  Line(output, TimeLine("Finish time =", finish));
  output.flush();

  if (!root) return;

  // Output: nothing is written unless every history has run and there is a dose to write.
  RunSums run;
  run.version = ProgramVersion();
  run.seeds = {options.seed};
  run.streams = {options.singleStream ? SingleStreamRange()
                                      : SeedStreamRange(options.seed, chunkCount)};
  run.referenceComputed = options.exactReference;
  if (options.exactReference) {
    run.computedReference = ComputedAirKermaReference(historiesByBin, geometry, tables);
  }
  // A run stopped at its target says in its header how many histories it ran.
  if (stop == "target reached") conditions.historyCount = static_cast<float>(historiesRun);
  run.requestedHistories = conditions.historyCount;
  run.band = targetBand;
  run.phantomLength = phantom.length;
  run.stop = stop;
  run.target = targetText;
  // The hashes of the bytes loaded, which every rank shares.
  for (std::size_t i = 0; i < tables.dataHashes.size(); ++i) {
    run.dataHashes.emplace_back(DataFileName(tables, i), tables.dataHashes[i]);
  }
  run.material = tables.material;
  run.jokenLines = jokenLines;
  run.sums = std::move(exactSums);
  // Where the result went, when the command line chose it.
  if (!options.resultName.empty()) run.output = resultPath.filename().string();
  if (options.directoryChosen) {
    run.directory = std::filesystem::absolute(workingDirectory).lexically_normal().string();
  }
  if (options.keepResult) {
    options.keepResult(std::move(run), std::move(tally), airKermaReference, conditions);
    return;
  }
  const WrittenResult written = WriteRunResult(run, std::move(tally), airKermaReference, conditions,
                                               resultPath, resultAtStart);
  std::string elsewhere;
  if (written.resultPath != resultPath) {
    const std::string stem = written.resultPath.stem().string();
    elsewhere = resultPath.filename().string() +
                " was written by another run after this one started: this result is saved as " +
                stem + ".dose (with " + stem + ".unc, " + stem + ".sums and " + stem + ".h5)";
  }
  progress.Finished(historiesRun, written.resultPath.filename().string(), elsewhere);
  // Closing and the second wait.
  Line(output);
  Line(output, "  -- Simulation result were saved --");
  if (!grid.FitsResultFile()) {
    Line(output, "  The tally grid, " + grid.Describe() +
                     ", is not the result file's: the sums are in " +
                     written.resultPath.stem().string() + ".sums");
  }
  if (!elsewhere.empty()) Line(output, "  " + elsewhere);
  if (!run.output.empty() || !run.directory.empty()) {
    Line(output, "  Result file: " + written.resultPath.filename().string() + " in " +
                     std::filesystem::absolute(workingDirectory).lexically_normal().string());
  }
  Line(output, "  Uncertainty (1 sigma) of the total dose in " + BandText(targetBand) + ": " +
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
  if (target) {
    Line(output, stop == "target reached"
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
