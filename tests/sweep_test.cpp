// kelvane-sweep: the conversion factor from two results of known doses against a hand
// calculation, the table read back, the plot's pixels, the refusals of its command line and one
// short run of the program.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/scratch_directory.h"
#include "tools/sweep/size_plot.h"
#include "tools/sweep/size_sweep.h"

namespace fs = std::filesystem;
using namespace kelvane;
using namespace kelvane::sweep;

namespace {

// A result of `diameter` cm on `phantom`'s grid whose total dose is dose(r, |z|) (cm, at the
// cell's centre), with every cell's relative sigma that of the reference, `referencePercent`: the
// sigma of any combination of cells is then that share alone.
template <class Dose>
report::DoseData Fixture(const PhantomConditions& phantom, double diameter, double beamWidthCm,
                         double referencePercent, Dose&& dose) {
  const DoseGrid grid = GridForPhantom(phantom, diameter);
  report::DoseData data;
  data.header = {"fixture.csv", 60, 50, beamWidthCm, diameter, 1e6};
  data.dose = DoseMap(grid);
  DoseMap percent(grid);
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    // A cell takes the dose at its centre, so a step of the dose inside a slice would give the
    // whole slice to one side. The sums by hand hold because the step at 5 cm falls on a slice
    // edge.
    const double z = 0.5 * (grid.SliceEdge(slice - 1) + grid.SliceEdge(slice));
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      const double r = 0.5 * (grid.RingEdge(ring - 1) + grid.RingEdge(ring));
      // The grid may reach beyond the phantom: a cell whose centre lies outside its radius or half
      // length gets no dose, and a cell without dose gets no relative sigma either.
      const double value = r < diameter / 2 && z < phantom.length / 2 ? dose(r, z) : 0.0;
      // Only component 0, the total, is filled.
      data.dose.At(0, slice, ring) = value;
      percent.At(0, slice, ring) = value != 0 ? referencePercent : 0.0;
    }
  }
  data.sigmaPercent = std::move(percent);
  data.referenceSigmaPercent = referencePercent;
  return data;
}

// Water: a dose of 2 in |z| < 5 cm and none beyond, so that D_L(0) = (1/pT) x 2 x 10 cm for any
// scan of 100 mm or more. Body: 0.5 within 5 mm of the axis and 1.25 elsewhere, so that the PMMA
// dose's CTDIw = (0.5/3 + 2 x 1.25/3) x 10 cm / T = 10 cm / T; its chambers read a weighted air
// kerma of 1.25 over their 10 cm, a CTDIw of 12.5 cm / T. CTDIvol = CTDIw / p, and f = 20 / 12.5.
constexpr double kBeamCm = 4.0;
report::DoseData WaterFixture() {
  // Slices hold |z|, so the dose in z < 5 stands for 10 cm along the axis: 2 x 10 = 20, which over
  // T = 4 cm gives 5 at pitch 1.
  return Fixture(WaterPhantom(100), 20, kBeamCm, 2.0,
                 [](double, double z) { return z < 5 ? 2.0 : 0.0; });
}
report::DoseData BodyFixture() {
  return Fixture(BodyPhantom(), 32, kBeamCm, 3.0,
                 [](double r, double) { return r < 0.5 ? 0.5 : 1.25; });
}
ChamberRecord ChamberFixture() {
  ChamberRecord chambers;
  chambers.lengthCm = 10;
  chambers.beamWidthCm = kBeamCm;
  // Each reading is a value and its sigma in percent. The weighted value follows from the other
  // two, 0.75/3 + 2 x 1.5/3 = 1.25, but its 3 % does not: 5 % and 2 % combined with those weights
  // would be about 1.9 %. The expected sigma of the factor thus shows that the weighted reading's
  // own sigma is used.
  chambers.reading[kChamberCentre][0] = {0.75, 5.0};
  chambers.reading[kChamberPeriphery][0] = {1.5, 2.0};
  chambers.reading[kChamberWeighted][0] = {1.25, 3.0};
  return chambers;
}
BodyIndices BodyFixtureIndices(const ScanSettings& scan) {
  // The chamber's index comes first, the PMMA dose's second. Swapped, they would turn the expected
  // factor from 20 / 12.5 = 1.6 into 20 / 10 = 2.
  return {ChamberCtdivol(ChamberFixture(), scan), BodyCtdivol(BodyFixture(), scan)};
}

TEST(SizeFactor, FromResultsOfKnownDosesAgreesWithTheHandCalculationAtEveryPitch) {
  const report::DoseData water = WaterFixture();
  // The pitch divides the water dose and the body's CTDIvol alike and so cancels in the factor.
  // Both lengths cover the 10 cm that hold dose, so the length changes nothing either.
  for (const double pitch : {0.5, 1.0, 1.375}) {
    for (const double length : {150.0, 300.0}) {
      SCOPED_TRACE("pitch " + std::to_string(pitch) + ", L " + std::to_string(length));
      const ScanSettings scan{length, pitch};
      const BodyIndices body = BodyFixtureIndices(scan);
      EXPECT_NEAR(body.dose.value, 10 / kBeamCm / pitch, 1e-9);
      EXPECT_NEAR(body.chamber.value, 12.5 / kBeamCm / pitch, 1e-12);
      const SizePoint point = SizePointOf("fixture.csv", water, body, scan);
      EXPECT_DOUBLE_EQ(point.diameterCm, 20);
      // The water dose is uniform over the section and ends 5 cm from the middle, so the mean over
      // the section and the water phantom's own CTDIvol come to the same number: 10 at pitch 0.5,
      // 5 at pitch 1.
      EXPECT_NEAR(point.middleMean.value, 2 * 10 / kBeamCm / pitch, 1e-9);
      EXPECT_NEAR(point.ctdivolWater.value, 2 * 10 / kBeamCm / pitch, 1e-9);
      EXPECT_NEAR(point.ctdivolBodyDose.value, 10 / kBeamCm / pitch, 1e-9);
      EXPECT_NEAR(point.factor.value, 1.6, 1e-9);
      // Independent runs: 2 % and the weighted chamber's 3 % in quadrature.
      ASSERT_TRUE(point.factor.sigma);
      // 2 and 3 % give sqrt(4 + 9) = 3.61 %, a sigma of about 0.058 on 1.6.
      EXPECT_NEAR(*point.factor.sigma, 1.6 * std::sqrt(13.0) / 100, 1e-9);
      // About 1.777 at 20 cm, which makes the ratio about 0.90. The fit counts as exact: the sigma
      // of the ratio is that of the factor divided by it.
      EXPECT_NEAR(point.tg204, 3.704369 * std::exp(-0.03671937 * 20), 1e-12);
      EXPECT_NEAR(point.ratio.value, 1.6 / point.tg204, 1e-9);
      EXPECT_NEAR(*point.ratio.sigma, *point.factor.sigma / point.tg204, 1e-9);
    }
  }
}

TEST(SizeFactor, TheBowtieProfileIsContinuedToTheFanAtItsLastFilterPath) {
  SpectrumSet spectrum;
  spectrum.lastDirection = 1;
  spectrum.offAxisPosition[1] = 20;
  spectrum.filterPathMm = {10, 40};
  spectrum.fluence[1][60] = 7;
  // A fan of 50 cm reaches 25 cm off axis, beyond the last direction at 20 cm. One direction is
  // added at 25 cm, with the filter path and the fluence of the one before it.
  const SpectrumSet wide = SpectrumForFan(spectrum, 50, "s.csv");
  ASSERT_EQ(wide.lastDirection, 2);
  EXPECT_EQ(wide.offAxisPosition[2], 25);
  EXPECT_EQ(wide.filterPathMm[2], 40);
  EXPECT_EQ(wide.fluence[2][60], 7);
  // Half of 40 cm is the 20 cm already covered, so no direction is added.
  EXPECT_EQ(SpectrumForFan(spectrum, 40, "s.csv").lastDirection, 1);
  // With the last slot of the arrays in use there is no room for the direction that the fan needs,
  // and the call must throw instead of writing past the end.
  spectrum.lastDirection = kSpectrumDirections - 1;
  EXPECT_THROW(SpectrumForFan(spectrum, 50, "s.csv"), std::invalid_argument);
}

std::vector<SizePoint> SamplePoints() {
  const ScanSettings scan{300, 1};
  // The comma in the name makes the table quote that field; unquoted, it would read back as two.
  SizePoint a = SizePointOf("s120, body.csv", WaterFixture(), BodyFixtureIndices(scan), scan);
  // A copy, so what is not set below stays that of 20 cm: b's tg204 and ratio do not belong to its
  // 35 cm and cannot be checked against it.
  SizePoint b = a;
  b.spectrum = "s80_body.csv";
  b.diameterCm = 35;
  b.factor = {1.0 / 3.0, std::nullopt};  // a row without sigma keeps its sigma empty
  return {a, b};
}

TEST(SizeTable, IsReadBackAsWrittenToItsSixDigits) {
  const std::vector<SizePoint> points = SamplePoints();
  SweepSettings settings;
  const std::string text = FormatSizeTable(points, settings);
  EXPECT_NE(text.find(std::string(kSizeTableHeader) + "\n"), std::string::npos);
  const std::vector<SizePoint> read = ParseSizeTable(text, "t.csv");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].spectrum, "s120, body.csv");
  EXPECT_EQ(read[0].diameterCm, 20);
  EXPECT_EQ(read[1].diameterCm, 35);
  // Exact equality is meant: the six digits written are 1.6, which reads back as the same double
  // as the literal, whatever the last bits of the computed factor were.
  EXPECT_EQ(read[0].factor.value, 1.6);
  EXPECT_NEAR(*read[0].factor.sigma, 1.6 * std::sqrt(13.0) / 100, 1e-6);
  // Rounding to six significant digits moves a value by at most 5 parts in a million of itself,
  // hence the relative tolerance.
  EXPECT_NEAR(read[0].tg204, Tg204Factor(20), 5e-6 * read[0].tg204);
  EXPECT_EQ(read[1].factor.value, 0.333333);
  EXPECT_FALSE(read[1].factor.sigma);
  // At pitch 1 and T = 4 cm: 12.5 / 4 = 3.125 from the chambers, 10 / 4 = 2.5 from the PMMA dose
  // and 20 / 4 = 5 in water. All three fit in six digits, so almost nothing is allowed for
  // rounding.
  EXPECT_NEAR(read[0].ctdivolBody.value, 3.125, 1e-12);
  EXPECT_NEAR(read[0].ctdivolBodyDose.value, 2.5, 1e-12);
  EXPECT_NEAR(read[0].middleMean.value, 5, 1e-12);
}

TEST(SizeTable, RefusesWhatIsNotItsTableNamingTheLine) {
  const std::string header = std::string(kSizeTableHeader) + "\n";
  // A valid row of 19 fields: the comma at its end opens the 19th, an empty sigma. An empty sigma
  // is accepted, an empty diameter is not.
  const std::string row = "s.csv,20,2,0.1,1.78,1.1,0.05,5,,5,,5,,5,,2.5,,2,";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "t.csv: expected the header"},
      {"# a note\nspectrum,d\n", "t.csv:2: expected the header"},
      {header + row + "\n" + row + ",7\n", "t.csv:3: expected 19 comma-separated fields"},
      {header + "s.csv,20,2,abc,1.78,1.1,0.05,5,,5,,5,,5,,2.5,,2,\n",
       "t.csv:2: expected a number in column 4 (f_sigma), found \"abc\""},
      {header + "s.csv,,2,0.1,1.78,1.1,0.05,5,,5,,5,,5,,2.5,,2,\n",
       "t.csv:2: expected a number in column 2 (diameter_cm)"},
      {header + "\"s.csv,20,2\n", "t.csv:2: expected 19 comma-separated fields"},
  };
  for (const auto& c : cases) {
    try {
      ParseSizeTable(c.text, "t.csv");
      // Reached only when the text was accepted. An exception of a type other than InputError
      // leaves the loop and fails the test as well.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const InputError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(SizePlot, DrawsEachPointWhereItsAxesSayOverTheFitsBand) {
  std::vector<SizePoint> points = SamplePoints();
  points[0].diameterCm = 10;
  points[0].factor = {2.75, 0.3};
  points[0].ratio = {1.35, 0.05};
  points[1].diameterCm = 41;
  points[1].factor = {0.3, std::nullopt};
  points[1].ratio = {0.7, std::nullopt};
  const std::string png = DrawSizePlot(points, "conditions");
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                 static_cast<int>(png.size()), "PNG"));
  ASSERT_EQ(image.size(), QSize(kPlotWidth, kPlotHeight));
  // The frame comes from the same points as the picture, so its X, Y and RatioY give the pixels at
  // which the plot drew them.
  const PlotFrame frame = FrameFor(points);
  EXPECT_EQ(frame.ratioLow, 0.6);
  EXPECT_EQ(frame.ratioHigh, 1.5);
  const auto at = [&](double x, double y) {
    return image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
  };
  // Somewhere across the 2.5 pixels of a vertical bar at x.
  const auto barAt = [&](double x, double y, const QColor& colour) {
    // Colours are compared exactly, and the pixels at the bar's edges may be mixed with the
    // background, so one column of the full colour within a pixel of x is enough.
    for (const double dx : {-1.0, 0.0, 1.0}) {
      if (at(x + dx, y) == colour) return true;
    }
    return false;
  };
  const QColor first(0, 114, 178), second(213, 94, 0);
  // A mark stands beside its diameter by an offset that depends on the spectrum's index and on how
  // many spectra there are. Without it the test would look at the wrong column.
  const double x0 = frame.X(10 + MarkOffsetCm(0, 2)), x1 = frame.X(41 + MarkOffsetCm(1, 2));
  // The two spectra's colours at their points in both panels, and the first's error bars.
  EXPECT_EQ(at(x0, frame.Y(2.75)), first);
  // Near the upper end of the bar, 2.75 + 0.3 = 3.05, and away from the mark itself. In the ratio
  // panel 1.39 likewise lies just under 1.35 + 0.05 = 1.40.
  EXPECT_TRUE(barAt(x0, frame.Y(2.95), first));
  EXPECT_EQ(at(x0, frame.RatioY(1.35)), first);
  EXPECT_TRUE(barAt(x0, frame.RatioY(1.39), first));
  EXPECT_EQ(at(x1, frame.Y(0.3)), second);
  EXPECT_EQ(at(x1, frame.RatioY(0.7)), second);
  // The band 5 % above the fit at 31 cm (off the grid lines) and about 1 below, nothing 20 %
  // above either, and the frame's axes where the values 0 stand.
  const QColor band(215, 215, 215);
  // The fit is about 1.187 at 31 cm, so this looks at 1.246, and the white pixel below is at
  // 1.424.
  EXPECT_EQ(at(frame.X(31), frame.Y(1.05 * Tg204Factor(31))), band);
  EXPECT_EQ(at(frame.X(31), frame.RatioY(0.95)), band);
  EXPECT_EQ(at(frame.X(31), frame.Y(1.2 * Tg204Factor(31))), QColor(Qt::white));
  EXPECT_EQ(at(frame.X(31), frame.RatioY(1.25)), QColor(Qt::white));
  EXPECT_EQ(at(frame.X(31), frame.Y(0)), QColor(Qt::black));
  EXPECT_EQ(at(frame.X(0), frame.Y(1.7)), QColor(Qt::black));
}

// The table and plot are put in place as a set: a plot cut short by a file-size limit (in a child
// process) leaves the earlier table and plot as they were and no temporary file.
TEST(SweepFiles, AFailedWriteLeavesTheEarlierTableAndPlotAsTheyWere) {
  kelvane::testing::ScratchDirectory directory;
  const fs::path table = directory.path() / "sizes.csv";
  const fs::path plot = directory.path() / "sizes.png";
  WriteSweepFiles(table, "old table\n", plot, "old plot");
  // The size limit holds for a whole process, so it is set in a child and the test program can go
  // on writing.
  const pid_t child = ::fork();
  if (child == 0) {
    // By default this signal kills the process that exceeds the limit. Ignored, it lets the write
    // fail with an error, which WriteSweepFiles can report and clean up after.
    std::signal(SIGXFSZ, SIG_IGN);
    // 1 MiB: the short table fits and the 2 MiB plot does not, so the failure comes from the
    // second file of the set.
    const rlimit limit{1u << 20, 1u << 20};
    // The exit status tells what happened: 0 the expected error, 3 no limit set, 4 an error that
    // does not name the plot, 5 no error at all. _exit skips the exit handlers and buffered output
    // that the child inherited from the test program.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    try {
      WriteSweepFiles(table, "new table\n", plot, std::string(2u << 20, 'p'));
    } catch (const RunError& error) {
      ::_exit(std::string(error.what()).find("sizes.png") != std::string::npos ? 0 : 4);
    }
    ::_exit(5);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // On failure the raw wait status is printed, which holds the exit status times 256: 1280 means
  // 5.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(kelvane::testing::DirectoryEntries(directory.path()),
            (std::vector<std::string>{"sizes.csv", "sizes.png"}));
  EXPECT_EQ(kelvane::testing::ReadFile(table), "old table\n");
  EXPECT_EQ(kelvane::testing::ReadFile(plot), "old plot");
}

// ---- the program ----

const fs::path kSweep = kelvane::testing::BuiltProgram("tools/sweep/kelvane-sweep");
const std::string kData = KELVANE_DATA_DIR;
const std::string kSpectrum = kData + "/spectra/s120_body.csv";

kelvane::testing::ProgramRun Sweep(const std::vector<std::string>& arguments,
                                   const fs::path& directory) {
  kelvane::testing::ProgramOptions options;
  // Refusals are looked for on standard error and the progress lines on standard output, so the
  // two are kept apart.
  options.separateErrors = true;
  return kelvane::testing::RunProgram(kSweep, arguments, directory, options);
}

TEST(SweepProgram, RefusesBadValuesNamingTheOptionAndWritesNothing) {
  // Status 2 is for a command line that lacks an option or cannot be parsed, 1 for a value or file
  // that is refused afterwards. The seed's limit follows from the runs: two diameters and the body
  // make 3 runs on consecutive seeds, so a first seed of 4093 ends at 4095 and 4094 would go one
  // beyond.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  } cases[] = {
      {{"-o", "t.csv"}, 2, "--diameters is required"},
      {{"--diameters", "10,abc", "-o", "t.csv"}, 2, "--diameters"},
      {{"--diameters", "10"}, 2, "--output is required"},
      {{"--diameters", "3", "-o", "t.csv"}, 1, "--diameters: expected diameters from 4 cm"},
      {{"--diameters", "45", "--fan-width", "40", "-o", "t.csv"},
       1,
       "to the fan width, 40 cm (--fan-width), found 45"},
      {{"--diameters", "10,20,10", "-o", "t.csv"}, 1, "--diameters: 10 cm is given twice"},
      {{"--diameters", "10", "--histories", "0", "-o", "t.csv"}, 1, "--histories: expected"},
      {{"--diameters", "10", "--histories", "1.5", "-o", "t.csv"}, 1, "a whole number"},
      {{"--diameters", "10,20", "--seed", "4094", "-o", "t.csv"},
       1,
       "--seed: expected a first seed from 0 to 4093 (each of the 3 runs"},
      {{"--diameters", "10", "--scan-length", "1200", "-o", "t.csv"},
       1,
       "--scan-length: expected a length above 0 and up to the water phantom's, 1000 mm"},
      {{"--diameters", "10", "--beam-width", "80", "-o", "t.csv"}, 1, "--beam-width: expected"},
      {{"--diameters", "10", "--pitch", "0", "-o", "t.csv"}, 1, "--pitch: expected"},
      {{"--diameters", "10", "--water-length", "300", "-o", "t.csv"}, 1, "--water-length"},
      {{"--diameters", "10", "--threads", "-1", "-o", "t.csv"}, 1, "--threads: expected"},
      {{"--diameters", "10", "--focus", "4", "-o", "t.csv"}, 1, "holds the focus at 4 cm"},
      {{"--diameters", "10", "--spectrum", kSpectrum, "--spectrum", kSpectrum, "-o", "t.csv"},
       1,
       "found s120_body.csv twice"},
      {{"--diameters", "10", "-o", "missing/t.csv"},
       1,
       "-o: expected a file in an existing folder, found missing/t.csv"},
      {{"--diameters", "10", "-o", "t.csv", "--plot", "./t.csv"},
       1,
       "--plot: expected a file other than the table"},
      {{"--diameters", "10", "-o", "t.csv", "--spectrum", "none.csv"}, 1, "none.csv"},
      {{"--diameters", "10", "-o", "t.csv", "--data", "."},
       1,
       "body CTDI phantom 32 cm, spectrum s120_body.csv: ./ICRUSoft.dat"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so that a file left by one refusal is not blamed on the next.
    kelvane::testing::ScratchDirectory directory;
    std::vector<std::string> arguments = c.arguments;
    // The shipped spectrum and data folder are added only where the case does not give its own. A
    // second --spectrum would change what the case tests, and with --data . the program must find
    // the empty scratch directory.
    if (std::find(arguments.begin(), arguments.end(), "--spectrum") == arguments.end()) {
      arguments.insert(arguments.end(), {"--spectrum", kSpectrum});
    }
    if (std::find(arguments.begin(), arguments.end(), "--data") == arguments.end()) {
      arguments.insert(arguments.end(), {"--data", kData});
    }
    const kelvane::testing::ProgramRun run = Sweep(arguments, directory.path());
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    EXPECT_EQ(run.exitStatus, c.status) << line << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << line << run.errors;
    EXPECT_EQ(kelvane::testing::DirectoryEntries(directory.path()), std::vector<std::string>{})
        << line;
  }
}

// A signal stops the running run at its next chunk: the sweep ends naming it, with nothing written
// and no temporary folder left.
TEST(SweepProgram, AStopSignalEndsTheSweepWithNothingWritten) {
  kelvane::testing::ScratchDirectory directory;
  // Made before the program starts, as the TMPDIR set below points to it. The scratch directory
  // itself is already made by then and so does not land inside it.
  fs::create_directory(directory.path() / "tmp");
  ::setenv("TMPDIR", (directory.path() / "tmp").c_str(), 1);
  ::setenv("KELVANE_TEST_SIGNAL_AFTER_CHUNK", "0", 1);
  // The program inherits both variables. They are removed as soon as it ends, before any check,
  // because later tests in this process would otherwise stop at their first chunk too and look for
  // a temporary folder that is gone.
  const kelvane::testing::ProgramRun run =
      Sweep({"--diameters", "10", "--histories", "1e5", "--threads", "2", "--spectrum", kSpectrum,
             "--data", kData, "-o", "sizes.csv"},
            directory.path());
  ::unsetenv("KELVANE_TEST_SIGNAL_AFTER_CHUNK");
  ::unsetenv("TMPDIR");
  // Status 1 shows that the program handled the signal and ended by itself; RunProgram reports -1
  // for one that a signal killed.
  EXPECT_EQ(run.exitStatus, 1) << run.output << run.errors;
  EXPECT_NE(run.errors.find("stopped by signal " + std::to_string(SIGTERM) +
                            " in run 1 of 2 (body CTDI phantom 32 cm, spectrum s120_body.csv): no "
                            "table or plot was written"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(kelvane::testing::DirectoryEntries(directory.path()), std::vector<std::string>{"tmp"});
  // (Qt keeps its runtime folder there too.)
  for (const std::string& entry : kelvane::testing::DirectoryEntries(directory.path() / "tmp")) {
    EXPECT_EQ(entry.find("kelvane"), std::string::npos) << entry;
  }
}

TEST(SweepProgram, AShortSweepWritesItsTableAndPlot) {
  kelvane::testing::ScratchDirectory directory;
  const kelvane::testing::ProgramRun run =
      Sweep({"--diameters", "10,30", "--histories", "1e5", "--threads", "2", "--seed", "7",
             "--spectrum", kSpectrum, "--data", kData, "-o", "sizes.csv"},
            directory.path());
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("run 1 of 3: body CTDI phantom 32 cm, spectrum s120_body.csv (seed 7)"),
            std::string::npos)
      << run.output;
  // The body phantom runs first and each run takes the next seed: 7 for the body, 8 for 10 cm and
  // 9 for 30 cm.
  EXPECT_NE(run.output.find("run 3 of 3: water phantom 30 cm, spectrum s120_body.csv (seed 9)"),
            std::string::npos)
      << run.output;
  // Without --plot the picture takes the table's name with the ending .png.
  EXPECT_EQ(kelvane::testing::DirectoryEntries(directory.path()),
            (std::vector<std::string>{"sizes.csv", "sizes.png"}));
  const std::vector<SizePoint> points =
      ParseSizeTable(kelvane::testing::ReadFile(directory.path() / "sizes.csv"), "sizes.csv");
  ASSERT_EQ(points.size(), 2u);
  for (const SizePoint& p : points) {
    SCOPED_TRACE(p.diameterCm);
    EXPECT_EQ(p.spectrum, "s120_body.csv");
    // The fit is about 2.57 at 10 cm and 1.23 at 30 cm; six digits of such a value are off by at
    // most 5e-6.
    EXPECT_NEAR(p.tg204, Tg204Factor(p.diameterCm), 1e-5);
    // The factor is the section's mean dose in water over the body's CTDIvol from the chambers,
    // here worked out again from the columns as they were read back.
    EXPECT_NEAR(p.factor.value, p.middleMean.value / p.ctdivolBody.value, 1e-5 * p.factor.value);
    ASSERT_TRUE(p.factor.sigma);
    EXPECT_LT(*p.factor.sigma, 0.1 * p.factor.value);
  }
  EXPECT_EQ(points[0].diameterCm, 10);
  EXPECT_EQ(points[1].diameterCm, 30);
  // One body run serves every diameter of a spectrum, so both rows hold the same number to the
  // last digit.
  EXPECT_EQ(points[0].ctdivolBody.value, points[1].ctdivolBody.value);
  // The chambers' air kerma over the PMMA dose: the two materials' energy absorption (about 1.3).
  EXPECT_GT(points[0].ctdivolBody.value / points[0].ctdivolBodyDose.value, 1.1);
  EXPECT_LT(points[0].ctdivolBody.value / points[0].ctdivolBodyDose.value, 1.5);
  // A smaller patient takes more dose per CTDIvol: about the fit's e^(0.0367 x 20) = 2.1 here.
  const double fall = points[0].factor.value / points[1].factor.value;
  // The limits are wide because 1e5 histories leave noise in both factors, each allowed a sigma of
  // up to 10 % above.
  EXPECT_GT(fall, 1.6);
  EXPECT_LT(fall, 3.0);
  QImage plot;
  ASSERT_TRUE(plot.load(QString::fromStdString((directory.path() / "sizes.png").string())));
  EXPECT_EQ(plot.size(), QSize(kPlotWidth, kPlotHeight));
}

}  // namespace
