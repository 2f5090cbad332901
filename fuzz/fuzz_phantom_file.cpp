// Fuzzes the reader of phantom.json. A file it accepts holds conditions the writer accepts, and
// what the writer makes of them reads back as the same conditions; a refusal names a line of the
// file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/run_conditions/phantom_conditions.h"
#include "formats/text/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const kelvane::PhantomConditions conditions = kelvane::ParsePhantomConditions(text);
    if (!kelvane::FindPhantomFaults(conditions).empty()) std::abort();
    if (kelvane::ParsePhantomConditions(kelvane::FormatPhantomConditions(conditions)) != conditions)
      std::abort();
  } catch (const kelvane::InputError& error) {
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (error.line() < 1 || error.line() > lines) std::abort();
  }
  return 0;
}
