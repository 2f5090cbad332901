// Fuzzes the reader of run sums files (kelvane-merge's input): the bytes as they are, whose
// checksum stops almost every change at once, and the same bytes with their checksum made anew,
// so that the checks behind it see every change. A file it accepts must write back to bytes that
// read the same, and must not merge with itself (it shares its own random numbers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/run/run_result.h"
#include "formats/text/errors.h"
#include "fuzz/fuzz_support.h"

namespace {

void Check(const std::string& bytes) {
  const auto path = kelvane::fuzz::Scratch().path() / "fuzz.sums";
  kelvane::fuzz::WriteBytes(path, bytes.data(), bytes.size());
  kelvane::RunSums run;
  try {
    run = kelvane::ReadRunSums(path, "fuzz.sums");
  } catch (const kelvane::InputError&) {
    return;
  }
  const std::string again = kelvane::FormatRunSums(run, run.doseHash);
  kelvane::fuzz::WriteBytes(path, again.data(), again.size());
  const kelvane::RunSums back = kelvane::ReadRunSums(path, "fuzz.sums");
  if (kelvane::FormatRunSums(back, back.doseHash) != again) std::abort();
  if (kelvane::MergeProblem(run, "a", back, "b").empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  // The lines before the checksum line (all of them when there is none), sealed again.
  const std::size_t checksum = bytes.rfind("checksum fnv1a64 = ");
  if (checksum != std::string::npos && (checksum == 0 || bytes[checksum - 1] == '\n')) {
    bytes.resize(checksum);
  }
  if (!bytes.empty() && bytes.back() != '\n') bytes += "\r\n";
  Check(kelvane::WithRunSumsChecksum(std::move(bytes)));
  return 0;
}
