// The table position of phantom.json: a beam offset along the axis in the engine's own run, and
// an axial series of the report by superposition of the centred rotation against the sum of two
// runs at the series' positions. An offset on a grid folded by |z| is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/text/errors.h"
#include "report/protocol.h"
#include "tests/support/files.h"
#include "tests/support/result_conditions.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

#ifdef KELVANE_SANITIZED_BUILD
constexpr double kHistoryScale = 0.3;  // sanitizers slow the history loop several times over
#else
constexpr double kHistoryScale = 1.0;
#endif

// A 60 cm water-like phantom 20 cm across, tallied along both halves in 1 cm slices, a 2 cm beam
// of 60 and 80 keV through a flat filter, at the table position `position` cm.
DoseTally RunAt(const std::filesystem::path& dir, double position, std::uint64_t seed) {
  const SpectrumSet set = testing::TwoLineFlatSpectrum();
  const SetupValues values{.focusToCentre = 60.0,
                           .beamWidthRotation = 20.0,
                           .beamWidthAxial = 2.0,
                           .phantomDiameter = 20.0,
                           .historyCount = std::round(2e6 * kHistoryScale)};
  WriteRunConditions("flat.csv", "run", values, set, dir / "joken.dat");
  PhantomConditions phantom;
  phantom.length = 60;
  phantom.ringWidth = 0.5;
  phantom.sliceWidth = 1.0;
  phantom.slices = DoseGrid::Slices::kBothHalves;
  phantom.tablePosition = position;
  std::filesystem::remove(dir / "run.sums");
  std::istringstream enter("\n\n");
  std::ostringstream console;
  EngineOptions options;
  options.seed = seed;
  options.threads = 2;
  EngineRun(
      enter, console, dir, [] { return ClockTime{}; }, options, nullptr, phantom);
  return ReadRunSums(dir / "run.sums", "run.sums").sums.Tally();
}

// The energies of a tally (both components) as the dose of the report's analysis: the cells'
// volumes are the same in every run, so the ratios of sums are the ratios of doses.
report::DoseData DataOf(const DoseTally& a, const DoseTally* b = nullptr) {
  report::DoseData data;
  data.header.beamWidthAxial = 2.0;
  data.header.phantomDiameter = 20.0;
  data.dose = DoseMap(a.grid);
  for (int s = 1; s <= a.grid.SliceCount(); ++s) {
    for (int r = 1; r <= a.grid.Rings(); ++r) {
      double energy = a.EnergyKeV(1, s, r) + a.EnergyKeV(2, s, r);
      if (b) energy += b->EnergyKeV(1, s, r) + b->EnergyKeV(2, s, r);
      for (int c = 0; c < 3; ++c) data.dose.At(c, s, r) = energy;
    }
  }
  return data;
}

TEST(TablePosition, TwoRotationSeriesBySuperpositionMatchesTwoOffsetRuns) {
  testing::ScratchDirectory dir;
  testing::CopyPhysicsData(dir.path());
  // b = 4 cm: the direct series is the runs at -2 and +2 cm, each from its own seed.
  const DoseTally centred = RunAt(dir.path(), 0.0, 3);
  const DoseTally below = RunAt(dir.path(), -2.0, 5);
  const DoseTally above = RunAt(dir.path(), 2.0, 7);

  report::ReportSettings settings;
  settings.lengthsMm = {100};
  settings.centre = {0.0, 2.0};  // four rings, for less noise than the one on the axis
  const report::DoseData single = DataOf(centred);
  const report::DoseAnalysis analysis = report::AnalyseDose(single, settings);
  report::ProtocolSettings protocol;
  protocol.series = {report::ScanSeries::Axial(40, 2)};
  const report::ProtocolAnalysis series =
      report::AnalyseProtocol(single, analysis, settings, protocol, {});
  const report::DoseData direct = DataOf(below, &above);
  const report::DoseAnalysis directAnalysis = report::AnalyseDose(direct, settings);

  // Slice 31 + k holds z from k to k + 1 cm. Within 6 cm of the middle, band by band, to the
  // noise of the runs (about 1 % in the beam, up to 3 % in its tails at the centre).
  const double noise = 0.06 / std::sqrt(kHistoryScale);
  for (int band = 0; band < 3; ++band) {
    for (int slice = 25; slice <= 36; ++slice) {
      const double superposed = series.series[0].profile[band][slice - 1].value;
      const double measured = directAnalysis.profiles[band].bySlice[0][slice - 1].value;
      EXPECT_NEAR(superposed / measured, 1.0, noise) << "band " << band << ", slice " << slice;
    }
  }
  // The offset moves the beam: the run at +2 cm holds its peak in slice 33 (z 2 to 3 cm).
  const report::DoseAnalysis aboveAnalysis = report::AnalyseDose(DataOf(above), settings);
  const std::vector<report::Estimate>& aboveCentre = aboveAnalysis.profiles[0].bySlice[0];
  EXPECT_GT(aboveCentre[32].value, 2 * aboveCentre[29].value);
}

TEST(TablePosition, AnOffsetNeedsTheGridAlongBothHalvesAndLiesWithinThePhantom) {
  const auto text = [](const std::string& slices, const std::string& position) {
    return "{\n  \"format\": \"kelvane-phantom\",\n  \"version\": 1,\n  \"length_cm\": 60,\n"
           "  \"slices\": \"" +
           slices + "\",\n  \"table_position_cm\": " + position + "\n}\n";
  };
  EXPECT_EQ(ParsePhantomConditions(text("both-halves", "-7.5")).tablePosition, -7.5);
  EXPECT_EQ(ParsePhantomConditions(text("folded", "0")).tablePosition, 0.0);
  const struct {
    std::string slices, position, expected;
  } refused[] = {
      {"folded", "3", "phantom.json:6: expected a table position of 0 with slices folded"},
      {"both-halves", "30", "phantom.json:6: expected a table position within the phantom"},
  };
  for (const auto& bad : refused) {
    try {
      ParsePhantomConditions(text(bad.slices, bad.position));
      ADD_FAILURE() << bad.position << " cm on " << bad.slices;
    } catch (const InputError& error) {
      EXPECT_NE(std::string(error.what()).find(bad.expected), std::string::npos) << error.what();
    }
  }
  // A file without the key reads as a table position of 0, and is written without it.
  const PhantomConditions plain = ParsePhantomConditions(text("folded", "0"));
  EXPECT_EQ(FormatPhantomConditions(plain).find("table_position"), std::string::npos);
}

}  // namespace
}  // namespace kelvane
