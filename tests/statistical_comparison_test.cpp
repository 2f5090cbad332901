// The engine's transport against the plain reference algorithm, by the dose they give: the two
// run the default case (120 kV body spectrum, F = 60, 40 x 10 cm, 30 cm phantom) in batches on
// independent random streams, and every cell, ring sum and the phantom mean dose must agree
// within the statistical noise. A change of the transport's arithmetic that alters the bytes
// of the result must keep passing this; a change of the physics must not, which the biased run
// shows. Everything is deterministic: the streams are fixed. The file is one ctest entry, so the
// three runs are made once for all its tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/reference/default_case.h"
#include "engine/reference/dose_statistics.h"
#include "engine/reference/reference_transport.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {
namespace {

constexpr int kBatches = 20;
constexpr double kHistories = 1e6;
constexpr std::int32_t kReferenceSeed = 1234;  // any seed but the engine's 3783

// The three runs are shared by the tests below and made once.
class StatisticalComparison : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RunConditions conditions =
        reference::DefaultCaseConditions(KELVANE_DATA_DIR, kHistories, "statistics");
    const BeamGeometry geometry = DeriveBeamGeometry(conditions);
    const PhysicsData data = ReadPhysicsData(KELVANE_DATA_DIR);
    const PhysicsTables tables = BuildPhysicsTables(data);
    const int slices = stats::BeamSlices(geometry);
    const int rings = stats::PhantomRings(geometry);

    RandomStream stream = InitialiseRandomStream(kReferenceSeed);
    reference_ = new stats::DoseSummary(stats::SummariseBatches(
        stats::RunInBatches(
            conditions, geometry, stream, kBatches,
            [&](std::int32_t bin, RandomStream& s, double& kerma) {
              return reference::PlainSampleSourcePhoton(bin, s, geometry, conditions, data, kerma);
            },
            [&](Photon& p, RandomStream& s, DoseTally& t) {
              reference::PlainTransportPhoton(p, s, geometry, data, t);
            },
            reference::PlainNormaliseTally),
        slices, rings));

    const UniformLookups lookups = TabulateUniformLookups();
    auto engineRun = [&](const PhysicsTables& transportTables) {
      HistoryStream engineStream(InitialiseRandomStream(), lookups);
      return new stats::DoseSummary(stats::SummariseBatches(
          stats::RunInBatches(
              conditions, geometry, engineStream, kBatches,
              [&](std::int32_t bin, HistoryStream& s, double& kerma) {
                return SampleSourcePhoton(bin, s, geometry, conditions, tables, kerma);
              },
              [&](Photon& p, HistoryStream& s, DoseTally& t) {
                TransportPhoton(p, s, geometry, transportTables, t);
              }),
          slices, rings));
    };
    engine_ = engineRun(tables);
    // The physics changed on purpose: the photoelectric coefficient of the phantom 30 % larger
    // (the source's filter and air-kerma terms are not the phantom's and stay as they are).
    PhysicsData biased = data;
    for (int i = 1; i <= biased.tissue.rowCount; ++i)
      biased.tissue.photoelectric[static_cast<std::size_t>(i)] *= 1.3f;
    biased_ = engineRun(BuildPhysicsTables(biased));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete engine_;
    delete biased_;
  }

  static stats::DoseSummary* reference_;
  static stats::DoseSummary* engine_;
  static stats::DoseSummary* biased_;
};

stats::DoseSummary* StatisticalComparison::reference_ = nullptr;
stats::DoseSummary* StatisticalComparison::engine_ = nullptr;
stats::DoseSummary* StatisticalComparison::biased_ = nullptr;

TEST_F(StatisticalComparison, EngineDoseLiesWithinTheNoiseOfTheReference) {
  const stats::Comparison comparison = stats::CompareDoseSummaries(*reference_, *engine_, true);
  EXPECT_TRUE(comparison.Passed()) << stats::FormatComparison(comparison);
  EXPECT_FALSE(comparison.identical);
  // The comparison looked at the phantom: nearly every cell has noise, the beam's rings too.
  EXPECT_GT(comparison.cells[2].count, 5900);
  EXPECT_EQ(comparison.rings[2].count, 150);
  EXPECT_EQ(engine_->beamSlices, 10);
}

TEST_F(StatisticalComparison, BiasedPhotoelectricCoefficientFails) {
  const stats::Comparison comparison = stats::CompareDoseSummaries(*reference_, *biased_, true);
  EXPECT_FALSE(comparison.Passed()) << stats::FormatComparison(comparison);
}

// Runs that drew the same numbers give the same summary: no z at all to divide by zero.
TEST_F(StatisticalComparison, IdenticalRunsPass) {
  const stats::Comparison comparison = stats::CompareDoseSummaries(*engine_, *engine_, false);
  EXPECT_TRUE(comparison.identical);
  EXPECT_TRUE(comparison.Passed()) << stats::FormatComparison(comparison);
  EXPECT_EQ(comparison.cells[2].chi2, 0.0);
  EXPECT_EQ(comparison.phantomRatio[2], 1.0);
}

// The summary file keeps every figure that the comparison reads.
TEST_F(StatisticalComparison, SummaryTextReadsBackTheSame) {
  const stats::DoseSummary back =
      stats::ParseDoseSummary(stats::FormatDoseSummary(*engine_), "summary");
  const stats::Comparison comparison = stats::CompareDoseSummaries(*engine_, back, false);
  EXPECT_EQ(back.histories, engine_->histories);
  EXPECT_EQ(back.phantomRings, 150);
  for (int c = 0; c < stats::kComponents; ++c) {
    EXPECT_LT(std::fabs(comparison.cells[static_cast<std::size_t>(c)].largestZ), 1e-6);
    EXPECT_LT(std::fabs(comparison.rings[static_cast<std::size_t>(c)].largestZ), 1e-6);
  }
  EXPECT_NEAR(back.reference.mean, engine_->reference.mean, 1e-6 * engine_->reference.mean);
  EXPECT_THROW(stats::ParseDoseSummary("histories 5\nbatches 20\n", "short"), std::runtime_error);
}

// The normal score of Student's t against tabulated two-sided quantiles.
TEST(DoseStatistics, NormalScoreOfTMatchesTabulatedQuantiles) {
  struct Case {
    double t, nu, z;
  } const cases[] = {
      {2.228, 10, 1.960},  // two-sided 5 %
      {4.587, 10, 3.291},  // 0.1 %
      {2.042, 30, 1.960}, {3.646, 30, 3.291},
      {2.093, 19, 1.960}, {-3.883, 19, -3.291},  // a negative t keeps its sign
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(stats::NormalScoreOfT(c.t, c.nu), c.z, 0.02) << "t = " << c.t << ", nu = " << c.nu;
  }
}

}  // namespace
}  // namespace kelvane
