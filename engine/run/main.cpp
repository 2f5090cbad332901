// Halvrun1: the Monte Carlo dose engine. Works in the current directory (or the one --directory
// names): reads joken.dat and the physics data files there and writes the result file named in
// joken.dat (or by --output).
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "common/command_line.h"
#include "engine/parallel/chunk_plan.h"
#include "engine/parallel/parallel_run.h"
#include "engine/run/engine_run.h"
#include "engine/run/stop_signals.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions.h"
#ifdef KELVANE_WITH_MPI
#include "engine/run/mpi_cluster.h"
#endif

namespace {

constexpr const char* kDescription =
    "Halvrun1: the Monte Carlo dose engine of Kelvane. In the working directory it reads the run\n"
    "conditions joken.dat and the physics data files ICRUSoft.dat, AirMUtr.dat and Mus.dat, waits\n"
    "for Enter, follows the photon histories, writes the result file named in joken.dat (or by\n"
    "--output) and waits for Enter again. Started by mpirun or srun, it spreads the histories\n"
    "over the ranks as well.";

}  // namespace

// The steps build on each other: the command line is parsed first, the environment then fills in
// what it left open, combinations that cannot work are refused, and only then do the cluster, the
// signal handlers and the run start. Refusals made before the cluster exists can be plain returns
// with status 1.
int main(int argc, char** argv) {
  CLI::App app{kDescription, "Halvrun1"};
  // The parser writes straight into these fields through references, so the object must outlive
  // the parse, and an option that is not given leaves its field at the default set in
  // EngineOptions.
  kelvane::EngineOptions options;
  // KELVANE_THREADS is read below, so that a bad value is named as the variable's.
  CLI::Option* threads =
      app.add_option("--threads", options.threads,
                     "threads to run the histories on, 1 to " +
                         std::to_string(kelvane::kMaxThreads) +
                         " (default: one per CPU this process may run on, as taskset or mpirun "
                         "binds it; also KELVANE_THREADS); never more than a pass has chunks")
          ->type_name("N")
          ->check(kelvane::WholeNumberFrom(1, kelvane::kMaxThreads));
  app.add_option("--seed", options.seed,
                 "part of the random sequence to draw from, 0 to " +
                     std::to_string(kelvane::kMaxSeed) +
                     " (default 0): runs with different seeds are independent")
      ->check(CLI::Range(std::uint64_t{0}, kelvane::kMaxSeed));
  app.add_flag("--single-stream", options.singleStream,
               "run every history on one thread from the one random sequence, bin after bin");
  app.add_flag("--exact-reference", options.exactReference,
               "normalise to the air kerma at the rotation centre computed from the spectrum, the "
               "bowtie and the air coefficient, instead of the one the histories count");
  // Zero cannot be given here, so a targetPercent of 0 later means that no target was asked for.
  app.add_option("--target-uncertainty", options.targetPercent,
                 "stop once the total dose of the target region has a 1 sigma uncertainty of at "
                 "most P per cent (or when every history of joken.dat has run)")
      ->type_name("P")
      ->check(kelvane::PercentAboveZero());
  // Kept as text and parsed after the command line; while it stays empty, the default targetBand
  // stands.
  std::string region;
  app.add_option("--target-region", region,
                 "the target region as rings and slices, FIRST-LAST,FIRST-LAST (default 1-5,1: the "
                 "central 1 cm of the central slice)")
      ->type_name("RINGS,SLICES");
  app.add_flag("--chamber", options.chamber,
               "score the 100 mm pencil chambers (0.7 cm across, on the axis and 1 cm under the "
               "surface) along every photon flight, and write their air-kerma readings and the "
               "free-in-air reading into NAME.chamber with the result");
  std::string estimator = "analog";
  app.add_option("--estimator", estimator,
                 "how the dose is scored: analog, where the photons interact (the default), or "
                 "track-length, along every photon flight through each cell (the same expected "
                 "dose, far less noise in small cells)")
      ->type_name("NAME")
      ->check(CLI::IsMember({"analog", "track-length"}));
  app.add_option("--progress-file", options.progressFile,
                 "keep the run's progress record (JSON: state, histories done, rate, time left) in "
                 "FILE instead of .NAME.dose.progress beside the result")
      ->type_name("FILE");
  app.add_option(
         "--output", options.resultName,
         "write the result as NAME.dose (with NAME.unc and NAME.sums) instead of the name on "
         "line 2 of joken.dat; a NAME ending in .dose is the file name itself")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](const std::string& name) {
            // An empty string from a CLI11 validator accepts the value. The check sees the full
            // file name, so "scan" is judged as "scan.dose", while resultName keeps the text as
            // typed.
            return kelvane::ResultFileNameProblem(kelvane::OutputFileName(name), "");
          },
          "NAME"));
  // Without the option the field stays 0, which leaves a stop signal as the only occasion for a
  // checkpoint.
  app.add_option("--checkpoint-minutes", options.checkpointMinutes,
                 "write the checkpoint NAME.checkpoint.sums (the sums of the chunks finished) "
                 "every N minutes, 1 to 525600 (of rank 0's clock under MPI), as well as on "
                 "SIGTERM, SIGINT or SIGUSR1 at any rank")
      ->type_name("N")
      ->check(kelvane::WholeNumberFrom(1, 525600));
  // The path is relative to the working directory, which --directory may change, so a
  // CLI::ExistingFile check here would look from the wrong place.
  app.add_option("--resume", options.resumeFile,
                 "resume the run whose checkpoint is FILE (NAME.checkpoint.sums): run only the "
                 "chunks missing from it, on any number of ranks, for the result an unstopped run "
                 "gives")
      ->type_name("FILE");
  std::string directory = ".";
  // The option's handle is kept because its count, not the text, tells whether a directory was
  // chosen.
  CLI::Option* directoryOption =
      app.add_option("--directory", directory,
                     "the working directory: read joken.dat and the physics data files in DIR "
                     "and write the result there (default: the current directory)")
          ->type_name("DIR")
          ->check(CLI::ExistingDirectory);
  app.set_version_flag("--version", std::string("Halvrun1 ") + KELVANE_VERSION);
  // A bad value (--threads 0) is refused with status 1; an option it does not have, with 2.
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv, 1))
    return *status;
  // The option wins over the variable, and a variable set to nothing counts as unset. The count is
  // known only after parsing, so this cannot move above it. With neither given, threads stays 0,
  // one per core.
  if (const char* variable = std::getenv("KELVANE_THREADS");
      threads->count() == 0 && variable != nullptr && *variable != '\0') {
    long long count = 0;
    // An empty message means the text was a whole number in range and count now holds it; the
    // other two variables below are read in the same way.
    const std::string error =
        kelvane::WholeNumberMessage(variable, 1, kelvane::kMaxThreads, &count);
    if (!error.empty()) {
      std::cerr << "Halvrun1: KELVANE_THREADS=" << variable << ": " << error
                << "\nHalvrun1: nothing was run; Halvrun1 --help lists the options\n";
      return 1;
    }
    // The message test has already held count to the bound that --threads has, so the narrowing
    // keeps its value.
    options.threads = static_cast<int>(count);
  }
  // Giving "--directory ." counts as choosing, although the text equals the default.
  options.directoryChosen = directoryOption->count() > 0;
  // The result is dereferenced without a test because IsMember let through only the two listed
  // names; a name added to that list must also be known to ParseDoseEstimator.
  options.estimator = *kelvane::ParseDoseEstimator(estimator);
  if (!region.empty()) {
    const std::optional<kelvane::TallyBand> band = kelvane::ParseTallyBand(region);
    if (!band) {
      std::cerr << "Halvrun1: --target-region: expected rings 1 to " << kelvane::kTallyRings
                << " and slices 1 to " << kelvane::kTallySlices
                << " as FIRST-LAST,FIRST-LAST (such as 1-5,1), found \"" << region << "\"\n";
      return 1;
    }
    options.targetBand = *band;
  }
  if (options.singleStream && options.targetPercent > 0.0) {
    std::cerr << "Halvrun1: --target-uncertainty runs in chunks; --single-stream has none\n";
    return 1;
  }
  // The value is tested, not whether the option was given, so --seed 0 passes together with
  // --single-stream.
  if (options.singleStream && options.seed != 0) {
    std::cerr
        << "Halvrun1: --seed chooses the chunks' part of the sequence; --single-stream has none\n";
    return 1;
  }

  if (options.singleStream && (!options.resumeFile.empty() || options.checkpointMinutes > 0.0)) {
    std::cerr << "Halvrun1: a checkpoint holds the chunks of a run in chunks; --single-stream is "
                 "one stream: --checkpoint-minutes and --resume need a run without it\n";
    return 1;
  }
  // Zero is accepted and asks for the signal before the first chunk; without the variable the
  // field stays -1, which means never.
  if (const char* after = std::getenv("KELVANE_TEST_SIGNAL_AFTER_CHUNK");
      after != nullptr && *after != '\0') {
    long long count = 0;
    const std::string error = kelvane::WholeNumberMessage(after, 0, 1 << 24, &count);
    if (!error.empty()) {
      std::cerr << "Halvrun1: KELVANE_TEST_SIGNAL_AFTER_CHUNK=" << after << ": " << error << '\n';
      return 1;
    }
    options.signalAfterChunk = count;
  }
  if (const char* step = std::getenv("KELVANE_TEST_CLOCK_STEP"); step != nullptr && *step != '\0') {
    long long seconds = 0;
    const std::string error = kelvane::WholeNumberMessage(step, 1, 86400, &seconds);
    if (!error.empty()) {
      std::cerr << "Halvrun1: KELVANE_TEST_CLOCK_STEP=" << step << ": " << error << '\n';
      return 1;
    }
    // Each reading of the run's steady clock S seconds after the one before it.
    options.steadySeconds = [now = 0.0, seconds]() mutable {
      // The total lives in the lambda's own capture, hence mutable: with a step of 60 the readings
      // are 60, 120, 180. A copy of the function carries its own total from then on.
      return now += static_cast<double>(seconds);
    };
  }

#ifdef KELVANE_WITH_MPI
  // Declared outside the try block because both handlers below ask it for the rank. It stays null
  // when the program was not launched under MPI, and EngineRun is then given a null cluster.
  std::unique_ptr<kelvane::MpiCluster> cluster;
  if (kelvane::MpiCluster::Launched()) cluster = std::make_unique<kelvane::MpiCluster>(argc, argv);
  if (cluster && options.singleStream) {
    std::cerr << "Halvrun1: --single-stream runs on one thread of one process, not under mpirun\n";
    cluster->Abort(1);
  }
#endif
  // A run in chunks stops at a signal with its checkpoint, on one process or on every rank; a
  // single stream keeps the signals' own ends.
  if (!options.singleStream) {
    // The handlers go in before anything is loaded. EngineRun looks at the number through the
    // pointer between chunks, and signalAfterChunk raises a real SIGTERM that depends on them.
    kelvane::CatchStopSignals();
    options.stopSignal = &kelvane::StopSignal();
  }
  // Loading the phantom is inside the try as well, so an exception from it is reported like a
  // failure of the run.
  try {
    // The phantom beyond joken.dat: phantom.json when there is one, the 40 cm tissue phantom
    // without. Told before the greeting, so that a run in the wrong phantom can be stopped.
    const kelvane::PhantomConditions phantom = kelvane::LoadPhantomConditions(directory);
    bool root = true;
#ifdef KELVANE_WITH_MPI
    // The null test must come first: a process without a cluster is its own root and prints.
    root = !cluster || cluster->Rank() == 0;
#endif
    if (root) {
      for (const std::string& line : kelvane::PhantomDialogueOf(directory, phantom)) {
        std::cout << line << '\n';
      }
    }
#ifdef KELVANE_WITH_MPI
    kelvane::EngineRun(std::cin, std::cout, directory, kelvane::LocalClockTime, options,
                       cluster.get(), phantom);
#else
    kelvane::EngineRun(std::cin, std::cout, directory, kelvane::LocalClockTime, options, nullptr,
                       phantom);
#endif
    return 0;
  } catch (const kelvane::RunEndedOnEveryRank& error) {
    // Every rank ends here together: rank 0 says why, and each ends on its own.
    bool root = true;
#ifdef KELVANE_WITH_MPI
    root = !cluster || cluster->Rank() == 0;
#endif
    // This handler has to stand before the one for std::exception, which would otherwise take the
    // same error and abort the job instead of letting each rank end by itself.
    if (root) kelvane::ReportEngineFailure(std::cin, std::cout, std::cerr, error.what());
    // A run stopped by a signal with its checkpoint written also ends with 1, so a calling script
    // cannot take it for a finished one.
    return 1;
  } catch (const std::exception& error) {
#ifdef KELVANE_WITH_MPI
    if (cluster) {
      // One rank's failure ends the whole job, with its message and no result file.
      std::cerr << "Halvrun1 (rank " << cluster->Rank() << "): " << error.what() << std::endl;
      // Only rank 0 reads the Enter presses, so it alone reports and waits here before the abort;
      // another rank that fails goes straight on to it.
      if (cluster->Rank() == 0)
        kelvane::ReportEngineFailure(std::cin, std::cout, std::cerr, error.what());
      // The other ranks may be waiting for this one, so the whole job is ended rather than this
      // process alone.
      cluster->Abort(1);
    }
#endif
    // Reached without a cluster: the message is shown, and the wait for Enter keeps a console
    // window open long enough to read it.
    kelvane::ReportEngineFailure(std::cin, std::cout, std::cerr, error.what());
    return 1;
  }
}
