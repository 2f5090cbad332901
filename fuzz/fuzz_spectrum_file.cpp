// Fuzzes the set-up screen's reader of spectrum CSV files, and writes every spectrum set it
// accepts into the text of joken.dat, as the set-up screen does with a loaded file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::SpectrumSet set;
  try {
    set = kelvane::ParseSpectrumSet(text, "fuzz.csv");
  } catch (const kelvane::InputError&) {
    return 0;
  }
  if (set.lastDirection < 0 || set.lastDirection >= kelvane::kSpectrumDirections) std::abort();
  kelvane::SetupValues values;
  values.focusToCentre = 60.0;
  values.beamWidthRotation = 50.0;
  values.beamWidthAxial = 1.0;
  values.phantomDiameter = 32.0;
  values.historyCount = 1.0e6;
  try {
    const std::string joken = kelvane::FormatRunConditions("fuzz.csv", "fuzz", values, set);
    if (joken.empty()) std::abort();
  } catch (const kelvane::RunError&) {
  }
  return 0;
}
