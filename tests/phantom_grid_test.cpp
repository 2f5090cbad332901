// Runs of phantoms other than the 40 cm one through EngineRun: the phantom's length and diameter
// bound the transport, its material file gives the coefficients, and the doses land on the cells
// of the grid GridForPhantom makes for it, in either slice layout.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "formats/result/result_file.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/text/errors.h"
#include "tests/support/files.h"
#include "tests/support/result_conditions.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

#ifdef KELVANE_SANITIZED_BUILD
constexpr double kHistoryScale = 0.3;  // sanitizers slow the history loop several times over
#else
constexpr double kHistoryScale = 1.0;
#endif

class PhantomGridTest : public ::testing::Test {
 protected:
  PhantomGridTest() { testing::CopyPhysicsData(dir_.path()); }

  // joken.dat for a beam `axialWidth` cm wide along the axis at the rotation centre on a
  // phantom `diameter` cm across: 60 and 80 keV photons through a flat filter.
  void WriteJoken(double diameter, double axialWidth, double histories) {
    const SpectrumSet set = testing::TwoLineFlatSpectrum();
    const SetupValues values{.focusToCentre = 60.0,
                             .beamWidthRotation = diameter,
                             .beamWidthAxial = axialWidth,
                             .phantomDiameter = diameter,
                             .historyCount = std::round(histories * kHistoryScale)};
    WriteRunConditions("flat.csv", "run", values, set, dir_ / "joken.dat");
  }

  // Runs the engine unattended with `seed` on `phantom`; the console is kept.
  void Run(const PhantomConditions& phantom, std::uint64_t seed = 3,
           DoseEstimator estimator = DoseEstimator::kAnalog) {
    std::istringstream enter("\n\n");
    console_.str("");
    EngineOptions options;
    options.seed = seed;
    options.estimator = estimator;
    options.threads = 2;
    EngineRun(
        enter, console_, dir_.path(), [] { return ClockTime{}; }, options, nullptr, phantom);
  }

  // The energy sums (keV) of the run just made, from its NAME.sums.
  DoseTally Sums() const { return ReadRunSums(dir_ / "run.sums", "run.sums").sums.Tally(); }

  testing::ScratchDirectory dir_;
  std::ostringstream console_;
};

PhantomConditions Phantom(double length, double ringWidth, double sliceWidth,
                          DoseGrid::Slices slices) {
  PhantomConditions phantom;
  phantom.length = length;
  phantom.ringWidth = ringWidth;
  phantom.sliceWidth = sliceWidth;
  phantom.slices = slices;
  return phantom;
}

// Energy of both components in rings [ringFrom, ringTo] of slices [sliceFrom, sliceTo].
double Energy(const DoseTally& tally, int sliceFrom, int sliceTo, int ringFrom, int ringTo) {
  double sum = 0.0;
  for (int component = 1; component <= 2; ++component) {
    for (int slice = sliceFrom; slice <= sliceTo; ++slice) {
      for (int ring = ringFrom; ring <= ringTo; ++ring)
        sum += tally.EnergyKeV(component, slice, ring);
    }
  }
  return sum;
}

// The energy of `fine` in the 2 x 2 of its cells that the cell (slice, ring) of a grid of twice
// its widths covers, both grids starting at the same slice edge.
double CoarseCell(const DoseTally& fine, int component, int slice, int ring) {
  double sum = 0.0;
  for (int s = 2 * slice - 1; s <= 2 * slice; ++s) {
    for (int r = 2 * ring - 1; r <= 2 * ring; ++r) sum += fine.EnergyKeV(component, s, r);
  }
  return sum;
}

// A 60 cm phantom 50 cm across, in each slice layout tallied twice from the same histories (the
// same seed): on 0.1 cm rings and 0.5 cm slices, and on 0.2 cm rings and 1 cm slices. Every cell
// of the coarse grid holds the energy of the 2 x 2 fine cells it covers: a deposit placed by any
// width but its grid's breaks the match. Folded by hand, the run along both halves agrees with
// the folded one within its noise, and its halves hold alike. The phantom is longer and wider
// than the result file's grid, with dose beyond both of its edges: only NAME.sums is written.
TEST_F(PhantomGridTest, BothLayoutsPlaceTheDepositsOnTheCellsOfTheirWidths) {
  WriteJoken(50.0, 50.0, 1.0e5);
  const auto run = [&](double ringWidth, double sliceWidth, DoseGrid::Slices slices) {
    fs::remove(dir_ / "run.sums");
    Run(Phantom(60.0, ringWidth, sliceWidth, slices));
    return Sums();
  };
  constexpr auto kFolded = DoseGrid::Slices::kFoldedByAbsoluteZ;
  constexpr auto kBoth = DoseGrid::Slices::kBothHalves;
  const DoseTally folded = run(0.1, 0.5, kFolded);
  EXPECT_FALSE(fs::exists(dir_ / "run.dose"));
  EXPECT_FALSE(fs::exists(dir_ / "run.unc"));
  EXPECT_NE(console_.str().find("250 rings of 0.1 cm x 60 slices of 0.5 cm by |z|"),
            std::string::npos)
      << console_.str();
  const DoseTally foldedCoarse = run(0.2, 1.0, kFolded);
  const DoseTally both = run(0.1, 0.5, kBoth);
  // The uncertainty told is of the centre, the two slices about z = 0.
  EXPECT_NE(console_.str().find("total dose in rings 1-5 of slices 60-61: "), std::string::npos)
      << console_.str();
  const DoseTally bothCoarse = run(0.2, 1.0, kBoth);
  ASSERT_EQ(folded.grid, DoseGrid(250, 0.1, 60, 0.5, kFolded));
  ASSERT_EQ(foldedCoarse.grid, DoseGrid(125, 0.2, 30, 1.0, kFolded));
  ASSERT_EQ(both.grid, DoseGrid(250, 0.1, 120, 0.5, kBoth));
  ASSERT_EQ(bothCoarse.grid, DoseGrid(125, 0.2, 60, 1.0, kBoth));

  const struct {
    const char* name;
    const DoseTally& fine;
    const DoseTally& coarse;
  } pairs[] = {{"folded", folded, foldedCoarse}, {"both halves", both, bothCoarse}};
  for (const auto& pair : pairs) {
    int compared = 0;
    for (int component = 1; component <= 2; ++component) {
      for (int slice = 1; slice <= pair.coarse.grid.SliceCount(); ++slice) {
        for (int ring = 1; ring <= 125; ++ring) {
          const double expected = CoarseCell(pair.fine, component, slice, ring);
          ASSERT_NEAR(pair.coarse.EnergyKeV(component, slice, ring), expected, 1e-9 * expected)
              << pair.name << ": component " << component << ", slice " << slice << ", ring "
              << ring;
          compared += expected > 0.0 ? 1 : 0;
        }
      }
    }
    EXPECT_GT(compared, 4000) << pair.name;
  }

  // Folded by hand: slice 61 + k of both halves holds z from k/2 to (k + 1)/2 cm, slice 60 - k
  // the mirror of it. By 5 cm of |z|, to a few per cent of their energy (the noise of 10^5
  // histories in the band beyond the beam is about 1 %).
  const double kNoise = 0.03 / std::sqrt(kHistoryScale);
  for (int band = 0; band < 6; ++band) {
    const double byHand = Energy(both, 61 + 10 * band, 70 + 10 * band, 1, 250) +
                          Energy(both, 51 - 10 * band, 60 - 10 * band, 1, 250);
    const double direct = Energy(folded, 1 + 10 * band, 10 + 10 * band, 1, 250);
    EXPECT_NEAR(byHand / direct, 1.0, kNoise) << "|z| from " << 5 * band << " cm";
  }
  EXPECT_NEAR(Energy(both, 1, 60, 1, 250) / Energy(both, 61, 120, 1, 250), 1.0, kNoise);
  // Beyond 20 cm from the centre and 20 cm from the axis, where the 40 cm phantom ended.
  EXPECT_GT(Energy(folded, 41, 60, 1, 250), 0.0);
  EXPECT_GT(Energy(folded, 1, 60, 201, 250), 0.0);
}

// A 30 cm phantom on the result file's grid: NAME.dose is written, and no dose lies beyond the
// phantom's ends (slices 31 to 40, |z| from 15 cm), though the beam is wider than it.
TEST_F(PhantomGridTest, NoDoseBeyondTheEndsOfAShortPhantom) {
  WriteJoken(32.0, 40.0, 4.0e4);
  Run(Phantom(30.0, 0.1, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ));
  const auto result = ReadResultFile(dir_ / "run.dose", "run.dose");
  ASSERT_TRUE(result);
  const DoseMap& dose = result->grid;
  double inside = 0.0;
  double beyond = 0.0;
  for (int slice = 1; slice <= 40; ++slice) {
    for (int ring = 1; ring <= 200; ++ring)
      (slice <= 30 ? inside : beyond) += dose.At(0, slice, ring);
  }
  EXPECT_GT(inside, 0.0);
  EXPECT_EQ(beyond, 0.0);
  // Dose up to the end face.
  double lastSlice = 0.0;
  for (int ring = 1; ring <= 160; ++ring) lastSlice += dose.At(0, 30, ring);
  EXPECT_GT(lastSlice, 0.0);
}

// The phantom's coefficients come from the material file it names: a run with ICRUSoft.dat gone
// reads them from Bone.dat and records that file, its hash and its material in NAME.sums.
TEST_F(PhantomGridTest, TheMaterialFileGivesTheCoefficients) {
  WriteJoken(32.0, 10.0, 2.0e4);
  std::string material = ReadFile(dir_ / "ICRUSoft.dat");
  const std::string name = "ICRU four-component soft tissue";
  material.replace(material.find(name), name.size(), "test bone");
  WriteFile(dir_ / "Bone.dat", material);
  PhantomConditions phantom;
  phantom.materialFile = "Bone.dat";
  Run(phantom);
  ASSERT_TRUE(fs::exists(dir_ / "run.dose"));
  const RunSums sums = ReadRunSums(dir_ / "run.sums", "run.sums");
  ASSERT_FALSE(sums.dataHashes.empty());
  EXPECT_EQ(sums.dataHashes[0].first, "Bone.dat");
  EXPECT_EQ(sums.dataHashes[0].second, Fnv1a64Hex(material));
  EXPECT_EQ(sums.material, "test bone");
}

// Runs on a grid that no NAME.dose holds merge into a NAME.sums of their own, the histories of
// both; a run on another grid or of another length is refused, naming what differs. A sums file
// without the grid and length lines (as the result file's grid always had) still reads, as the
// result file's grid of a 40 cm phantom.
TEST_F(PhantomGridTest, RunsOfOneGridMergeAndOthersAreRefused) {
  WriteJoken(32.0, 10.0, 2.0e4);
  const PhantomConditions long60 = Phantom(60.0, 0.1, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ);
  const auto keep = [&](const std::string& name) { fs::rename(dir_ / "run.sums", dir_ / name); };
  Run(long60, 1);
  keep("a.sums");
  Run(long60, 2);
  keep("b.sums");
  Run(Phantom(60.0, 0.2, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ), 4);
  keep("wide-rings.sums");
  Run(Phantom(59.0, 0.1, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ), 5);
  keep("shorter.sums");
  Run(long60, 6, DoseEstimator::kTrackLength);
  keep("track-length.sums");
  PhantomConditions offset = Phantom(60.0, 0.1, 0.5, DoseGrid::Slices::kBothHalves);
  Run(offset, 7);
  keep("centred.sums");
  offset.tablePosition = 2.5;
  Run(offset, 8);
  keep("offset.sums");
  EXPECT_EQ(ReadRunSums(dir_ / "offset.sums", "offset").tablePosition, 2.5);

  const MergedFiles merged = MergeRunFiles({dir_ / "a.sums", dir_ / "b.sums"}, dir_ / "m.dose");
  EXPECT_EQ(merged.written, dir_ / "m.sums");
  EXPECT_FALSE(fs::exists(dir_ / "m.dose"));
  EXPECT_FALSE(fs::exists(dir_ / "m.unc"));
  const RunSums m = ReadRunSums(dir_ / "m.sums", "m.sums");
  EXPECT_EQ(m.sums.Grid(), DoseGrid(160, 0.1, 60, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ));
  EXPECT_EQ(m.phantomLength, 60.0);
  EXPECT_EQ(m.doseHash, kNoResultFile);
  EXPECT_EQ(merged.histories, ReadRunSums(dir_ / "a.sums", "a").sums.Histories() +
                                  ReadRunSums(dir_ / "b.sums", "b").sums.Histories());

  const struct {
    const char* other;
    const char* message;
  } refused[] = {
      {"wide-rings.sums", "were tallied on different grids"},
      {"shorter.sums", "were run with different phantom lengths"},
      {"track-length.sums", "were run with different dose estimators"},
      {"offset.sums", "were run with different table positions"},
  };
  for (const auto& c : refused) {
    const bool bothHalves = std::string(c.other) == "offset.sums";
    try {
      MergeRunFiles({dir_ / (bothHalves ? "centred.sums" : "a.sums"), dir_ / c.other},
                    dir_ / "n.dose");
      ADD_FAILURE() << c.other << ": merged";
    } catch (const RunError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(dir_ / "n.sums")) << c.other;
  }

  // The result file's grid, its sums file without the lines.
  Run(PhantomConditions());
  std::string older;
  for (const std::string& line : testing::CrLfLines(ReadFile(dir_ / "run.sums"))) {
    if (line.starts_with("grid = ") || line.starts_with("phantom length = ") ||
        line.starts_with("checksum ")) {
      continue;
    }
    older += line + "\r\n";
  }
  WriteFile(dir_ / "older.sums", WithRunSumsChecksum(older));
  const RunSums read = ReadRunSums(dir_ / "older.sums", "older.sums");
  EXPECT_EQ(read.sums.Grid(), DoseGrid());
  EXPECT_EQ(read.phantomLength, 40.0);
  EXPECT_EQ(read.sums.Words(), ReadRunSums(dir_ / "run.sums", "run.sums").sums.Words());
}

}  // namespace
}  // namespace kelvane
