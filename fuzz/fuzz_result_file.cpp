// Fuzzes the reader of result files: the header alone, the whole file, the header panel's texts
// made from an accepted header, and the same bytes read as an uncertainty side file and checked
// against themselves as its result.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/result/result_file.h"
#include "formats/result/uncertainty_file.h"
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
  const auto side = kelvane::fuzz::Scratch().path() / "fuzz.unc";
  kelvane::fuzz::WriteBytes(side, data, size);
  kelvane::LoadUncertaintyBeside(path, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
