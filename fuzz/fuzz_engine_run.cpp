// Fuzzes a whole engine run from joken.dat on: the reader, the checks of the conditions, the
// beam geometry, a few hundred histories through the source and the transport on the shipped
// physics data, the normalisation and the result file's text. joken.dat carries the central
// spectrum and the bowtie profile, so both are fuzzed with it. A run that is accepted must give
// a result file of exactly 312070 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/errors.h"

namespace {

// Enough histories to reach every branch of the transport, few enough for thousands of runs.
constexpr float kMaxFuzzedHistories = 300.0f;

// Loaded once for all inputs: the fuzzer runs thousands of them.
struct Shipped {
  kelvane::PhysicsTables tables = kelvane::LoadPhysicsTables(KELVANE_DATA_DIR);
  kelvane::UniformLookups lookups = kelvane::TabulateUniformLookups();
};

const Shipped& ShippedData() {
  static const Shipped shipped;
  return shipped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  const PhysicsTables& tables = ShippedData().tables;
  try {
    RunConditions conditions =
        ParseRunConditions(std::string(reinterpret_cast<const char*>(data), size));
    conditions.historyCount = std::min(conditions.historyCount, kMaxFuzzedHistories);
    const BeamGeometry geometry = DeriveBeamGeometry(conditions, tables);

    HistoryStream stream(InitialiseRandomStream(), ShippedData().lookups);
    DoseTally tally;
    double airKermaReference = 0.0;
    const std::int64_t historiesRun = ForEachHistory(
        conditions, geometry, [](std::int32_t) {},
        [&](std::int32_t bin) {
          Photon photon =
              SampleSourcePhoton(bin, stream, geometry, conditions, tables, airKermaReference);
          TransportPhoton(photon, stream, geometry, tables, tally);
        });
    RequireResult(tally, airKermaReference, historiesRun);
    NormaliseTally(tally, airKermaReference);
    if (FormatResultFile(tally, conditions).size() != 312070u) std::abort();
  } catch (const InputError&) {
  } catch (const RunError&) {
  }
  return 0;
}
