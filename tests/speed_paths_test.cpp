// The engine's fast paths against the plain algorithms they replace (engine/reference). Each
// shortcut of a lookup (a search that starts part way down a table, a value precomputed once
// instead of per call) must give the same bits as the plain computation for every argument, or
// the result file changes; the tables that approximate must stay within their bounds; and whole
// histories of the engine must follow the plain histories on the same random numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/reference/default_case.h"
#include "engine/reference/reference_transport.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/scattering.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"
#include "tests/dose_test_support.h"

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
  PhysicsData coarse;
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
  cases.push_back({"coarse", BuildPhysicsTables(coarse)});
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
// the limit to within rounding.
TEST(SpeedPaths, IncoherentAcceptanceIsTheInterpolatedRatio) {
  for (const TablesCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const float limit = c.tables.scatter.incoherentFunction[kScatterRows];
    for (float x : Arguments(&c.tables.scatter.momentumTransfer[1], kScatterRows,
                             1.0f / kScatterSearchScale, kScatterSearchCells)) {
      if (!(x >= 0.0f && x < kIncoherentFunctionLimit)) continue;
      const float ratio = PlainIncoherentFunction(c.tables, x) / limit;
      ASSERT_NEAR(IncoherentAcceptance(c.tables, x), ratio, 1e-6f + 1e-5f * ratio) << "x = " << x;
    }
  }
}

// The first stream entry whose number exceeds `value`, by counting: the entries whose number is at
// most the acceptance keep the sample, the rest reject it.
std::int32_t CountEntriesUpTo(float value) {
  std::int32_t count = 0;
  while (count < kRandomModulus && !(UniformFromEntry(count) > value)) ++count;
  return count;
}

// Where the binding test decided by the bounds of x's cell differs from the test on the
// acceptance itself, at momentum transfers where bounds are most likely wrong (every row and
// cell boundary and its neighbours, where the acceptance takes its extremes over a cell) and a
// spread of others, for the entries on either side of each x's threshold and of its cell's
// bounds; empty when none differs.
std::string BindingTestMismatch(const PhysicsTables& tables) {
  for (float x : Arguments(&tables.scatter.momentumTransfer[1], kScatterRows,
                           1.0f / kScatterSearchScale, kScatterSearchCells)) {
    if (!(x >= 0.0f && x < kIncoherentFunctionLimit)) continue;
    const float keep = IncoherentAcceptance(tables, x);
    const std::int32_t threshold = CountEntriesUpTo(keep);
    const AcceptanceBounds bounds =
        tables.acceptanceBounds[static_cast<std::size_t>(x * kScatterSearchScale)];
    for (std::int32_t entry :
         {0, threshold - 2, threshold - 1, threshold, threshold + 1, bounds.keepBelow - 1,
          bounds.keepBelow + 0, bounds.rejectFrom - 1, bounds.rejectFrom + 0, kRandomModulus - 1}) {
      if (entry < 0 || entry >= kRandomModulus) continue;
      const bool kept = entry < threshold;
      if (KeepsComptonSample(tables, x, entry) != kept) {
        return "x = " + std::to_string(x) + ", entry " + std::to_string(entry) + ": " +
               (kept ? "rejected" : "kept") + ", the acceptance " + std::to_string(keep) +
               (kept ? " keeps it" : " rejects it");
      }
    }
  }
  return "";
}

// Scattering rows off the cell grid whose S(x) rises and falls from row to row: within a cell
// the acceptance then takes its extremes at a row, not at the cell's ends.
PhysicsTables JaggedScatterTables() {
  PhysicsData data = LoadPhysicsTables(KELVANE_DATA_DIR);
  for (int i = 1; i <= kScatterRows; ++i) {
    data.scatter.momentumTransfer[i] = 0.2371f * static_cast<float>(i - 1) + 0.003f;
    data.scatter.incoherentFunction[i] = i % 2 == 0 ? 0.9f : 0.35f + 0.01f * static_cast<float>(i);
  }
  return BuildPhysicsTables(data);
}

TEST(SpeedPaths, BindingTestBoundsDecideAsTheAcceptance) {
  std::vector<TablesCase> cases = Cases();
  cases.push_back({"jagged", JaggedScatterTables()});
  for (const TablesCase& c : cases) EXPECT_EQ(BindingTestMismatch(c.tables), "") << c.name;
}

// One cell's bound moved by one entry, either way, in a cell where the acceptance climbs steeply
// and in one that holds a row of the shipped data: the check sees it.
TEST(SpeedPaths, BindingTestCheckFailsForABoundOneEntryOff) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  std::size_t rowCell = 0;
  while (rowCell < kAcceptanceCells && !(tables.scatter.momentumTransfer[8] <
                                         static_cast<float>(rowCell + 1) / kScatterSearchScale))
    ++rowCell;
  struct Fault {
    const char* name;
    std::size_t cell;
    int keepBelow, rejectFrom;
  } const faults[] = {{"keep one more at x = 0.5", 64, 1, 0},
                      {"reject one more at x = 0.5", 64, 0, -1},
                      {"keep one more in a row's cell", rowCell, 1, 0},
                      {"reject one more in a row's cell", rowCell, 0, -1}};
  for (const Fault& fault : faults) {
    PhysicsTables faulty = tables;
    AcceptanceBounds& bounds = faulty.acceptanceBounds[fault.cell];
    ASSERT_LT(bounds.keepBelow, bounds.rejectFrom) << fault.name;
    bounds.keepBelow = static_cast<std::uint16_t>(bounds.keepBelow + fault.keepBelow);
    bounds.rejectFrom = static_cast<std::uint16_t>(bounds.rejectFrom + fault.rejectFrom);
    EXPECT_NE(BindingTestMismatch(faulty), "") << fault.name;
  }
}

// The history stream's look-ahead shows the numbers the single steps give next, and skipping
// any number of them up to the look-ahead leaves the stream where drawing them one by one would:
// through many blocks, so that skips end before, at and past every block's end.
TEST(SpeedPaths, StreamLookAheadShowsAndSkipsTheNextNumbers) {
  const UniformLookups lookups = TabulateUniformLookups();
  RandomStream single = InitialiseRandomStream();
  HistoryStream stream(single, lookups);
  for (int step = 0; step < 4000; ++step) {
    const HistoryStream::Window ahead = stream.Ahead();
    RandomStream peek = single;
    for (int n = 0; n < HistoryStream::kLookAhead; ++n) {
      const std::int32_t entry = NextEntry(peek);
      ASSERT_EQ(ahead.entries[n], entry) << "step " << step << ", number " << n;
      ASSERT_EQ(Bits(ahead.uniforms[n]), Bits(UniformFromEntry(entry)));
    }
    const std::int32_t count = 1 + step % HistoryStream::kLookAhead;
    stream.Skip(count);
    for (std::int32_t n = 0; n < count; ++n) NextEntry(single);
    if (step % 3 == 0) {
      ASSERT_EQ(Bits(NextUniform(stream)), Bits(NextUniform(single)));
    }
    const RandomStream state = stream.State();
    ASSERT_EQ(state.seedTable, single.seedTable) << "step " << step;
    ASSERT_EQ(state.lagHigh, single.lagHigh);
    ASSERT_EQ(state.lagLow, single.lagLow);
  }
}

// The lanes of a four-trial evaluation that differ from the trial evaluated alone on the same
// three numbers (in the pass, or in a bit of the cosine or of eta), as "E keV, lane i"; empty when
// none does. Both come from one template, so what this checks is that the compiler's vector
// arithmetic, comparisons and selections give the scalar's bits. At energies over the range the
// transport meets, on the stream's numbers and on the entries next to p, where u1 <= p changes
// branch, and to 0 and 16383.
using FourTrials = std::function<KahnOutcomes(KahnParameters, const float*)>;

std::vector<std::string> LanesDifferingFromSingleTrials(const FourTrials& fourTrials) {
  std::vector<std::string> differing;
  RandomStream stream = InitialiseRandomStream();
  for (int step = 0; step < 600; ++step) {
    const float E = 1.0f + 0.25f * static_cast<float>(step);
    const KahnParameters k = KahnParametersFor(E);
    // The last entry whose number is at most p.
    std::int32_t atP = 0;
    while (atP + 1 < kRandomModulus && UniformFromEntry(atP + 1) <= k.p) ++atP;
    const std::int32_t pinned[] = {atP, atP + 1, 0, kRandomModulus - 1};
    for (int round = 0; round < 40; ++round) {
      float u[12];
      for (int n = 0; n < 12; ++n) {
        // In the first rounds, lane i's u1 is pinned to one of the entries above.
        u[n] = round < 4 && n % 3 == 0 ? UniformFromEntry(pinned[(n / 3 + round) % 4])
                                       : NextUniform(stream);
      }
      const KahnOutcomes four = fourTrials(k, u);
      for (int lane = 0; lane < 4; ++lane) {
        const KahnOutcome one = KahnTrialOutcome(k, u[3 * lane], u[3 * lane + 1], u[3 * lane + 2]);
        if (((four.passed >> lane) & 1u) != static_cast<std::uint32_t>(one.passed) ||
            Bits(four.cosine[lane]) != Bits(one.cosine) || Bits(four.eta[lane]) != Bits(one.eta)) {
          differing.push_back(std::to_string(E) + " keV, lane " + std::to_string(lane));
        }
      }
    }
  }
  return differing;
}

TEST(SpeedPaths, FourKahnTrialsAtOnceAreFourTrialsAlone) {
  EXPECT_EQ(LanesDifferingFromSingleTrials(KahnTrialOutcomes), std::vector<std::string>{});
}

// The check sees lanes whose second-branch eta is (1 + 2 alpha) / (1 + 2 alpha (1 - u2)) by one
// division, which is the same in exact arithmetic and a bit apart in many roundings from the
// product with the reciprocal that the trial alone takes.
TEST(SpeedPaths, FourTrialCheckFailsForEtaByOneDivision) {
  const FourTrials oneDivision = [](KahnParameters k, const float* u) {
    KahnOutcomes outcomes = KahnTrialOutcomes(k, u);
    const Float4 u1 = {u[0], u[3], u[6], u[9]};
    const Float4 u2 = {u[1], u[4], u[7], u[10]};
    const Float4 etaSecond = k.onePlusTwoAlpha / (1.0f + k.twoOverA * (1.0f - u2));
    outcomes.eta = u1 <= k.p ? outcomes.eta : etaSecond;
    return outcomes;
  };
  EXPECT_FALSE(LanesDifferingFromSingleTrials(oneDivision).empty());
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

// Run conditions on the shipped data with a bowtie profile of uneven rows and a flat spectrum.
RunConditions SourceConditions(float F, float widthRotation, float widthAxial, float diameter,
                               float histories = 1e6f) {
  RunConditions conditions =
      test::BasicConditions(F, widthRotation, widthAxial, diameter, histories, 20);
  conditions.bowtieLastIndex = 3;
  conditions.bowtieProfile[1] = {0.0f, 0.25f};
  conditions.bowtieProfile[2] = {1.5f, 0.26f};
  conditions.bowtieProfile[3] = {7.0f, 0.9f};
  conditions.bowtieProfile[4] = {20.0f, 2.5f};
  for (int bin = 20; bin <= 240; ++bin) conditions.spectrum[static_cast<std::size_t>(bin)] = 1.0f;
  return conditions;
}

// The per-entry tables of the source hold, for every number the stream can give, the ray, entry
// point and bowtie path that the plain source computes per history from the tangent.
TEST(SpeedPaths, SourceTablesHoldThePlainRayOfEveryNumber) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  struct Case {
    float F, widthRotation, widthAxial, diameter;
  } const cases[] = {
      {60.0f, 40.0f, 10.0f, 30.0f}, {100.0f, 20.0f, 2.0f, 16.0f}, {45.0f, 40.0f, 40.0f, 32.0f}};
  constexpr std::int32_t kBin = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE("F = " + std::to_string(c.F));
    RunConditions conditions = SourceConditions(c.F, c.widthRotation, c.widthAxial, c.diameter);
    const BeamGeometry geometry = DeriveBeamGeometry(conditions);
    ASSERT_EQ(geometry.fanRays.size(), static_cast<std::size_t>(kRandomModulus));
    ASSERT_EQ(geometry.coneOffsets.size(), static_cast<std::size_t>(kRandomModulus));
    const float attenuation = tables.filterAttenuation[kBin];
    for (std::int32_t entry = 0; entry < kRandomModulus; ++entry) {
      const float u = static_cast<float>(entry) / kRandomDivisor;
      const auto e = static_cast<std::size_t>(entry);
      const float zc = c.F * std::tan(u * geometry.coneHalfAngle);
      ASSERT_NEAR(geometry.coneOffsets[e], zc, 1e-6f * std::max(zc, 1.0f)) << entry;
      const FanRay& ray = geometry.fanRays[e];
      const float xc = c.F * std::tan(u * geometry.fanHalfAngle);
      ASSERT_NEAR(ray.xc, xc, 1e-6f * std::max(xc, 1.0f)) << entry;
      if (entry == 0) continue;  // xc = 0: drawn again, never used
      const Photon plain = PlainRayEntry(c.F, geometry.phantomRadius, xc, zc);
      ASSERT_NEAR(FanRayEntryX(ray, c.F), plain.x, 2e-5f) << entry;
      ASSERT_NEAR(ray.y0, plain.y, 2e-5f) << entry;
      const float weight = PlainBowtieWeight(conditions, tables, xc, kBin);
      ASSERT_NEAR(std::exp(-ray.pathExcess * attenuation), weight, 1e-6f * weight) << entry;
    }
  }
}

// ---- Whole histories on the same random numbers ----
//
// Every history runs twice from the same state of the stream: by the engine (its tables, its
// algebra, its history stream) and by the plain algorithms (the data columns, the single steps).
// Their arithmetic differs in the last digits only, so the two draw the same numbers and end
// with the same photon in nearly every history, and their deposits agree far more closely than
// the noise of either: an error in a table or a step shows history by history, and in the dose,
// long before an independent comparison of the dose could see it.

constexpr int kPairedBatches = 20;

struct PairedRun {
  std::int64_t histories = 0;
  std::int64_t parted = 0;       // the two drew different numbers
  std::int64_t apart = 0;        // the same numbers, but the photons ended apart
  std::int64_t interacting = 0;  // histories with at least one interaction
  double engineKerma = 0.0;
  double plainKerma = 0.0;
  // History h scores into batch h mod kPairedBatches.
  std::vector<DoseTally> engine = std::vector<DoseTally>(kPairedBatches);
  std::vector<DoseTally> plain = std::vector<DoseTally>(kPairedBatches);
  std::vector<double> engineBatchKerma = std::vector<double>(kPairedBatches);
  std::vector<double> plainBatchKerma = std::vector<double>(kPairedBatches);
};

bool EndedTogether(const Photon& p, const Photon& q, std::int32_t engineInteractions,
                   std::int32_t plainInteractions) {
  // The energy depends only on the sampled cosines, which are well conditioned; the azimuth of a
  // rotation is not near the Y axis, where a difference in the last digit can turn the direction
  // by a thousandth, which then carries into the position.
  bool close = engineInteractions == plainInteractions && p.component == q.component &&
               std::fabs(p.energy - q.energy) <= 1e-4f * q.energy;
  const float pv[] = {p.x, p.y, p.z, p.cosTheta, p.sinTheta, p.cosPhi, p.sinPhi, p.weight};
  const float qv[] = {q.x, q.y, q.z, q.cosTheta, q.sinTheta, q.cosPhi, q.sinPhi, q.weight};
  for (std::size_t i = 0; i < std::size(pv); ++i)
    close = close && std::fabs(pv[i] - qv[i]) <= 1e-3f * std::max(1.0f, std::fabs(qv[i]));
  return close;
}

// The run's histories in its order, each by the engine on `engineTables` and by the plain
// algorithms on `data`. The engine draws through one history stream for the whole run, as
// Halvrun1 does; the plain history starts from the engine's state, so a history that parts costs
// only itself.
PairedRun RunPaired(const RunConditions& conditions, const BeamGeometry& geometry,
                    const PhysicsTables& engineTables, const PhysicsData& data) {
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream engineStream(InitialiseRandomStream(), lookups);
  RandomStream plainStream = InitialiseRandomStream();
  PairedRun run;
  std::int64_t h = 0;
  run.histories = ForEachHistory(
      conditions, geometry, [](std::int32_t) {},
      [&](std::int32_t bin) {
        const auto b = static_cast<std::size_t>(h++ % kPairedBatches);
        double engineShare = 0.0;
        double plainShare = 0.0;
        Photon p =
            SampleSourcePhoton(bin, engineStream, geometry, conditions, engineTables, engineShare);
        const std::int32_t n =
            TransportPhoton(p, engineStream, geometry, engineTables, run.engine[b]);
        Photon q =
            PlainSampleSourcePhoton(bin, plainStream, geometry, conditions, data, plainShare);
        const std::int32_t m = PlainTransportPhoton(q, plainStream, geometry, data, run.plain[b]);
        run.engineBatchKerma[b] += engineShare;
        run.plainBatchKerma[b] += plainShare;
        run.engineKerma += engineShare;
        run.plainKerma += plainShare;
        run.interacting += n > 0;
        const RandomStream after = engineStream.State();
        if (after.seedTable != plainStream.seedTable || after.lagHigh != plainStream.lagHigh) {
          ++run.parted;
          plainStream = after;
        } else if (!EndedTogether(p, q, n, m)) {
          ++run.apart;
        }
      });
  return run;
}

using Normalisation = std::function<void(DoseTally&, double)>;

DoseTally Summed(const std::vector<DoseTally>& batches) {
  DoseTally sum;
  for (const DoseTally& batch : batches) {
    for (std::size_t i = 0; i < sum.energyKeV.size(); ++i) sum.energyKeV[i] += batch.energyKeV[i];
  }
  return sum;
}

// The normalised total dose of every batch (each normalised with its share of the run's
// reference), summed over each ring (all slices) and over each slice (all rings):
// [batch][ring - 1] and [batch][kTallyRings + slice - 1].
std::vector<std::vector<double>> RingAndSliceDoses(const std::vector<DoseTally>& batches,
                                                   double airKermaReference,
                                                   const Normalisation& normalise) {
  std::vector<std::vector<double>> doses;
  for (DoseTally tally : batches) {
    normalise(tally, airKermaReference / kPairedBatches);
    std::vector<double> items(kTallyRings + kTallySlices, 0.0);
    for (int component = 1; component <= 2; ++component) {
      for (int slice = 1; slice <= kTallySlices; ++slice) {
        for (int ring = 1; ring <= kTallyRings; ++ring) {
          const double dose = tally.DosePerAirKerma(component, slice, ring);
          items[static_cast<std::size_t>(ring - 1)] += dose;
          items[static_cast<std::size_t>(kTallyRings + slice - 1)] += dose;
        }
      }
    }
    doses.push_back(std::move(items));
  }
  return doses;
}

std::string Item(std::size_t i) {
  return i < kTallyRings ? "ring " + std::to_string(i + 1)
                         : "slice " + std::to_string(i - kTallyRings + 1);
}

// What the paired run shows wrong with the engine's histories, or with its normalisation of the
// tally (`normalise`, the engine's NormaliseTally unless a test plants a fault in it); empty when
// the engine follows the plain algorithms.
std::vector<std::string> PairedFailures(const PairedRun& run, const Normalisation& normalise) {
  std::vector<std::string> failures;
  char text[320];
  // The histories: the same numbers drawn and the same end, in all but a few.
  const std::int64_t allowed = run.histories / 1000;
  if (run.parted > allowed) {
    std::snprintf(text, sizeof text, "%lld of %lld histories drew different numbers",
                  static_cast<long long>(run.parted), static_cast<long long>(run.histories));
    failures.emplace_back(text);
  }
  if (run.apart > allowed) {
    std::snprintf(text, sizeof text, "%lld of %lld histories ended apart on the same numbers",
                  static_cast<long long>(run.apart), static_cast<long long>(run.histories));
    failures.emplace_back(text);
  }
  if (!(std::fabs(run.engineKerma - run.plainKerma) <= 1e-6 * run.plainKerma)) {
    std::snprintf(text, sizeof text, "air-kerma reference %.9g, plainly %.9g", run.engineKerma,
                  run.plainKerma);
    failures.emplace_back(text);
  }

  // The normalisation, on the same deposits: noise-free, so that a wrong volume shows in every
  // ring and slice, however few histories reached it. Besides the run's deposits, a tally with
  // every cell scored covers the rings beyond the phantom too.
  DoseTally everyCell;
  for (std::size_t i = 0; i < everyCell.energyKeV.size(); ++i)
    everyCell.energyKeV[i] = 1.0 + static_cast<double>(i % 7);
  for (const DoseTally& deposits : {Summed(run.engine), everyCell}) {
    DoseTally byEngine = deposits;
    DoseTally byPlain = deposits;
    normalise(byEngine, run.engineKerma);
    PlainNormaliseTally(byPlain, run.engineKerma);
    bool reported = false;
    for (int component = 1; component <= 2 && !reported; ++component) {
      for (int slice = 1; slice <= kTallySlices && !reported; ++slice) {
        for (int ring = 1; ring <= kTallyRings && !reported; ++ring) {
          const double a = byEngine.DosePerAirKerma(component, slice, ring);
          const double b = byPlain.DosePerAirKerma(component, slice, ring);
          if (std::fabs(a - b) <= 1e-6 * std::fabs(b)) continue;
          std::snprintf(text, sizeof text,
                        "the normalisation of component %d, slice %d, ring %d gives %.7g, the "
                        "plain one %.7g",
                        component, slice, ring, a, b);
          failures.emplace_back(text);
          reported = true;
        }
      }
    }
  }

  // The dose of each ring and slice: the engine's and the plain one, from their own deposits,
  // within a fifth of the plain dose's standard error over the batches (the noise of a run
  // independent of the plain one).
  const auto engine = RingAndSliceDoses(run.engine, run.engineKerma, normalise);
  const auto plain = RingAndSliceDoses(run.plain, run.plainKerma, PlainNormaliseTally);
  for (std::size_t i = 0; i < engine.front().size(); ++i) {
    double engineMean = 0.0;
    double plainMean = 0.0;
    for (int b = 0; b < kPairedBatches; ++b) {
      engineMean += engine[static_cast<std::size_t>(b)][i] / kPairedBatches;
      plainMean += plain[static_cast<std::size_t>(b)][i] / kPairedBatches;
    }
    double squares = 0.0;
    for (int b = 0; b < kPairedBatches; ++b) {
      const double d = plain[static_cast<std::size_t>(b)][i] - plainMean;
      squares += d * d;
    }
    const double error = std::sqrt(squares / (kPairedBatches - 1) / kPairedBatches);
    const double difference = std::fabs(engineMean - plainMean);
    if (difference <= 0.2 * error + 1e-5 * std::fabs(plainMean)) continue;
    std::snprintf(text, sizeof text,
                  "the dose of %s is %.6g, plainly %.6g, %.2f of its independent standard error "
                  "apart",
                  Item(i).c_str(), engineMean, plainMean, error > 0.0 ? difference / error : 0.0);
    failures.emplace_back(text);
  }
  return failures;
}

std::string Listed(const std::vector<std::string>& failures) {
  std::string text;
  for (const std::string& failure : failures) text += "\n  " + failure;
  return text;
}

struct PairedCase {
  const char* name;
  RunConditions conditions;
};

// The set-up screen's default case; and a wide phantom (diameter 46 cm) with an uneven bowtie,
// whose deposits beyond ring 200 the tally drops.
std::vector<PairedCase> PairedCases() {
  return {{"default", reference::DefaultCaseConditions(KELVANE_DATA_DIR, 2e4, "paired")},
          {"wide", SourceConditions(100.0f, 48.0f, 30.0f, 46.0f, 2e4f)}};
}

TEST(SpeedPaths, HistoriesFollowThePlainHistories) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  for (PairedCase& c : PairedCases()) {
    SCOPED_TRACE(c.name);
    const BeamGeometry geometry = DeriveBeamGeometry(c.conditions);
    const PairedRun run = RunPaired(c.conditions, geometry, tables, tables);
    const std::vector<std::string> failures = PairedFailures(run, NormaliseTally);
    EXPECT_TRUE(failures.empty()) << Listed(failures);
    // The comparison saw histories that interact and deposit all over the phantom.
    EXPECT_GT(run.histories, 19000);
    EXPECT_GT(run.interacting, run.histories / 2);
    const DoseTally deposits = Summed(run.engine);
    EXPECT_GT(std::count_if(deposits.energyKeV.begin(), deposits.energyKeV.end(),
                            [](double v) { return v > 0.0; }),
              1000);
  }
}

// A flight table biased by 3 % in one of its coefficients, either way: the histories part.
TEST(SpeedPaths, PairedHistoriesFailForABiasedFlightCoefficient) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  PairedCase c = PairedCases().front();
  const BeamGeometry geometry = DeriveBeamGeometry(c.conditions);
  struct Fault {
    const char* name;
    float FlightCoefficients::*coefficient;
  } const faults[] = {{"1 / mu", &FlightCoefficients::inverseMu},
                      {"pPe", &FlightCoefficients::pPe},
                      {"pPeCoh", &FlightCoefficients::pPeCoh}};
  for (const Fault& fault : faults) {
    for (const float factor : {1.03f, 0.97f}) {
      SCOPED_TRACE(std::string(fault.name) + " x " + std::to_string(factor));
      PhysicsTables biased = tables;
      for (FlightCoefficients& node : biased.flightNodes) node.*fault.coefficient *= factor;
      const PairedRun run = RunPaired(c.conditions, geometry, biased, tables);
      const std::vector<std::string> failures = PairedFailures(run, NormaliseTally);
      EXPECT_FALSE(failures.empty());
      // Far beyond the limit, not at its edge.
      EXPECT_GT(run.parted, 5 * (run.histories / 1000)) << Listed(failures);
    }
  }
}

// A normalisation with a ring's or a slice's volume 2 % too large: the comparison of the
// normalisations finds it, in a ring that few histories reach as in one that many do.
TEST(SpeedPaths, PairedHistoriesFailForAWrongRingOrSliceVolume) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  PairedCase c = PairedCases().front();
  const BeamGeometry geometry = DeriveBeamGeometry(c.conditions);
  const PairedRun run = RunPaired(c.conditions, geometry, tables, tables);
  ASSERT_TRUE(PairedFailures(run, NormaliseTally).empty());
  struct Fault {
    const char* name;
    int slice;  // 0: every slice
    int ring;   // 0: every ring
  } const faults[] = {{"ring 1", 0, 1},     {"ring 57", 0, 57}, {"ring 150", 0, 150},
                      {"ring 200", 0, 200}, {"slice 1", 1, 0},  {"slice 13", 13, 0},
                      {"slice 40", 40, 0}};
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const Normalisation wrongVolume = [&](DoseTally& tally, double airKermaReference) {
      NormaliseTally(tally, airKermaReference);
      for (int component = 1; component <= 2; ++component) {
        for (int slice = 1; slice <= kTallySlices; ++slice) {
          for (int ring = 1; ring <= kTallyRings; ++ring) {
            if ((fault.slice == 0 || slice == fault.slice) &&
                (fault.ring == 0 || ring == fault.ring)) {
              tally.DosePerAirKerma(component, slice, ring) /= 1.02;
            }
          }
        }
      }
    };
    EXPECT_FALSE(PairedFailures(run, wrongVolume).empty());
  }
}

}  // namespace
}  // namespace kelvane
