// The progress record of an engine run: a small JSON file that Halvrun1 keeps beside its run
// (rewritten whole, atomically, a few times a second at most) and the front end's wait box reads.
//
//   {"state": "running", "pid": 4242, "result": "a.dose",
//    "histories done": 1200000, "histories total": 100000000,
//    "rate": 410000.0, "seconds left": 241.0, "message": ""}
//
// state is "waiting" (loaded, at the Enter prompt before the run), "running", "finished" (the
// result written: "result" names the file, which is another name than the one asked for when
// that was taken meanwhile, and "message" then says so) or "failed" ("message" says why). A
// record the engine was asked to keep (Halvrun1 --progress-file) stays at the end with its last
// state, so that a reader that comes late still learns it, and whoever asked for it removes it;
// the engine's own record is removed when the run ends. "pid" is the engine's process, so that a
// reader can tell a run whose engine is gone (its terminal closed) while the record still says
// waiting or running. "rate" is histories per second, "seconds left" the estimate at that rate;
// both are 0 until the first histories are done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvane {

enum class RunState { kWaiting, kRunning, kFinished, kFailed };

const char* RunStateName(RunState state);

struct ProgressRecord {
  RunState state = RunState::kWaiting;
  std::int64_t pid = 0;
  std::string result;  // the result file's name, without directory
  std::int64_t historiesDone = 0;
  std::int64_t historiesTotal = 0;
  double rate = 0.0;
  double secondsLeft = 0.0;
  std::string message;
  friend bool operator==(const ProgressRecord&, const ProgressRecord&) = default;
};

// The record as its JSON text (one line, ended by LF).
std::string FormatProgressRecord(const ProgressRecord& record);
// Reads a record's text; nothing when it is not one (a record being replaced is never seen half
// written, but a file of another kind may stand at the path).
std::optional<ProgressRecord> ParseProgressRecord(const std::string& text);

// Writes the record atomically (WriteFileAtomically); throws RunError naming the file.
void WriteProgressRecord(const std::filesystem::path& path, const ProgressRecord& record);
// Reads the record at `path`; nothing when there is none or it is not a record.
std::optional<ProgressRecord> ReadProgressRecord(const std::filesystem::path& path);

// Where a run whose result is `resultPath` (NAME.dose) keeps its record unless told otherwise:
// the hidden ".NAME.dose.progress" beside it.
std::filesystem::path DefaultProgressPath(const std::filesystem::path& resultPath);

}  // namespace kelvane
