#include "engine/run/engine_run.h"

#include <ctime>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/parallel/chunk_plan.h"
#include "engine/parallel/exact_tally.h"
#include "engine/parallel/parallel_run.h"
#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/number_format.h"

namespace kelvane {

namespace {

// One Enter press: one line read and ignored. End of input counts as Enter.
void WaitForEnter(std::istream& input) {
  std::string ignored;
  std::getline(input, ignored);
}

void Line(std::ostream& output, const std::string& text = "") {
  output << text << '\n';
}

}  // namespace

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
               const EngineOptions& options, Cluster* cluster) {
  SingleProcess alone;
  Cluster& ranks = cluster != nullptr ? *cluster : alone;
  const bool root = ranks.Rank() == 0;
  // Only rank 0 talks: the others write into a stream that goes nowhere.
  std::ostream silent(nullptr);
  std::ostream& output = root ? consoleOutput : silent;

  // Loading.
  const UniformLookups lookups = TabulateUniformLookups();
  const PhysicsTables tables = LoadPhysicsTables(workingDirectory);
  RunConditions conditions = LoadRunConditions(workingDirectory / "joken.dat", "joken.dat");
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);

  // Greeting and the first wait: rank 0 reads the Enter, the others wait for it.
  Line(output);
  Line(output, " <<< Monte Carlo Simulation >>>");
  Line(output);
  Line(output, "  ---  Push Enter key to start  ---");
  output.flush();
  if (root) WaitForEnter(input);
  ranks.Synchronise();

  // Simulation, energy bin by energy bin. The start time is taken after the wait.
  const ClockTime start = clock();
  const std::string startLine = TimeLine("Start time =", start);
  Line(output, startLine);
  Line(output);
  const auto binLine = [&](std::int32_t bin) {
    output << ' ' << bin << " / " << geometry.lastBin << std::endl;
  };
  DoseTally tally;
  double airKermaReference = 0.0;
  std::int64_t historiesRun = 0;
  if (options.singleStream) {
    HistoryStream stream(InitialiseRandomStream(), lookups);
    historiesRun = ForEachHistory(conditions, geometry, binLine, [&](std::int32_t bin) {
      Photon photon =
          SampleSourcePhoton(bin, stream, geometry, conditions, tables, airKermaReference);
      TransportPhoton(photon, stream, geometry, tables, tally);
    });
  } else {
    const std::vector<Chunk> chunks = PlanChunks(conditions, geometry);
    const std::vector<RandomStream> starts = ChunkStreams(chunks.size(), options.seed);
    const ChunkRunner runChunk = [&](std::size_t c, RandomStream& state, DoseTally& chunkTally,
                                     double& chunkReference) {
      HistoryStream stream(state, lookups);
      const Chunk& chunk = chunks[c];
      for (std::int32_t h = 0; h < chunk.histories; ++h) {
        Photon photon =
            SampleSourcePhoton(chunk.bin, stream, geometry, conditions, tables, chunkReference);
        TransportPhoton(photon, stream, geometry, tables, chunkTally);
      }
      return stream.Drawn();
    };
    // This rank's chunks: every Size()-th, from its rank on.
    std::vector<std::size_t> mine;
    for (auto c = static_cast<std::size_t>(ranks.Rank()); c < chunks.size();
         c += static_cast<std::size_t>(ranks.Size())) {
      mine.push_back(c);
    }
    // A bin's line comes once the chunks of the bins before it have finished (on rank 0, its
    // own chunks), in the order of the bins.
    std::int32_t shown = kFirstRunBin - 1;
    const auto showThrough = [&](std::int32_t bin) {
      while (shown < bin) binLine(++shown);
    };
    showThrough(mine.empty() ? geometry.lastBin : chunks[mine.front()].bin);
    const ExactTally sum =
        RunChunks(mine, starts, ThreadCount(options.threads), runChunk, [&](std::size_t done) {
          showThrough(done < mine.size() ? chunks[mine[done]].bin : geometry.lastBin);
        });
    showThrough(geometry.lastBin);
    const ExactTally total = ranks.SumAtRoot(sum);
    tally = total.Tally();
    airKermaReference = total.AirKermaReference();
    historiesRun = ForEachBin(conditions, geometry, [](std::int32_t, std::int32_t) {});
  }
  Line(output);
  Line(output, startLine);
  Line(output);
  const ClockTime finish = clock();
  Line(output, TimeLine("Finish time =", finish));
  output.flush();

  if (!root) return;

  // Output: nothing is written unless every history has run and there is a dose to write.
  RequireResult(tally, airKermaReference, historiesRun);
  NormaliseTally(tally, airKermaReference);
  WriteResultFile(tally, conditions, workingDirectory);

  // Closing and the second wait.
  Line(output);
  Line(output, "  -- Simulation result were saved --");
  Line(output, "  ---  Push Enter key to finish  ---");
  Line(output);
  output.flush();
  WaitForEnter(input);
  Line(output, "Stop - Program terminated.");
  output.flush();
}

void ReportEngineFailure(std::istream& input, std::ostream& output, std::ostream& errorOutput,
                         const std::string& message) {
  output.flush();
  errorOutput << "Halvrun1: " << message << '\n';
  errorOutput << "Halvrun1: the run stopped; no result file was written\n";
  errorOutput.flush();
  Line(output);
  Line(output, "  ---  Push Enter key to finish  ---");
  output.flush();
  WaitForEnter(input);
}

}  // namespace kelvane
