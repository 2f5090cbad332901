#include "engine/run/engine_run.h"

#include <ctime>
#include <istream>
#include <ostream>
#include <string>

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

void EngineRun(std::istream& input, std::ostream& output,
               const std::filesystem::path& workingDirectory, const ClockFunction& clock) {
  // Loading. Every number of the run is drawn through one history stream from the engine's seed.
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  const PhysicsTables tables = LoadPhysicsTables(workingDirectory);
  RunConditions conditions = LoadRunConditions(workingDirectory / "joken.dat", "joken.dat");
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);

  // Greeting and the first wait.
  Line(output);
  Line(output, " <<< Monte Carlo Simulation >>>");
  Line(output);
  Line(output, "  ---  Push Enter key to start  ---");
  output.flush();
  WaitForEnter(input);

  // Simulation, energy bin by energy bin. The start time is taken after the wait.
  const ClockTime start = clock();
  const std::string startLine = TimeLine("Start time =", start);
  Line(output, startLine);
  Line(output);
  DoseTally tally;
  double airKermaReference = 0.0;
  const std::int64_t historiesRun = ForEachHistory(
      conditions, geometry,
      [&](std::int32_t bin) { output << ' ' << bin << " / " << geometry.lastBin << std::endl; },
      [&](std::int32_t bin) {
        Photon photon =
            SampleSourcePhoton(bin, stream, geometry, conditions, tables, airKermaReference);
        TransportPhoton(photon, stream, geometry, tables, tally);
      });
  Line(output);
  Line(output, startLine);
  Line(output);
  const ClockTime finish = clock();
  Line(output, TimeLine("Finish time =", finish));
  output.flush();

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
