// Fuzzes the result viewer's reader of result files: the header alone, the whole file, and the
// header panel's texts made from an accepted header.
#include <cstddef>
#include <cstdint>

#include "formats/result/result_file.h"
#include "formats/text/errors.h"
#include "frontend/viewer/header_panel.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = kelvane::fuzz::Scratch().path() / "fuzz.dose";
  kelvane::fuzz::WriteBytes(path, data, size);
  try {
    const kelvane::ResultHeader header = kelvane::ReadResultHeader(path, "fuzz.dose");
    kelvane::frontend::HeaderPanelLines(header);
  } catch (const kelvane::InputError&) {
    return 0;
  }
  try {
    kelvane::ReadResultFile(path, "fuzz.dose");
  } catch (const kelvane::InputError&) {
  }
  return 0;
}
