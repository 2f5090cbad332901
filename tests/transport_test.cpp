#include "engine/transport/transport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/random/history_stream.h"
#include "engine/source/beam_source.h"
#include "engine/transport/scattering.h"
#include "tests/dose_test_support.h"

namespace kelvane {
namespace {

using test::DrawsSince;
using test::FlatTables;
using test::ScriptedStream;

double ComponentSum(const DoseTally& tally, int component) {
  double sum = 0.0;
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= kTallyRings; ++ring) sum += tally.EnergyKeV(component, slice, ring);
  }
  return sum;
}

// The phantom of the given radius (and the fixed 20 cm half length) from run conditions that the
// engine accepts; the transport reads nothing else of the geometry.
BeamGeometry Cylinder(float radius) {
  RunConditions conditions = test::BasicConditions(60.0f, 10.0f, 2.0f, 2.0f * radius, 1000.0f, 120);
  return DeriveBeamGeometry(conditions);
}

// A photon inside the phantom with a direction that changes all three coordinates:
// (sinTheta cosPhi, cosTheta, sinTheta sinPhi) = (0.36, 0.8, 0.48).
Photon ObliquePhoton(float energy, float x, float y, float z, float cosTheta = 0.8f) {
  Photon photon;
  photon.energy = energy;
  photon.x = x;
  photon.y = y;
  photon.z = z;
  photon.cosTheta = cosTheta;
  photon.sinTheta = 0.6f;
  photon.cosPhi = 0.6f;
  photon.sinPhi = 0.8f;
  photon.weight = 0.5f;
  photon.component = 1;
  return photon;
}

// Scripted draws: 8192 gives u = 0.49999696 (a free path of 0.69 cm at mu = 1), 0 gives u = 0.
// A Compton scattering scripted as {0, 8192, 0, 0} takes the first branch with a right angle and
// passes both tests at once; a coherent one scripted as {0, 0} takes x = 0 (no deflection).
struct HistoryCase {
  const char* name;
  float energy;
  float x, y, z;
  float cosTheta;
  std::vector<int> entries;
  int draws;
  double primary;  // expected sums over the tally, in keV x weight
  double scattered;
};

TEST(TransportPhoton, HistoriesEndAndScoreAsScripted) {
  constexpr float w = 0.5f;
  const double e100 = 100.0 / (1.0 + 100.0 / 511.0);  // 83.6334 keV after a right-angle Compton
  const double e5 = 5.0 / (1.0 + 5.0 / 511.0);
  const HistoryCase cases[] = {
      {"photoelectric at the first interaction",
       60.0f,
       1.0f,
       -2.0f,
       3.0f,
       0.8f,
       {8192, 0},
       2,
       60.0 * w,
       0.0},
      {"u1 = 0 draws both numbers again",
       60.0f,
       1.0f,
       -2.0f,
       3.0f,
       0.8f,
       {0, 0, 8192, 0},
       4,
       60.0 * w,
       0.0},
      {"Compton, then photoelectric",
       100.0f,
       1.0f,
       -2.0f,
       3.0f,
       0.8f,
       {8192, 16000, 0, 8192, 0, 0, 4096, 8192, 0},
       9,
       (100.0 - e100) * w,
       e100 * w},
      {"coherent, then photoelectric at the source energy",
       60.0f,
       1.0f,
       -2.0f,
       3.0f,
       0.8f,
       {8192, 5734, 0, 0, 4096, 8192, 0},
       7,
       0.0,
       60.0 * w},
      {"5 keV is followed; Compton below the cut-off ends without rotation",
       5.0f,
       1.0f,
       -2.0f,
       3.0f,
       0.8f,
       {8192, 16000, 0, 8192, 0, 0},
       6,
       (5.0 - e5) * w,
       0.0},
      {"below the cut-off nothing is drawn", 4.99f, 1.0f, -2.0f, 3.0f, 0.8f, {}, 0, 0.0, 0.0},
      {"escape through the curved surface",
       60.0f,
       0.0f,
       -14.9f,
       0.5f,
       -0.8f,
       {8192, 0},
       2,
       0.0,
       0.0},
      {"escape through an end face", 60.0f, 1.0f, -2.0f, 19.9f, 0.8f, {8192, 0}, 2, 0.0, 0.0},
  };
  // pPe = 0.3, pPeCoh = 0.4, mu = 1 per cm.
  const PhysicsTables tables = FlatTables(0.3f, 0.6f, 0.1f);
  const UniformLookups lookups = TabulateUniformLookups();
  const BeamGeometry cylinder = Cylinder(15.0f);
  for (const HistoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RandomStream start = ScriptedStream(c.entries);
    HistoryStream stream(start, lookups);
    Photon photon = ObliquePhoton(c.energy, c.x, c.y, c.z, c.cosTheta);
    const Photon before = photon;
    DoseTally tally;
    TransportPhoton(photon, stream, cylinder, tables, tally);
    EXPECT_EQ(DrawsSince(start, stream.State()), c.draws);
    EXPECT_NEAR(ComponentSum(tally, 1), c.primary, 2e-3);
    EXPECT_NEAR(ComponentSum(tally, 2), c.scattered, 2e-3);
    if (c.primary == 0.0 && c.scattered == 0.0) {
      // An escaping photon is not moved to its candidate position.
      EXPECT_EQ(photon.x, before.x);
      EXPECT_EQ(photon.z, before.z);
    }
  }
}

// On the result file's grid the transport places its deposits by the grid's constant layout; a
// tally told that its grid is another takes the grid's own. Both score the same histories into
// the same cells, with the same history sums.
TEST(TransportPhoton, ScoresTheSameCellsByTheResultFileLayoutAsByTheGrid) {
  const PhysicsTables tables = FlatTables(0.3f, 0.6f, 0.1f);
  const UniformLookups lookups = TabulateUniformLookups();
  const BeamGeometry cylinder = Cylinder(15.0f);
  DoseTally constant;
  DoseTally grids;
  grids.onResultFileGrid = false;
  EnableHistorySums(constant);
  EnableHistorySums(grids);
  HistoryStream first(InitialiseRandomStream(), lookups);
  HistoryStream second(InitialiseRandomStream(), lookups);
  for (int h = 0; h < 4000; ++h) {
    const float x = 0.37f * static_cast<float>(h % 29) - 5.0f;
    const float z = 0.61f * static_cast<float>(h % 41) - 12.0f;
    for (auto [tally, stream] : {std::pair{&constant, &first}, std::pair{&grids, &second}}) {
      Photon photon = ObliquePhoton(20.0f + static_cast<float>(h % 100), x, -3.0f, z);
      BeginHistory(*tally, h % 17 == 0 ? 0.25 : 0.0);
      TransportPhoton(photon, *stream, cylinder, tables, *tally);
      EndHistory(*tally);
    }
  }
  SettleTally(constant);
  SettleTally(grids);
  EXPECT_GT(ComponentSum(constant, 2), 0.0);
  ASSERT_EQ(constant.energyKeV, grids.energyKeV);
  for (std::size_t cell = 0; cell < constant.grid.Cells(); ++cell) {
    for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
      ASSERT_EQ(constant.history->cells[cell].squares[which],
                grids.history->cells[cell].squares[which])
          << cell << " " << which;
    }
  }
}

// What a run chooses once: every choice follows the same histories and scores a tally with history
// sums in them alone. The four analog choices score
// the same dose tally (the result file's layout and the grid's, with the chambers or without),
// the two track-length ones theirs, and the three with the chambers the same chambers' sums.
TEST(TransportPhotonBy, EveryChoiceScoresWhatTheOthersOfItsEstimatorScore) {
  const PhysicsTables tables = FlatTables(0.3f, 0.6f, 0.1f);
  const UniformLookups lookups = TabulateUniformLookups();
  const BeamGeometry cylinder = Cylinder(15.0f);
  std::array<float, kEnergyBins + 1> coefficient{};
  coefficient.fill(0.02f);
  const ChamberSetup chamberSetup =
      MakeChamberSetup(cylinder.phantomRadius, cylinder.axialHalfLength, coefficient);
  const TrackLengthSetup trackLength =
      MakeTrackLengthSetup(tables, DoseGrid(), cylinder.phantomRadius, cylinder.axialHalfLength);
  using Transport = std::int32_t (*)(Photon&, HistoryStream&, const BeamGeometry&,
                                     const PhysicsTables&, DoseTally&, const FlightScorers&);
  struct Choice {
    Transport transport;
    bool chambers;
    bool trackLength;
  };
  const std::vector<Choice> choices = {
      {TransportPhotonBy<FlightScoring::kAnalogOnAnyGrid, false>, false, false},
      {TransportPhotonBy<FlightScoring::kAnalogOnResultFileGrid, false>, false, false},
      {TransportPhotonBy<FlightScoring::kAnalogOnAnyGrid, true>, true, false},
      {TransportPhotonBy<FlightScoring::kAnalogOnResultFileGrid, true>, true, false},
      {TransportPhotonBy<FlightScoring::kTrackLength, false>, false, true},
      {TransportPhotonBy<FlightScoring::kTrackLength, true>, true, true},
  };
  struct Scored {
    DoseTally tally;
    ChamberTally chamber;
  };
  std::vector<Scored> scored(choices.size());
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const Choice& choice = choices[i];
    DoseTally& tally = scored[i].tally;
    ChamberTally& chamber = scored[i].chamber;
    EnableHistorySums(tally);
    const FlightScorers scorers{.chamber = choice.chambers ? &chamber : nullptr,
                                .chamberSetup = choice.chambers ? &chamberSetup : nullptr,
                                .trackLength = choice.trackLength ? &trackLength : nullptr};
    HistoryStream stream(InitialiseRandomStream(), lookups);
    for (int h = 0; h < 3000; ++h) {
      const float x = 0.37f * static_cast<float>(h % 29) - 5.0f;
      const float z = 0.61f * static_cast<float>(h % 41) - 12.0f;
      Photon photon = ObliquePhoton(20.0f + static_cast<float>(h % 100), x, -3.0f, z);
      const double share = h % 17 == 0 ? 0.25 : 0.0;
      BeginHistory(tally, share);
      if (choice.chambers) BeginChamberHistory(chamber, share);
      choice.transport(photon, stream, cylinder, tables, tally, scorers);
      if (choice.chambers) EndChamberHistory(chamber);
      EndHistory(tally);
    }
    // Every deposit went to the history sums: the tally's own cells, which the end of a chunk
    // neither reads nor clears (ExactTally::AddSettledAndClear), are still 0.
    EXPECT_EQ(ComponentSum(tally, 1) + ComponentSum(tally, 2), 0.0) << i;
    SettleTally(tally);
    EXPECT_GT(ComponentSum(tally, 2), 0.0) << i;
  }
  const auto sameDose = [](const DoseTally& a, const DoseTally& b) {
    if (a.energyKeV != b.energyKeV) return false;
    for (std::size_t cell = 0; cell < a.grid.Cells(); ++cell) {
      for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
        if (a.history->cells[cell].squares[which] != b.history->cells[cell].squares[which])
          return false;
      }
    }
    return true;
  };
  for (std::size_t i = 1; i < choices.size(); ++i) {
    const std::size_t first = choices[i].trackLength ? 4 : 0;
    if (i != first) {
      EXPECT_TRUE(sameDose(scored[i].tally, scored[first].tally)) << i;
    }
  }
  EXPECT_FALSE(sameDose(scored[0].tally, scored[4].tally));
  EXPECT_GT(scored[2].chamber.sums[0] + scored[2].chamber.sums[ChamberTally::kPerVolume], 0.0);
  EXPECT_EQ(scored[3].chamber.sums, scored[2].chamber.sums);
  EXPECT_EQ(scored[5].chamber.sums, scored[2].chamber.sums);
}

TEST(TransportPhoton, FreePathIsMinusLogUOverMu) {
  const PhysicsTables tables = FlatTables(0.3f, 0.6f, 0.1f);
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(ScriptedStream({8192, 0}), lookups);
  Photon photon = ObliquePhoton(60.0f, 1.0f, -2.0f, 3.0f);
  DoseTally tally;
  TransportPhoton(photon, stream, Cylinder(15.0f), tables, tally);
  const TissueValues mu3 = InterpolateTissue(tables, 60.0f);
  const double s = -std::log(static_cast<double>(test::Uniform(8192))) /
                   (mu3.photoelectric + mu3.incoherent + mu3.coherent);
  EXPECT_NEAR(photon.x, 1.0 + 0.36 * s, 1e-5);
  EXPECT_NEAR(photon.y, -2.0 + 0.8 * s, 1e-5);
  EXPECT_NEAR(photon.z, 3.0 + 0.48 * s, 1e-5);
  // The deposit lands in the cell of the interaction site.
  const int slice = static_cast<int>(2.0 * std::fabs(photon.z)) + 1;
  const int ring = static_cast<int>(10.0 * std::hypot(photon.x, photon.y)) + 1;
  EXPECT_EQ(tally.EnergyKeV(1, slice, ring), 30.0f);
}

TEST(TransportPhoton, UniformEqualToThePhotoelectricShareIsNotPhotoelectric) {
  // Find tissue coefficients whose photoelectric share pPe, as the flight takes it, is exactly a
  // value the stream can return, then draw that value and the one just below it.
  int entry = 0;
  PhysicsTables tables = FlatTables(0.3f, 0.6f, 0.1f);
  for (int k = 3000; k < 6000 && entry == 0; ++k) {
    const float u = test::Uniform(k);
    tables = FlatTables(u, 0.95f - u, 0.05f);
    if (FlightCoefficientsAt(tables, 60.0f).pPe == u) entry = k;
  }
  ASSERT_NE(entry, 0) << "no stream value equals a photoelectric share";
  const UniformLookups lookups = TabulateUniformLookups();
  const BeamGeometry cylinder = Cylinder(15.0f);

  struct {
    int u2Entry;
    double primary, scattered;
    int draws;
  } const cases[] = {
      {entry - 1, 30.0, 0.0, 2},  // u2 < pPe: photoelectric, primary
      {entry, 0.0, 30.0, 7},      // u2 = pPe: coherent, then photoelectric as scattered
  };
  for (const auto& c : cases) {
    const RandomStream start = ScriptedStream({8192, c.u2Entry, 0, 0, 4096, 8192, 0});
    HistoryStream stream(start, lookups);
    Photon photon = ObliquePhoton(60.0f, 1.0f, -2.0f, 3.0f);
    DoseTally tally;
    TransportPhoton(photon, stream, cylinder, tables, tally);
    EXPECT_EQ(DrawsSince(start, stream.State()), c.draws) << c.u2Entry;
    EXPECT_NEAR(ComponentSum(tally, 1), c.primary, 1e-4) << c.u2Entry;
    EXPECT_NEAR(ComponentSum(tally, 2), c.scattered, 1e-4) << c.u2Entry;
  }
}

TEST(TransportPhoton, CentralPlaneRayEndsAtOnceWithNothingScored) {
  RunConditions conditions = test::BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 120);
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);
  const PhysicsTables tables = FlatTables(0.3f, 0.6f, 0.1f);
  // Source: u1 = 0.5, u2 = 0 (zc = 0); transport: u1 = 0.5, u2 = 0, which would be photoelectric.
  const UniformLookups lookups = TabulateUniformLookups();
  const RandomStream start = ScriptedStream({8192, 0, 8192, 0});
  HistoryStream stream(start, lookups);
  double reference = 0.0;
  Photon photon = SampleSourcePhoton(120, stream, geometry, conditions, tables, reference);
  ASSERT_EQ(photon.sinPhi, 0.0f);
  DoseTally tally;
  TransportPhoton(photon, stream, geometry, tables, tally);
  EXPECT_EQ(DrawsSince(start, stream.State()), 4);
  EXPECT_EQ(ComponentSum(tally, 1) + ComponentSum(tally, 2), 0.0);
}

TEST(TransportPhoton, ComptonDepositOutsideTheGridIsDroppedAndThePhotonGoesOn) {
  // A 50 cm phantom: a Compton scattering at radius 21.3 cm lies beyond ring 200, and so does
  // the photoelectric absorption 0.69 cm further on.
  const PhysicsTables tables = FlatTables(0.3f, 0.6f, 0.1f);
  const UniformLookups lookups = TabulateUniformLookups();
  const RandomStream start = ScriptedStream({8192, 16000, 0, 8192, 0, 0, 4096, 8192, 0});
  HistoryStream stream(start, lookups);
  Photon photon = ObliquePhoton(100.0f, 21.0f, 0.0f, 3.0f);
  DoseTally tally;
  TransportPhoton(photon, stream, Cylinder(25.0f), tables, tally);
  EXPECT_EQ(DrawsSince(start, stream.State()), 9);
  EXPECT_EQ(photon.component, 2);
  EXPECT_EQ(ComponentSum(tally, 1) + ComponentSum(tally, 2), 0.0);
}

}  // namespace
}  // namespace kelvane
