// A run of the engine inside this process, in a temporary folder of its own: how the Python
// module and kelvane-sweep run EngineRun on conditions they hold in memory and keep its result
// without writing it anywhere the user sees.
#pragma once

#include <filesystem>
#include <string>

#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "engine/tally/dose_tally.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

// A folder of its own under the system's temporary folder, removed with the object.
class ScratchFolder {
 public:
  // Throws RunError when the folder cannot be made.
  explicit ScratchFolder(const std::string& prefix = "kelvane");
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What a run in this process leaves: its sums, its tally (not yet normalised), the counted
// reference and the conditions it read, as EngineOptions::keepResult is given them. WriteRunResult
// writes them, RunHdf5Result normalises them in memory.
struct KeptRun {
  RunSums run;
  DoseTally tally;
  double countedReference = 0.0;
  RunConditions conditions;
};

// Runs EngineRun on `jokenText` (the text of joken.dat) and `phantom` in a fresh temporary
// folder, into which the physics data files (kPhysicsDataFiles) are copied from `dataDirectory`
// and the phantom's material file from its materials/ folder (WriteRunSet), and keeps the result
// (options.keepResult is replaced). The engine's dialogue goes to `console`, its Enter waits
// read an empty input. Nothing is left behind. Throws InputError naming a physics data file that
// is missing (with `dataFolderLabel`, how the caller names the data folder, in the message),
// and what EngineRun throws (InputError, RunError, or whatever options.onProgress throws).
KeptRun RunInScratchFolder(const std::string& jokenText, const PhantomConditions& phantom,
                           const std::filesystem::path& dataDirectory,
                           const std::string& dataFolderLabel, EngineOptions options,
                           std::ostream& console);

}  // namespace kelvane
