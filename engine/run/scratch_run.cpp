/*
 * Stages a run's inputs in a temporary directory, drives the engine there and catches its result
 * through a callback instead of reading files back. The folder is a local object, so its
 * destructor clears the inputs on return and on a throw alike.
 */
#include "engine/run/scratch_run.h"

#include <stdlib.h>

#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "formats/text/errors.h"

namespace fs = std::filesystem;

namespace kelvane {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw RunError("cannot make a temporary folder under " + fs::temp_directory_path().string());
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

KeptRun RunInScratchFolder(const std::string& jokenText, const PhantomConditions& phantom,
                           const fs::path& dataDirectory, const std::string& dataFolderLabel,
                           EngineOptions options, std::ostream& console) {
  ScratchFolder folder;
  for (const char* file : kPhysicsDataFiles) {
    std::error_code error;
    if (!fs::is_regular_file(dataDirectory / file, error)) {
      throw InputError(
          (dataDirectory / file).string(), 0,
          "expected the physics data file " + std::string(file) + " in " + dataFolderLabel);
    }
    fs::copy_file(dataDirectory / file, folder.path() / file);
  }
  WriteRunSet(folder.path() / "joken.dat", jokenText, phantom, dataDirectory / "materials");

  // Stays empty unless the engine calls keepResult, which the check after the run turns into a
  // RunError.
  std::optional<KeptRun> kept;
  options.keepResult = [&](RunSums run, DoseTally tally, double countedReference,
                           const RunConditions& conditions) {
    kept.emplace(KeptRun{std::move(run), std::move(tally), countedReference, conditions});
  };
  std::istringstream input;
  EngineRun(input, console, folder.path(), LocalClockTime, options, nullptr, phantom);
  if (!kept) throw RunError("the run in " + folder.path().string() + " kept no result");
  return std::move(*kept);
}

}  // namespace kelvane
