// Fuzzes one of the three physics data files (KELVANE_FUZZED_FILE) through LoadPhysicsTables,
// with the shipped copies of the other two beside it. A file the loader accepts is then put
// through every lookup over the whole range the engine uses, since the loader's data checks are
// what keeps those lookups defined.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/physics/physics_tables.h"
#include "formats/text/errors.h"
#include "fuzz/fuzz_support.h"

namespace {

const char* const kDataFiles[] = {"ICRUSoft.dat", "AirMUtr.dat", "Mus.dat"};

volatile float sink = 0.0f;

void ExerciseLookups(const kelvane::PhysicsTables& tables) {
  float sum = 0.0f;
  for (int bin = 1; bin <= kelvane::kEnergyBins; ++bin) {
    const kelvane::TissueValues v =
        kelvane::InterpolateTissue(tables, 0.5f * static_cast<float>(bin));
    sum += v.coherent + v.incoherent + v.photoelectric;
    sum += tables.airEnergyTransfer[static_cast<std::size_t>(bin)] +
           tables.filterAttenuation[static_cast<std::size_t>(bin)];
  }
  for (int step = 0; step <= 200; ++step) {
    sum += kelvane::InterpolateIncoherentFunction(tables, 0.05f * static_cast<float>(step));
    sum += kelvane::SampleCoherentMomentum(tables, static_cast<float>(step) / 201.0f);
  }
  // The ends of the ranges the engine uses: the 5 keV cut-off and the highest bin, momentum
  // transfers just below 10, and the largest uniform below 1.
  const float below10 = std::nextafter(10.0f, 0.0f);
  const float belowOne = std::nextafter(1.0f, 0.0f);
  for (const float E : {5.0f, std::nextafter(5.0f, 0.0f), 150.0f}) {
    const kelvane::TissueValues v = kelvane::InterpolateTissue(tables, E);
    sum += v.coherent + v.incoherent + v.photoelectric;
  }
  sum += kelvane::InterpolateIncoherentFunction(tables, below10);
  sum += kelvane::SampleCoherentMomentum(tables, belowOne);
  sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name : kDataFiles) kelvane::fuzz::CopyShippedDataFile(name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& directory = kelvane::fuzz::Scratch().path();
  kelvane::fuzz::WriteBytes(directory / KELVANE_FUZZED_FILE, data, size);
  try {
    ExerciseLookups(kelvane::LoadPhysicsTables(directory));
  } catch (const kelvane::InputError&) {
    // A refused file is the expected outcome for most inputs.
  }
  return 0;
}
