// The printed report rendered to PNG by pdftoppm: three pages, the maps' colours where the dose
// is, figures on the pages of a real run; and the one call a front end makes, WriteReport.
#include "report/pdf/report_pdf.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "report/pdf/write_report.h"
#include "tests/report_test_support.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::report {
namespace {

namespace fs = std::filesystem;

constexpr int kRenderDpi = 50;

// The pages of `pdf` rendered at kRenderDpi, in order.
std::vector<QImage> RenderPages(const fs::path& pdf) {
  const fs::path prefix = pdf.parent_path() / "page";
  const testing::ProgramRun run = testing::RunProgram(
      KELVANE_PDFTOPPM, {"-r", std::to_string(kRenderDpi), "-png", pdf.string(), prefix.string()},
      pdf.parent_path());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  std::vector<QImage> pages;
  for (int page = 1;; ++page) {
    const fs::path png = prefix.string() + "-" + std::to_string(page) + ".png";
    if (!fs::exists(png)) break;
    pages.push_back(
        QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32));
  }
  return pages;
}

QColor PixelAtMm(const QImage& page, double x, double y) {
  return page.pixelColor(static_cast<int>(x / 25.4 * kRenderDpi),
                         static_cast<int>(y / 25.4 * kRenderDpi));
}
bool IsRed(const QColor& c) {
  return c.red() > 230 && c.green() < 40 && c.blue() < 40;
}
bool IsWhite(const QColor& c) {
  return c.red() > 240 && c.green() > 240 && c.blue() > 240;
}

// Whether page 1 shows a dose of 100 % in the outer half of the phantom and none in the inner:
// red at 3/4 of the radius and white at the centre, in the axial and the sagittal map.
::testing::AssertionResult MapsShowTheOuterHalfRed(const QImage& page) {
  const PageRect axial = AxialMapArea();
  const double cx = axial.left + axial.width / 2, cy = axial.top + axial.height / 2;
  const double radius = axial.width / 2 * kPhantomDiscFraction;
  const PageRect sagittal = SagittalMapArea();
  const double sx = sagittal.left + sagittal.width / 2, sy = sagittal.top + sagittal.height / 2;
  const double sagittalRadius = std::min(sagittal.width / 400, sagittal.height / 300) * 150;
  const struct {
    const char* where;
    QColor colour;
    bool red;
  } checks[] = {
      {"axial centre", PixelAtMm(page, cx, cy + 1), false},
      {"axial 3/4 radius, right", PixelAtMm(page, cx + 0.75 * radius, cy + 1), true},
      {"axial 3/4 radius, up", PixelAtMm(page, cx + 1, cy - 0.75 * radius), true},
      {"sagittal axis at z = 20 mm", PixelAtMm(page, sx + 5, sy + 1), false},
      {"sagittal r = 3/4 R at z = -20 mm", PixelAtMm(page, sx - 5, sy + 0.75 * sagittalRadius),
       true},
  };
  for (const auto& check : checks) {
    if (check.red ? !IsRed(check.colour) : !IsWhite(check.colour)) {
      return ::testing::AssertionFailure()
             << check.where << " is " << check.colour.name().toStdString() << ", expected "
             << (check.red ? "red" : "white");
    }
  }
  return ::testing::AssertionSuccess();
}

// A report of a 30 cm phantom whose dose is `dose` in every slice.
Report ReportOf(const fs::path& dir, double (*dose)(int, int)) {
  const std::string header = testing::ResultHeaderLines(10, 30);
  const DoseMap grid = testing::GridOf([dose](int s, int r) { return dose(s, r); });
  const fs::path result = dir / "synthetic.dose";
  testing::WriteFile(result, testing::ResultText(header, grid));
  return BuildReport(ReadReportInput(result, UncertaintyUse::kWhenItMatches), ReportSettings{});
}

double OuterHalf(int, int ring) {
  return ring > 75 && ring <= 150 ? 1.0 : 0.0;
}
double InnerHalf(int, int ring) {
  return ring <= 75 ? 1.0 : 0.0;
}

class ReportPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KELVANE_PDFTOPPM).empty()) GTEST_SKIP() << "pdftoppm is not installed";
  }
  testing::ScratchDirectory dir_;
};

TEST_F(ReportPdf, HasThreePagesWhoseMapsAreRedWhereTheDoseIs) {
  testing::WriteFile(dir_ / "outer.pdf", RenderReportPdf(ReportOf(dir_.path(), OuterHalf)));
  const std::vector<QImage> pages = RenderPages(dir_ / "outer.pdf");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(MapsShowTheOuterHalfRed(pages[0]));
}

TEST_F(ReportPdf, TheMapCheckCatchesASwappedPicture) {
  // The dose in the inner half instead: what a map drawn from the wrong end would show.
  testing::WriteFile(dir_ / "inner.pdf", RenderReportPdf(ReportOf(dir_.path(), InnerHalf)));
  const std::vector<QImage> pages = RenderPages(dir_ / "inner.pdf");
  ASSERT_FALSE(pages.empty());
  EXPECT_FALSE(MapsShowTheOuterHalfRed(pages[0]));
}

double OuterHalfAtAFifth(int, int ring) {
  return ring > 75 && ring <= 150 ? 0.2 : 0.0;
}
// 30 % in the five rings about the axis, 10 % in the rest of the phantom.
double PeakOnTheAxis(int, int ring) {
  return ring <= 5 ? 0.3 : ring <= 150 ? 0.1 : 0.0;
}

// The maps' scale is automatic: red is the largest dose of every ring the maps draw, the centre's
// too, and white is none. An outer half at 20 % is as red as one at 100 %; a peak on the axis
// is red and the rest, at a third of it, a pale red.
TEST_F(ReportPdf, TheMapsScaleRunsFromNoDoseToTheLargestOfEveryRing) {
  testing::WriteFile(dir_ / "fifth.pdf", RenderReportPdf(ReportOf(dir_.path(), OuterHalfAtAFifth)));
  std::vector<QImage> pages = RenderPages(dir_ / "fifth.pdf");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(MapsShowTheOuterHalfRed(pages[0]));

  testing::WriteFile(dir_ / "axis.pdf", RenderReportPdf(ReportOf(dir_.path(), PeakOnTheAxis)));
  pages = RenderPages(dir_ / "axis.pdf");
  ASSERT_EQ(pages.size(), 3u);
  const PageRect axial = AxialMapArea();
  const double cx = axial.left + axial.width / 2, cy = axial.top + axial.height / 2;
  const double radius = axial.width / 2 * kPhantomDiscFraction;
  const QColor centre = PixelAtMm(pages[0], cx, cy);
  const QColor rest = PixelAtMm(pages[0], cx + 0.6 * radius, cy + 1);
  EXPECT_TRUE(IsRed(centre)) << centre.name().toStdString();
  // A third of the top: green and blue at about two thirds of full.
  EXPECT_NEAR(rest.green(), 170, 25) << rest.name().toStdString();
  EXPECT_GT(rest.red(), 240) << rest.name().toStdString();
}

// A report of a 30 cm phantom on `grid`, dose 100 % in the outer half of the rings of the slices
// whose centres `dosed` accepts (z in mm, signed along both halves, |z| when folded), none
// elsewhere; its profiles sized to the grid.
Report GridReport(const DoseGrid& grid, bool (*dosed)(double zMm)) {
  Report report;
  report.input.resultPath = "grid.dose";
  report.input.data.header.phantomDiameter = 30;
  report.input.data.header.beamWidthAxial = 10;
  report.input.data.phantomLengthCm = grid.Length();
  DoseMap dose(grid);
  for (int s = 1; s <= grid.SliceCount(); ++s) {
    if (!dosed(5 * (grid.SliceEdge(s - 1) + grid.SliceEdge(s)))) continue;
    for (int r = 1; r <= grid.Rings(); ++r) {
      if (r > grid.Rings() / 2) dose.At(0, s, r) = 1.0;
    }
  }
  report.input.data.dose = dose;
  report.analysis = AnalyseDose(report.input.data, ReportSettings{});
  for (AxialProfile& profile : report.analysis.profiles) {
    for (auto& bySlice : profile.bySlice) bySlice.assign(grid.SliceCount(), Estimate{0.5, {}});
  }
  for (auto& radial : report.analysis.radialCentralSlice) radial.assign(grid.Rings(), {0.5, {}});
  return report;
}

// The sagittal map's colour at (z, r) in mm of a phantom of radius 150 mm whose grid reaches
// `halfLength` mm either side of the central plane, at the map's own scale.
QColor SagittalAt(const QImage& page, double halfLength, double z, double r) {
  const PageRect sagittal = SagittalMapArea();
  const double scale = std::min(sagittal.width / (2 * halfLength), sagittal.height / 300);
  return PixelAtMm(page, sagittal.left + sagittal.width / 2 + z * scale,
                   sagittal.top + sagittal.height / 2 + r * scale);
}

// The maps of a 60 cm phantom, folded and along both halves: each cell drawn where its slice
// lies along the whole length, a folded grid mirrored about the central plane.
TEST_F(ReportPdf, TheMapsSpanTheGridsLength) {
  const auto ends = [](double z) { return std::fabs(z) < 5 || z > 250; };
  struct {
    const char* name;
    DoseGrid grid;
    bool mirrored;
  } const cases[] = {
      {"folded", DoseGrid(150, 0.1, 60, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ), true},
      {"both halves", DoseGrid(75, 0.2, 120, 0.5, DoseGrid::Slices::kBothHalves), false},
  };
  for (const auto& c : cases) {
    const fs::path pdf = dir_ / (std::string(c.name) + ".pdf");
    testing::WriteFile(pdf, RenderReportPdf(GridReport(c.grid, ends)));
    const std::vector<QImage> pages = RenderPages(pdf);
    ASSERT_EQ(pages.size(), 3u) << c.name;
    const QImage& page = pages[0];
    const PageRect axial = AxialMapArea();
    const double cx = axial.left + axial.width / 2, cy = axial.top + axial.height / 2;
    const double radius = axial.width / 2 * kPhantomDiscFraction;
    EXPECT_TRUE(IsRed(PixelAtMm(page, cx + 0.75 * radius, cy + 1))) << c.name;
    EXPECT_TRUE(IsWhite(PixelAtMm(page, cx, cy + 1))) << c.name;
    for (const double r : {112.0, -112.0}) {
      EXPECT_TRUE(IsRed(SagittalAt(page, 300, 275, r))) << c.name << " z = 275 mm";
      EXPECT_TRUE(IsWhite(SagittalAt(page, 300, 150, r))) << c.name << " z = 150 mm";
      EXPECT_TRUE(IsWhite(SagittalAt(page, 300, -150, r))) << c.name << " z = -150 mm";
      const QColor farEnd = SagittalAt(page, 300, -275, r);
      EXPECT_TRUE(c.mirrored ? IsRed(farEnd) : IsWhite(farEnd)) << c.name << " z = -275 mm";
    }
    EXPECT_TRUE(IsWhite(SagittalAt(page, 300, 275, 0))) << c.name << " on the axis";
  }
}

// The pixels of the light blue that the scattered dose's +-1 sigma band is filled with.
int BlueBandPixels(const QImage& page) {
  int count = 0;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (c.blue() > 225 && c.red() > 180 && c.red() < 220 && c.green() > 195 && c.green() < 230)
        ++count;
    }
  }
  return count;
}

TEST_F(ReportPdf, TheProfilesCarryTheirSigmaBandsWhenTheSideFileGivesThem) {
  const std::string header = testing::ResultHeaderLines(10, 30);
  // Primary 70 % and scattered 30 % of the dose, so that their curves lie apart.
  DoseMap grid = testing::GridOf(OuterHalf);
  for (int s = 1; s <= kTallySlices; ++s) {
    for (int r = 1; r <= kTallyRings; ++r) {
      grid.At(1, s, r) = 0.7 * grid.At(0, s, r);
      grid.At(2, s, r) = 0.3 * grid.At(0, s, r);
    }
  }
  const std::string result = testing::ResultText(header, grid);
  testing::WriteFile(dir_ / "banded.dose", result);
  const auto page2 = [this](const char* name) {
    const Report report =
        BuildReport(ReadReportInput(dir_ / "banded.dose", UncertaintyUse::kWhenItMatches), {});
    testing::WriteFile(dir_ / name, RenderReportPdf(report));
    const std::vector<QImage> pages = RenderPages(dir_ / name);
    return pages.size() == 3 ? BlueBandPixels(pages[1]) : -1;
  };
  const int without = page2("without.pdf");
  testing::WriteFile(dir_ / "banded.unc", testing::SideFileFor(header, result, grid, 5, 0.5));
  const int with = page2("with.pdf");
  EXPECT_GT(with, without + 100) << "band pixels with sigma " << with << ", without " << without;
}

// The number of pixels of a page that are not white, and of those that are reddish (the maps'
// colours, red more than green and blue by a third of the scale).
struct Ink {
  int marked = 0, reddish = 0;
};
Ink InkOf(const QImage& page) {
  Ink ink;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (!IsWhite(c)) ++ink.marked;
      if (c.red() > 200 && c.red() - c.green() > 80 && c.red() - c.blue() > 80) ++ink.reddish;
    }
  }
  return ink;
}

TEST_F(ReportPdf, WriteReportOfARealRunDrawsTheFiguresOnThePages) {
  testing::CopyPhysicsData(dir_.path());
  WriteRunConditions("s120_body.csv", "real", SetupValues{60, 40, 10, 30, 3e5},
                     LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv")),
                     dir_ / "joken.dat");
  ASSERT_EQ(testing::RunHalvrun1(dir_.path()).exitStatus, 0);
  const std::vector<fs::path> written = WriteReport(dir_ / "real.dose");
  const fs::path folder = dir_ / "real_report";
  EXPECT_EQ(written, (std::vector<fs::path>{folder / "real.csv", folder / "real-profiles.csv",
                                            folder / "real.json", folder / "real.pdf"}));
  const std::vector<QImage> pages = RenderPages(folder / "real.pdf");
  ASSERT_EQ(pages.size(), 3u);
  const int area = pages[0].width() * pages[0].height();
  const Ink first = InkOf(pages[0]), second = InkOf(pages[1]), third = InkOf(pages[2]);
  // Page 1: the maps fill a good part of the page with the dose's red.
  EXPECT_GT(first.reddish, area / 40) << first.reddish << " of " << area;
  EXPECT_GT(first.marked, area / 10);
  // Page 2: the curves (the primary and the periphery are drawn red) and the table; page 3 text.
  EXPECT_GT(second.reddish, 100);
  EXPECT_GT(second.marked, area / 50);
  EXPECT_GT(third.marked, area / 200);
  // A blank page would fail these checks.
  QImage blank(pages[0].size(), QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_EQ(InkOf(blank).marked, 0);
}

}  // namespace
}  // namespace kelvane::report

int main(int argc, char** argv) {
  // The PDF's text needs a QGuiApplication; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
