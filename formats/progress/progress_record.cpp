/*
 * Turns a run's progress into one line of JSON text and back, and moves that text to and from a
 * file. Writing goes from the record through the formatter to an atomic replacement of the file;
 * reading goes from a size-bounded read through the parser. Unreadable or foreign content comes
 * back as an empty optional rather than as an exception.
 */
#include "formats/progress/progress_record.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "formats/text/text_file.h"

namespace kelvane {
namespace {

// Indexed by the numeric value of RunState, so the order must stay that of the enum; the parser
// searches the same four names.
constexpr const char* kStateNames[] = {"waiting", "running", "finished", "failed"};

// A record is a few hundred bytes; anything much larger is not one.
constexpr FileLimits kProgressLimits{1u << 16, 1u << 16, "a progress record"};

}  // namespace

const char* RunStateName(RunState state) {
  return kStateNames[static_cast<int>(state)];
}

std::string FormatProgressRecord(const ProgressRecord& record) {
  // rate and secondsLeft must be finite: JSON has no infinity or NaN, dump writes null for them,
  // and the parser then refuses the record.
  const nlohmann::ordered_json json = {{"state", RunStateName(record.state)},
                                       {"pid", record.pid},
                                       {"result", record.result},
                                       {"histories done", record.historiesDone},
                                       {"histories total", record.historiesTotal},
                                       {"rate", record.rate},
                                       {"seconds left", record.secondsLeft},
                                       {"message", record.message}};
  return json.dump() + "\n";
}

std::optional<ProgressRecord> ParseProgressRecord(const std::string& text) {
  // With exceptions switched off here, malformed text gives a discarded value. A missing key or a
  // value of the wrong type still throws below and ends as nothing too.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  try {
    ProgressRecord record;
    const std::string state = json.at("state").get<std::string>();
    bool known = false;
    for (int i = 0; i < 4; ++i) {
      if (state == kStateNames[i]) {
        record.state = static_cast<RunState>(i);
        known = true;
      }
    }
    if (!known) return std::nullopt;
    record.pid = json.at("pid").get<std::int64_t>();
    record.result = json.at("result").get<std::string>();
    record.historiesDone = json.at("histories done").get<std::int64_t>();
    record.historiesTotal = json.at("histories total").get<std::int64_t>();
    record.rate = json.at("rate").get<double>();
    record.secondsLeft = json.at("seconds left").get<double>();
    record.message = json.at("message").get<std::string>();
    return record;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void WriteProgressRecord(const std::filesystem::path& path, const ProgressRecord& record) {
  WriteFileAtomically(path, FormatProgressRecord(record));
}

std::optional<ProgressRecord> ReadProgressRecord(const std::filesystem::path& path) {
  std::error_code error;
  // A file that vanishes after this test makes the read fail, which the catch also turns into
  // nothing.
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  try {
    return ParseProgressRecord(ReadBoundedFile(path, path.string(), kProgressLimits));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path DefaultProgressPath(const std::filesystem::path& resultPath) {
  return resultPath.parent_path() / ("." + resultPath.filename().string() + ".progress");
}

}  // namespace kelvane
