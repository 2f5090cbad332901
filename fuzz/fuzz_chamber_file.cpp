// Fuzzes the reader of the pencil chambers' record NAME.chamber (the report's input): the bytes
// as they are, and the same bytes with their checksum made anew, so that the checks behind it
// see every change. A record it accepts must write back to the very bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/result/chamber_file.h"
#include "formats/result/uncertainty_file.h"
#include "formats/text/errors.h"
#include "fuzz/fuzz_support.h"

namespace {

void Check(const std::string& bytes) {
  const auto path = kelvane::fuzz::Scratch().path() / "fuzz.chamber";
  kelvane::fuzz::WriteBytes(path, bytes.data(), bytes.size());
  kelvane::ChamberRecord record;
  try {
    record = kelvane::ReadChamberFile(path, "fuzz.chamber");
  } catch (const kelvane::InputError&) {
    return;
  }
  const std::string again = kelvane::FormatChamberFile(record);
  kelvane::fuzz::WriteBytes(path, again.data(), again.size());
  if (kelvane::FormatChamberFile(kelvane::ReadChamberFile(path, "fuzz.chamber")) != again) {
    std::abort();
  }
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
  Check(bytes + "checksum fnv1a64 = " + kelvane::Fnv1a64Hex(bytes) + "\r\n");
  return 0;
}
