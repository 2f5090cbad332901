// The engine's fast paths against the plain algorithms they replace. Each shortcut (a search
// that starts part way down a table, a value precomputed once instead of per call) must give
// the same bits as the plain computation for every argument, or the result file changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/scattering.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"
#include "tests/reference_transport.h"

namespace kelvane {
namespace {

using namespace reference;

std::uint32_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Arguments where a search is most likely to go wrong: every key of the table, its two
// neighbouring floats, every cell boundary of the starting-row tables and its neighbours, values
// beyond both ends, and a spread of ordinary values.
std::vector<float> Arguments(const float* keys, std::size_t count, float cellWidth, int cells) {
  std::vector<float> args;
  auto around = [&args](float v) {
    args.push_back(v);
    args.push_back(std::nextafter(v, -1e30f));
    args.push_back(std::nextafter(v, 1e30f));
  };
  for (std::size_t i = 0; i < count; ++i) around(keys[i]);
  for (int c = 0; c <= cells; ++c) around(static_cast<float>(c) * cellWidth);
  RandomStream stream = InitialiseRandomStream();
  const float top = static_cast<float>(cells) * cellWidth * 1.2f;
  for (int n = 0; n < 20000; ++n) args.push_back(NextUniform(stream) * top);
  args.push_back(1e-3f);
  return args;
}

struct TablesCase {
  const char* name;
  PhysicsTables tables;
};

std::vector<TablesCase> Cases() {
  std::vector<TablesCase> cases;
  cases.push_back({"shipped", LoadPhysicsTables(KELVANE_DATA_DIR)});
  // A coarse hand-made table: few tissue rows far apart, and scattering rows on a uniform grid,
  // so that cells and rows line up differently from the shipped data.
  PhysicsTables coarse;
  coarse.tissue.rowCount = 4;
  const float energies[] = {0.0f, 3.0f, 40.0f, 40.25f, 220.0f};
  for (int i = 1; i <= 4; ++i) {
    coarse.tissue.rowEnergy[i] = energies[i];
    coarse.tissue.coherent[i] = 1.0f / static_cast<float>(i);
    coarse.tissue.incoherent[i] = 0.2f + 0.01f * static_cast<float>(i);
    coarse.tissue.photoelectric[i] = 10.0f / static_cast<float>(i * i * i);
  }
  for (int i = 1; i <= kScatterRows; ++i) {
    const float x = 0.25f * static_cast<float>(i - 1);
    coarse.scatter.momentumTransfer[i] = x;
    coarse.scatter.coherentCumulative[i] = 1.0f - std::exp(-x) + 0.001f * x;
    coarse.scatter.incoherentFunction[i] = x / (1.0f + x);
  }
  ComputeDerivedValues(coarse);
  cases.push_back({"coarse", coarse});
  return cases;
}

TEST(SpeedPaths, TableSearchesFindTheRowsOfThePlainSearch) {
  for (const TablesCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const PhysicsTables& tables = c.tables;
    int mismatches = 0;
    for (float E :
         Arguments(&tables.tissue.rowEnergy[1], static_cast<std::size_t>(tables.tissue.rowCount),
                   1.0f / kTissueSearchScale, kTissueSearchCells)) {
      if (!(E > 0.0f)) continue;  // the log-log interpolation needs a positive energy
      const TissueValues fast = InterpolateTissue(tables, E);
      const TissueValues plain = PlainInterpolateTissue(tables, E);
      if (Bits(fast.coherent) != Bits(plain.coherent) ||
          Bits(fast.incoherent) != Bits(plain.incoherent) ||
          Bits(fast.photoelectric) != Bits(plain.photoelectric)) {
        if (++mismatches <= 5) ADD_FAILURE() << "InterpolateTissue differs at E = " << E;
      }
    }
    for (float x : Arguments(&tables.scatter.momentumTransfer[1], kScatterRows,
                             1.0f / kScatterSearchScale, kScatterSearchCells)) {
      if (Bits(InterpolateIncoherentFunction(tables, x)) !=
          Bits(PlainIncoherentFunction(tables, x))) {
        if (++mismatches <= 10)
          ADD_FAILURE() << "InterpolateIncoherentFunction differs at x = " << x;
      }
    }
    // Every number the random stream can give, and the cell boundaries of u.
    std::vector<float> us;
    for (int entry = 0; entry < kRandomModulus; ++entry)
      us.push_back(static_cast<float>(entry) / kRandomDivisor);
    for (int c = 0; c < kCoherentSearchCells; ++c) {
      const float u = static_cast<float>(c) / kCoherentSearchScale;
      us.push_back(u);
      us.push_back(std::nextafter(u, 1.0f));
      if (c > 0) us.push_back(std::nextafter(u, 0.0f));
    }
    for (float u : us) {
      if (Bits(SampleCoherentMomentum(tables, u)) != Bits(PlainCoherentMomentum(tables, u))) {
        if (++mismatches <= 15) ADD_FAILURE() << "SampleCoherentMomentum differs at u = " << u;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The flight coefficients of the log-log interpolation, in double precision, for comparison.
struct ExactFlight {
  double inverseMu, pPe, pPeCoh;
};

ExactFlight ExactFlightAt(const PhysicsTables& tables, double E) {
  const TissueCoefficients& t = tables.tissue;
  std::size_t i = 2;
  while (i < static_cast<std::size_t>(t.rowCount) && !(t.rowEnergy[i] > E)) ++i;
  const std::size_t j = i - 1;
  const double f =
      std::log(E / t.rowEnergy[j]) / std::log(static_cast<double>(t.rowEnergy[i]) / t.rowEnergy[j]);
  auto at = [&](const std::array<float, kTissueCapacity + 1>& c) {
    return c[j] * std::pow(static_cast<double>(c[i]) / c[j], f);
  };
  const double pe = at(t.photoelectric);
  const double coh = at(t.coherent);
  const double mu = pe + at(t.incoherent) + coh;
  return ExactFlight{1.0 / mu, pe / mu, (pe + coh) / mu};
}

// The tabulated flight coefficients follow the interpolation to within a few millionths on the
// shipped data (the straight line over a cell of 1/2048 of the energy, and the change of slope
// in the cells that hold a row energy), and to the bound that steep slopes allow on a coarse
// table. Outside 4 to 256 keV the interpolation itself is used.
TEST(SpeedPaths, TabulatedFlightCoefficientsFollowTheInterpolation) {
  struct Tolerance {
    const char* name;
    double relative;
  } const tolerances[] = {{"shipped", 1e-5}, {"coarse", 1e-3}};
  const std::vector<TablesCase> cases = Cases();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    ASSERT_STREQ(cases[k].name, tolerances[k].name);
    const PhysicsTables& tables = cases[k].tables;
    std::vector<float> energies = Arguments(
        &tables.tissue.rowEnergy[1], static_cast<std::size_t>(tables.tissue.rowCount), 0.25f, 1024);
    for (float E = 4.0f; E < 256.0f; E *= 1.0001f) energies.push_back(E);
    double worst = 0.0;
    float worstAt = 0.0f;
    for (float E : energies) {
      if (!(E > 0.0f)) continue;
      const FlightCoefficients fast = FlightCoefficientsAt(tables, E);
      if (E < kFlightLowestEnergy || E >= 256.0f) {
        const FlightCoefficients plain = FlightCoefficientsOf(PlainInterpolateTissue(tables, E));
        ASSERT_EQ(Bits(fast.inverseMu), Bits(plain.inverseMu)) << "E = " << E;
        ASSERT_EQ(Bits(fast.pPeCoh), Bits(plain.pPeCoh)) << "E = " << E;
        continue;
      }
      const ExactFlight exact = ExactFlightAt(tables, E);
      for (const auto& [value, reference] :
           {std::pair{fast.inverseMu, exact.inverseMu}, std::pair{fast.pPe, exact.pPe},
            std::pair{fast.pPeCoh, exact.pPeCoh}}) {
        const double error = std::fabs(value - reference) / reference;
        if (error > worst) {
          worst = error;
          worstAt = E;
        }
      }
    }
    EXPECT_LT(worst, tolerances[k].relative) << "at E = " << worstAt;
  }
}

// The Compton sampler's acceptance S(x) / S(45) from per-row slopes is the interpolated S over
// the limit to within rounding; tables without the derived values divide.
TEST(SpeedPaths, IncoherentAcceptanceIsTheInterpolatedRatio) {
  for (const TablesCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    PhysicsTables undivided = c.tables;
    undivided.scatter.ratiosReady = false;
    for (float x : Arguments(&c.tables.scatter.momentumTransfer[1], kScatterRows,
                             1.0f / kScatterSearchScale, kScatterSearchCells)) {
      if (!(x >= 0.0f && x < kIncoherentFunctionLimit)) continue;
      const float ratio =
          InterpolateIncoherentFunction(c.tables, x) / c.tables.scatter.incoherentLimit;
      ASSERT_NEAR(IncoherentAcceptance(c.tables, x), ratio, 1e-6f + 1e-5f * ratio) << "x = " << x;
      ASSERT_EQ(Bits(IncoherentAcceptance(undivided, x)), Bits(ratio)) << "x = " << x;
    }
  }
}

// The multiplication by the double-precision reciprocal rounds to the quotient for every entry.
TEST(SpeedPaths, UniformFromEveryEntryIsTheQuotientByTheDivisor) {
  for (std::int32_t entry = 0; entry < kRandomModulus; ++entry) {
    const float quotient = static_cast<float>(entry) / kRandomDivisor;
    ASSERT_EQ(Bits(UniformFromEntry(entry)), Bits(quotient)) << "entry " << entry;
  }
  RandomStream a = InitialiseRandomStream();
  RandomStream b = a;
  for (int n = 0; n < 1000; ++n)
    ASSERT_EQ(Bits(NextUniform(a)), Bits(UniformFromEntry(NextEntry(b))));
}

// Run conditions on the shipped data with a bowtie profile of uneven rows.
RunConditions SourceConditions(float F, float widthRotation, float widthAxial, float diameter) {
  RunConditions conditions;
  conditions.focusToCentre = F;
  conditions.beamWidthRotation = widthRotation;
  conditions.beamWidthAxial = widthAxial;
  conditions.phantomDiameter = diameter;
  conditions.historyCount = 1e6f;
  conditions.bowtieLastIndex = 3;
  conditions.bowtieProfile[1] = {0.0f, 0.25f};
  conditions.bowtieProfile[2] = {1.5f, 0.26f};
  conditions.bowtieProfile[3] = {7.0f, 0.9f};
  conditions.bowtieProfile[4] = {20.0f, 2.5f};
  for (int bin = 20; bin <= 240; ++bin) conditions.spectrum[static_cast<std::size_t>(bin)] = 1.0f;
  return conditions;
}

// The per-entry source tables give the photons, weights and air kerma of the per-history
// computation, which a geometry without the tables falls back on. Enough histories are run
// that every one of the 16384 values of each number occurs many times.
TEST(SpeedPaths, TabulatedSourceStartsTheSamePhotons) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  struct Case {
    float F, widthRotation, widthAxial, diameter;
  } const cases[] = {
      {60.0f, 40.0f, 10.0f, 30.0f}, {100.0f, 20.0f, 2.0f, 16.0f}, {45.0f, 40.0f, 40.0f, 32.0f}};
  for (const Case& c : cases) {
    RunConditions conditions = SourceConditions(c.F, c.widthRotation, c.widthAxial, c.diameter);
    const BeamGeometry tabulated = DeriveBeamGeometry(conditions);
    ASSERT_EQ(tabulated.fanRays.size(), static_cast<std::size_t>(kRandomModulus));
    BeamGeometry plain = tabulated;
    plain.fanRays.clear();
    plain.coneOffsets.clear();
    RandomStream a = InitialiseRandomStream();
    RandomStream b = a;
    double kermaA = 0.0;
    double kermaB = 0.0;
    int mismatches = 0;
    for (int history = 0; history < 300000; ++history) {
      const std::int32_t bin = 20 + history % 221;
      const Photon p = SampleSourcePhoton(bin, a, tabulated, conditions, tables, kermaA);
      const Photon q = SampleSourcePhoton(bin, b, plain, conditions, tables, kermaB);
      const float pv[] = {p.energy,   p.x,      p.y,      p.z,     p.cosTheta,
                          p.sinTheta, p.cosPhi, p.sinPhi, p.weight};
      const float qv[] = {q.energy,   q.x,      q.y,      q.z,     q.cosTheta,
                          q.sinTheta, q.cosPhi, q.sinPhi, q.weight};
      bool same = p.component == q.component && Bits(kermaA) == Bits(kermaB);
      for (std::size_t i = 0; i < std::size(pv); ++i) same = same && Bits(pv[i]) == Bits(qv[i]);
      if (!same && ++mismatches <= 5)
        ADD_FAILURE() << "F = " << c.F << ": history " << history << " differs";
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(a.lagHigh, b.lagHigh);
  }
}

// Whole histories of the engine against the plain ones, each started from the same point of
// the random stream. The engine's arithmetic differs from the plain one in the last digits (no
// arctangent, reciprocals, tabulated coefficients), so now and then a rejection test falls the
// other way and the two histories part; all others must draw the same numbers and end with the
// same photon to within rounding, and the energy scored must agree. A slip in the algebra of a
// sampler shows here history by history, long before it shows in the dose. The wide phantom
// (diameter 46 cm) also takes the deposits beyond ring 200 that the tally drops.
TEST(SpeedPaths, HistoriesFollowThePlainHistories) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  struct Case {
    float F, widthRotation, widthAxial, diameter;
  } const cases[] = {{60.0f, 40.0f, 10.0f, 30.0f}, {100.0f, 48.0f, 30.0f, 46.0f}};
  for (const Case& c : cases) {
    RunConditions conditions = SourceConditions(c.F, c.widthRotation, c.widthAxial, c.diameter);
    const BeamGeometry geometry = DeriveBeamGeometry(conditions);
    const BeamGeometry plainGeometry = PlainGeometry(geometry);
    RandomStream a = InitialiseRandomStream();
    DoseTally engine;
    DoseTally plain;
    double kermaA = 0.0;
    double kermaB = 0.0;
    constexpr int kHistories = 40000;
    int parted = 0;
    int interacting = 0;
    int far = 0;
    for (int history = 0; history < kHistories; ++history) {
      const std::int32_t bin = 20 + history % 221;
      RandomStream b = a;
      Photon p = SampleSourcePhoton(bin, a, geometry, conditions, tables, kermaA);
      const std::int32_t interactions = TransportPhoton(p, a, geometry, tables, engine);
      Photon q = SampleSourcePhoton(bin, b, plainGeometry, conditions, tables, kermaB);
      PlainTransport(q, b, plainGeometry, tables, plain);
      if (a.lagHigh != b.lagHigh || a.seedTable != b.seedTable) {
        ++parted;
        continue;
      }
      interacting += interactions > 0;
      // The energy depends only on the sampled cosines, which are well conditioned.
      ASSERT_NEAR(p.energy, q.energy, 1e-4f * q.energy) << "F = " << c.F << ": history " << history;
      ASSERT_EQ(p.component, q.component) << "F = " << c.F << ": history " << history;
      // The azimuth of a rotation is ill conditioned near the Y axis, where a difference in the
      // last digit can turn the direction by a thousandth; it then carries into the position.
      const float pv[] = {p.x, p.y, p.z, p.cosTheta, p.sinTheta, p.cosPhi, p.sinPhi};
      const float qv[] = {q.x, q.y, q.z, q.cosTheta, q.sinTheta, q.cosPhi, q.sinPhi};
      bool close = true;
      for (std::size_t i = 0; i < std::size(pv); ++i) {
        close = close && std::fabs(pv[i] - qv[i]) <= 1e-3f * std::max(1.0f, std::fabs(qv[i]));
      }
      far += !close;
    }
    EXPECT_LT(far, kHistories / 200) << "F = " << c.F << ": histories that end elsewhere";
    EXPECT_LT(parted, kHistories / 100) << "F = " << c.F;
    EXPECT_GT(interacting, kHistories / 2) << "F = " << c.F;
    EXPECT_NEAR(kermaA, kermaB, 1e-5f * kermaB);
    double engineTotal = 0.0;
    double plainTotal = 0.0;
    for (std::size_t i = 0; i < engine.cells.size(); ++i) {
      engineTotal += engine.cells[i];
      plainTotal += plain.cells[i];
    }
    EXPECT_NEAR(engineTotal, plainTotal, 5e-3 * plainTotal) << "F = " << c.F;
    EXPECT_GT(
        std::count_if(plain.cells.begin(), plain.cells.end(), [](float v) { return v > 0.0f; }),
        1000);
  }
}

// Tables filled by hand without ComputeDerivedValues keep the plain search from row 2.
TEST(SpeedPaths, TablesWithoutDerivedValuesSearchFromRowTwo) {
  PhysicsTables tables = Cases()[0].tables;
  tables.tissue.searchFrom.fill(0);
  tables.scatter.momentumSearchFrom.fill(0);
  tables.scatter.cumulativeSearchFrom.fill(0);
  const PhysicsTables reference = Cases()[0].tables;
  for (float E : {5.0f, 33.3f, 60.0f, 149.5f}) {
    EXPECT_EQ(Bits(InterpolateTissue(tables, E).incoherent),
              Bits(InterpolateTissue(reference, E).incoherent));
  }
  for (float x : {0.01f, 1.0f, 9.99f}) {
    EXPECT_EQ(Bits(InterpolateIncoherentFunction(tables, x)),
              Bits(InterpolateIncoherentFunction(reference, x)));
  }
}

}  // namespace
}  // namespace kelvane
