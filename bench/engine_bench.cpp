// Micro-benchmarks of the engine's hot operations, on the shipped physics data, and of one whole
// history of the default case (120 kV body spectrum, F = 60 cm, 40 x 10 cm beam, 30 cm phantom).
//
// The arguments of each operation are prepared before the timed loop (from the engine's own
// random stream, so that every run measures the same work) and cycled through, so that the
// branch predictor cannot learn one fixed argument.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/parallel/exact_tally.h"
#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/reference/default_case.h"
#include "engine/reference/reference_transport.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/tally/track_length.h"
#include "engine/transport/scattering.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {
namespace {

constexpr std::size_t kArguments = 4096;  // a power of two: the cycle index is a mask

PhysicsTables ShippedTables() {
  return LoadPhysicsTables(KELVANE_DATA_DIR);
}

// Energies spread uniformly over the range the transport meets, 5 to 150 keV.
std::vector<float> Energies() {
  RandomStream stream = InitialiseRandomStream();
  std::vector<float> energies(kArguments);
  for (float& E : energies) E = 5.0f + 145.0f * NextUniform(stream);
  return energies;
}

void BM_NextUniform(benchmark::State& state) {
  RandomStream stream = InitialiseRandomStream();
  for (auto _ : state) benchmark::DoNotOptimize(NextUniform(stream));
}
BENCHMARK(BM_NextUniform);

// The stream that a run draws through.
void BM_HistoryStreamNextUniform(benchmark::State& state) {
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  for (auto _ : state) benchmark::DoNotOptimize(NextUniform(stream));
}
BENCHMARK(BM_HistoryStreamNextUniform);

void BM_InterpolateTissue(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const std::vector<float> energies = Energies();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(InterpolateTissue(tables, energies[i]));
    i = (i + 1) & (kArguments - 1);
  }
}
BENCHMARK(BM_InterpolateTissue);

// What a flight takes in its place: 1 / mu and the two thresholds, from the tabulated nodes.
void BM_FlightCoefficientsAt(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const std::vector<float> energies = Energies();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FlightCoefficientsAt(tables, energies[i]));
    i = (i + 1) & (kArguments - 1);
  }
}
BENCHMARK(BM_FlightCoefficientsAt);

// At a fixed energy in keV (the argument): the number of trials, and so the cost, depends on it.
void BM_SampleComptonScatter(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  const auto E = static_cast<float>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(SampleComptonScatter(E, stream, tables));
}
BENCHMARK(BM_SampleComptonScatter)->Arg(30)->Arg(60)->Arg(120);

void BM_SampleCoherentScatter(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  const auto E = static_cast<float>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(SampleCoherentScatter(E, stream, tables));
}
BENCHMARK(BM_SampleCoherentScatter)->Arg(30)->Arg(60)->Arg(120);

// Rotations by Compton angles at 60 keV, applied one after another to the same photon, as in a
// history.
void BM_RotateDirection(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  std::vector<ComptonResult> angles(kArguments);
  for (ComptonResult& angle : angles) angle = SampleComptonScatter(60.0f, stream, tables);
  Photon photon;
  photon.cosTheta = 0.8f;
  photon.sinTheta = 0.6f;
  std::size_t i = 0;
  for (auto _ : state) {
    RotateDirection(photon, angles[i].cosTheta, angles[i].sinTheta, stream);
    benchmark::DoNotOptimize(photon);
    i = (i + 1) & (kArguments - 1);
  }
}
BENCHMARK(BM_RotateDirection);

// Deposits at points spread over the phantom, a few of them outside the grid.
void BM_ScoreDeposit(benchmark::State& state) {
  RandomStream stream = InitialiseRandomStream();
  struct Site {
    float x, y, z;
  };
  std::vector<Site> sites(kArguments);
  for (Site& site : sites) {
    site = Site{30.0f * NextUniform(stream) - 15.0f, 30.0f * NextUniform(stream) - 15.0f,
                42.0f * NextUniform(stream) - 21.0f};
  }
  DoseTally tally;
  std::size_t i = 0;
  for (auto _ : state) {
    ScoreDeposit(tally, 1 + static_cast<std::int32_t>(i & 1), sites[i].x, sites[i].y, sites[i].z,
                 1.0f);
    i = (i + 1) & (kArguments - 1);
  }
  benchmark::DoNotOptimize(tally.energyKeV.data());
  benchmark::ClobberMemory();
}
BENCHMARK(BM_ScoreDeposit);

// The floor of the transport: the work every interaction of the default case cannot do without,
// and nothing else. Per interaction, the nine numbers the samplers draw on average (two for the
// flight, 1.77 Kahn trials of three and the binding test's fourth for a Compton scattering, the
// azimuth), drawn through the stream's block recurrence; -ln u and the azimuth looked up by
// entry; the move and the exit test; one deposit into the tally; one rotation. The argument is
// the number of entries of the two lookup tables that are used: 16384, the engine's (64 and
// 128 KiB), or 1024, which fit in the first-level cache with room to spare. A photon that
// leaves the phantom starts again at its centre.
void BM_InteractionFloor(benchmark::State& state) {
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  const auto mask = static_cast<std::int32_t>(state.range(0) - 1);
  // Polar angles of Compton scatterings at 60 keV, cycled.
  const PhysicsTables tables = ShippedTables();
  std::vector<ComptonResult> angles(kArguments);
  for (ComptonResult& angle : angles) angle = SampleComptonScatter(60.0f, stream, tables);
  constexpr float kInverseMu = 5.0f;  // cm, about the mean free path at 60 keV
  constexpr float kRadiusSquared = 15.0f * 15.0f;
  DoseTally tally;
  Photon photon;
  photon.cosTheta = 0.8f;
  photon.sinTheta = 0.6f;
  std::int32_t drawn = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int32_t pathEntry = NextEntry(stream) & mask;
    for (int n = 0; n < 7; ++n) drawn += NextEntry(stream);
    const std::int32_t azimuthEntry = NextEntry(stream) & mask;
    const float s = lookups.freePath[static_cast<std::size_t>(pathEntry)] * kInverseMu;
    const float xNew = photon.x + photon.cosPhi * photon.sinTheta * s;
    const float zNew = photon.z + photon.sinPhi * photon.sinTheta * s;
    const float yNew = photon.y + photon.cosTheta * s;
    if (std::fabs(zNew) >= 20.0f || yNew * yNew + xNew * xNew >= kRadiusSquared) {
      photon.x = photon.y = photon.z = 0.0f;
    } else {
      photon.x = xNew;
      photon.y = yNew;
      photon.z = zNew;
    }
    ScoreDeposit(tally, 2, photon.x, photon.y, photon.z, 1.0f);
    RotateDirectionBy(photon, angles[i].cosTheta, angles[i].sinTheta,
                      lookups.azimuth[static_cast<std::size_t>(azimuthEntry)]);
    i = (i + 1) & (kArguments - 1);
  }
  benchmark::DoNotOptimize(drawn);
  benchmark::DoNotOptimize(tally.energyKeV.data());
  benchmark::ClobberMemory();
}
BENCHMARK(BM_InteractionFloor)->Arg(kRandomModulus)->Arg(1024);

// The same floor with the Compton sampling the engine does in place of the seven numbers drawn
// for it above: the four-lane Kahn sampler with its binding test at 60 keV, whose polar angle
// the rotation then takes (and the energy is kept at 60 keV). Four interactions in five of the
// default case are Compton scatterings, so this is nearer what the engine cannot do without.
void BM_InteractionFloorWithCompton(benchmark::State& state) {
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  const auto mask = static_cast<std::int32_t>(state.range(0) - 1);
  const PhysicsTables tables = ShippedTables();
  constexpr float kInverseMu = 5.0f;
  constexpr float kRadiusSquared = 15.0f * 15.0f;
  DoseTally tally;
  Photon photon;
  photon.cosTheta = 0.8f;
  photon.sinTheta = 0.6f;
  std::int32_t drawn = 0;
  for (auto _ : state) {
    const std::int32_t pathEntry = NextEntry(stream) & mask;
    drawn += NextEntry(stream);
    const float s = lookups.freePath[static_cast<std::size_t>(pathEntry)] * kInverseMu;
    const float xNew = photon.x + photon.cosPhi * photon.sinTheta * s;
    const float zNew = photon.z + photon.sinPhi * photon.sinTheta * s;
    const float yNew = photon.y + photon.cosTheta * s;
    if (std::fabs(zNew) >= 20.0f || yNew * yNew + xNew * xNew >= kRadiusSquared) {
      photon.x = photon.y = photon.z = 0.0f;
    } else {
      photon.x = xNew;
      photon.y = yNew;
      photon.z = zNew;
    }
    ScoreDeposit(tally, 2, photon.x, photon.y, photon.z, 1.0f);
    const ComptonResult angle = SampleComptonScatter(60.0f, stream, tables);
    const std::int32_t azimuthEntry = NextEntry(stream) & mask;
    RotateDirectionBy(photon, angle.cosTheta, angle.sinTheta,
                      lookups.azimuth[static_cast<std::size_t>(azimuthEntry)]);
  }
  benchmark::DoNotOptimize(drawn);
  benchmark::DoNotOptimize(tally.energyKeV.data());
  benchmark::ClobberMemory();
}
BENCHMARK(BM_InteractionFloorWithCompton)->Arg(kRandomModulus)->Arg(1024);

// The energy bins of the default case in the order and the proportions of a real run (a plan of
// about 10^5 histories, cycled), and its conditions and geometry.
struct DefaultCase {
  RunConditions conditions = reference::DefaultCaseConditions(KELVANE_DATA_DIR, 1e5, "bench");
  BeamGeometry geometry = DeriveBeamGeometry(conditions);
  std::vector<std::int32_t> bins;

  DefaultCase() {
    ForEachHistory(
        conditions, geometry, [](std::int32_t) {}, [&](std::int32_t bin) { bins.push_back(bin); });
    if (bins.empty()) throw std::runtime_error("the default case runs no history");
  }
};

void CountHistories(benchmark::State& state, std::int64_t interactions) {
  state.counters["interactions/history"] =
      benchmark::Counter(static_cast<double>(interactions), benchmark::Counter::kAvgIterations);
  state.counters["histories/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One history of the default case: SampleSourcePhoton and TransportPhoton.
void BM_DefaultHistory(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const DefaultCase c;
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  DoseTally tally;
  double airKermaReference = 0.0;
  std::int64_t interactions = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    Photon photon =
        SampleSourcePhoton(c.bins[i], stream, c.geometry, c.conditions, tables, airKermaReference);
    interactions += TransportPhoton(photon, stream, c.geometry, tables, tally);
    if (++i == c.bins.size()) i = 0;
  }
  benchmark::DoNotOptimize(airKermaReference);
  CountHistories(state, interactions);
}
BENCHMARK(BM_DefaultHistory);

// The same history with the track-length estimator: every flight walked through the grid's cells.
void BM_DefaultHistoryTrackLength(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const DefaultCase c;
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  DoseTally tally;
  const TrackLengthSetup setup = MakeTrackLengthSetup(tables, tally.grid, c.geometry.phantomRadius,
                                                      c.geometry.axialHalfLength);
  double airKermaReference = 0.0;
  std::int64_t interactions = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    Photon photon =
        SampleSourcePhoton(c.bins[i], stream, c.geometry, c.conditions, tables, airKermaReference);
    interactions += TransportPhoton(photon, stream, c.geometry, tables, tally, setup);
    if (++i == c.bins.size()) i = 0;
  }
  benchmark::DoNotOptimize(airKermaReference);
  CountHistories(state, interactions);
}
BENCHMARK(BM_DefaultHistoryTrackLength);

// The same history by the plain algorithms as first written (engine/reference): what the
// engine's fast paths save.
void BM_PlainDefaultHistory(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const DefaultCase c;
  RandomStream stream = InitialiseRandomStream();
  DoseTally tally;
  double airKermaReference = 0.0;
  std::int64_t interactions = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    Photon photon = reference::PlainSampleSourcePhoton(c.bins[i], stream, c.geometry, c.conditions,
                                                       tables, airKermaReference);
    interactions += reference::PlainTransportPhoton(photon, stream, c.geometry, tables, tally);
    if (++i == c.bins.size()) i = 0;
  }
  benchmark::DoNotOptimize(airKermaReference);
  CountHistories(state, interactions);
}
BENCHMARK(BM_PlainDefaultHistory);

// What every chunk costs beside its histories, as a run does it at the end of each chunk: its
// tally (a chunk of the default case, with the history sums) settled and added into the thread's
// exact sums, each cell and square turned into a 128-bit fixed-point number, and the tally left
// clear (ExactTally::AddSettledAndClear). The argument is the chunk's histories: 2^16, the most a
// chunk holds, or 4096, near what a chunk holds at 10^6 histories (199 chunks of 5000 on
// average), whose tally has more cells without dose. The chunk's tally is restored between
// iterations outside the timing.
void BM_ChunkExactSums(benchmark::State& state) {
  const PhysicsTables tables = ShippedTables();
  const DefaultCase c;
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  DoseTally chunk;
  EnableHistorySums(chunk);
  double airKermaReference = 0.0;
  for (std::int64_t h = 0; h < state.range(0); ++h) {
    double share = 0.0;
    Photon photon = SampleSourcePhoton(c.bins[static_cast<std::size_t>(h) % c.bins.size()], stream,
                                       c.geometry, c.conditions, tables, share);
    airKermaReference += share;
    BeginHistory(chunk, share);
    TransportPhoton(photon, stream, c.geometry, tables, chunk);
    EndHistory(chunk);
  }
  DoseTally tally = chunk;
  ExactTally sums;
  for (auto _ : state) {
    sums.AddSettledAndClear(tally, airKermaReference);
    benchmark::ClobberMemory();
    state.PauseTiming();
    tally = chunk;
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sums.Histories());
}
BENCHMARK(BM_ChunkExactSums)->Arg(65536)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvane

BENCHMARK_MAIN();
