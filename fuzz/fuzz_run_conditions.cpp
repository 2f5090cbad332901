// Fuzzes the engine's reader of joken.dat. A file it accepts must hold a bowtie index the tables
// have room for and a result name that stays in the working directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/run_conditions/run_conditions.h"
#include "formats/text/errors.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = kelvane::fuzz::Scratch().path() / "joken.dat";
  kelvane::fuzz::WriteBytes(path, data, size);
  try {
    const kelvane::RunConditions conditions = kelvane::LoadRunConditions(path, "joken.dat");
    if (conditions.bowtieLastIndex < 0 || conditions.bowtieLastIndex > kelvane::kMaxBowtieLastIndex)
      std::abort();
    const std::string name = kelvane::ResultFileName(conditions);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      std::abort();
  } catch (const kelvane::InputError&) {
  }
  return 0;
}
