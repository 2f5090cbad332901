// Renders the viewer window to PNG files in <build>/screenshots: after "OK" on the result of a
// short engine run, after pointer moves over an axial image and the profile (read-outs filled),
// after a click on the sagittal image, on the automatic colour scale and the perceptual map, with
// two results selected for merging, on long and wide phantoms, and
// fitted to a 1366 x 768 screen. Run under the offscreen platform; the pictures are for people to
// look at.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <filesystem>

#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "frontend/qt/form2.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_surface.h"
#include "frontend/qt/qt_translation.h"
#include "tests/support/scratch_directory.h"
#include "tests/viewer_qt_support.h"

namespace kelvane::qt {
namespace {

std::filesystem::path ScreenshotDirectory() {
  const std::filesystem::path dir = std::filesystem::path(KELVANE_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

void Save(QWidget& window, const char* name) {
  const QImage image = window.grab().toImage();
  const std::filesystem::path file = ScreenshotDirectory() / name;
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
}

TEST(ViewerScreenshots, AfterOkPointerAndPlaneSelection) {
  testing::ScratchDirectory dir;
  const std::string console = testing::RunEngine(dir.path(), "s120_30cm", 500000);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "s120_30cm.dose")) << console;
  dir.Write("synthetic_30cm.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  testing::WorkingDirectory cwd(dir.path());

  Form2::Options designSize;
  designSize.zoom = 1;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), designSize);
  form.OpenFromStart();
  ASSERT_TRUE(form.findChild<QtFileList*>(QStringLiteral("File1"))
                  ->Choose(QStringLiteral("s120_30cm.dose")));
  form.findChild<QPushButton*>(QStringLiteral("Command14"))->click();
  Save(form, "viewer_after_ok.png");

  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture5")), 90, 50);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture1")), 60, -20);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture6")), 72.5, 10);
  Save(form, "viewer_pointer.png");

  auto* sagittal = form.findChild<QtSurface*>(QStringLiteral("Picture6"));
  testing::SendPointer(sagittal, -62, 30);
  testing::SendPointer(sagittal, -62, 30, true);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture3")), 100, 0);
  Save(form, "viewer_plane.png");

  // The automatic scale, then the perceptual map on it, at the central plane.
  testing::SendPointer(sagittal, 2, 30);
  testing::SendPointer(sagittal, 2, 30, true);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture1")), 120, 0);
  form.findChild<QComboBox*>(QStringLiteral("Combo1"))->setCurrentIndex(1);
  Save(form, "viewer_automatic.png");
  form.findChild<QComboBox*>(QStringLiteral("Combo2"))->setCurrentIndex(1);
  Save(form, "viewer_perceptual.png");

  // Both results selected, as for "結果を統合".
  auto* file1 = form.findChild<QtFileList*>(QStringLiteral("File1"));
  for (int row = 0; row < file1->count(); ++row) file1->item(row)->setSelected(true);
  Save(form, "viewer_two_selected.png");
}

// The viewer in English (as under an English locale), with a result drawn and the probe's
// read-outs filled: the longer English texts must fit where the Japanese ones stand.
TEST(ViewerScreenshots, InEnglish) {
  const ScreenTranslations english(QLocale(QStringLiteral("en_US")),
                                   {QStringLiteral(KELVANE_TRANSLATIONS_DIR)});
  ASSERT_TRUE(english.ScreensTranslated());
  testing::ScratchDirectory dir;
  dir.Write("synthetic_30cm.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  Form2::Options options;
  options.workingDirectory = dir.path();
  options.zoom = 1;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
  form.OpenFromStart();
  ASSERT_TRUE(form.findChild<QtFileList*>(QStringLiteral("File1"))
                  ->Choose(QStringLiteral("synthetic_30cm.dose")));
  form.findChild<QPushButton*>(QStringLiteral("Command14"))->click();
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture1")), 60, -20);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture6")), 72.5, 10);
  Save(form, "viewer_english.png");
}

// A 32 cm result, then a 16 cm one: nothing of the first stays around the smaller disc; the
// probe at R = 50 mm, then a click on the sagittal image choosing another plane.
TEST(ViewerScreenshots, SmallerPhantomAfterALargerOne) {
  testing::ScratchDirectory dir;
  testing::ResultFileText large;
  large.diameter = " 32.0";
  dir.Write("large_32cm.dose", large.Make(testing::PlausibleGrid(160)));
  testing::ResultFileText small;
  small.diameter = " 16.0";
  dir.Write("small_16cm.dose", small.Make(testing::PlausibleGrid(80)));
  Form2::Options options;
  options.workingDirectory = dir.path();
  options.zoom = 1;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
  form.OpenFromStart();
  auto* file1 = form.findChild<QtFileList*>(QStringLiteral("File1"));
  auto* ok = form.findChild<QPushButton*>(QStringLiteral("Command14"));
  ASSERT_TRUE(file1->Choose(QStringLiteral("large_32cm.dose")));
  ok->click();
  Save(form, "viewer_32cm.png");
  ASSERT_TRUE(file1->Choose(QStringLiteral("small_16cm.dose")));
  ok->click();
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture5")), 50, 50);
  Save(form, "viewer_32cm_then_16cm.png");
  auto* sagittal = form.findChild<QtSurface*>(QStringLiteral("Picture6"));
  testing::SendPointer(sagittal, 57, 10);
  testing::SendPointer(sagittal, 57, 10, true);
  Save(form, "viewer_16cm_plane.png");
  const QRect profile = form.findChild<QtSurface*>(QStringLiteral("Picture5"))->geometry();
  const std::filesystem::path file = ScreenshotDirectory() / "viewer_profile.png";
  ASSERT_TRUE(form.grab(profile.adjusted(-60, -40, 20, 20))
                  .toImage()
                  .save(QString::fromStdString(file.string())));
}

// Results on grids other than the result file's, put in place as a load would: a 60 cm long
// 32 cm phantom (slices by |z|, the sagittal picture scaled along z), probed and with a plane
// chosen 200 mm from the centre; then a 50 cm wide, 60 cm long phantom in slices along both
// halves, the beam 100 mm off the centre (scaled across and along the axis).
TEST(ViewerScreenshots, LongAndWidePhantoms) {
  testing::ScratchDirectory dir;
  Form2::Options options;
  options.workingDirectory = dir.path();
  options.zoom = 1;
  const auto state = std::make_shared<frontend::ViewerState>();
  Form2 form([] {}, state, options);
  form.OpenFromStart();
  const auto show = [&](const DoseGrid& grid, double diameter, double beamCentreMm) {
    state->grid = testing::PlausibleMap(grid, 5 * diameter, beamCentreMm);
    state->phantomDiameter = diameter;
    state->phantomRadiusMm = 5 * diameter;
    form.Logic().DrawLoadedResult();
  };
  show(DoseGrid(160, 0.1, 60, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ), 32, 0);
  auto* sagittal = form.findChild<QtSurface*>(QStringLiteral("Picture6"));
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture3")), 80, 0);
  Save(form, "viewer_60cm.png");
  testing::SendPointer(sagittal, 133.4, 10);
  testing::SendPointer(sagittal, 133.4, 10, true);
  Save(form, "viewer_60cm_plane.png");

  show(DoseGrid(250, 0.1, 120, 0.5, DoseGrid::Slices::kBothHalves), 50, 100);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture5")), 120, 50);
  Save(form, "viewer_50cm_both_halves.png");
}

// A real run of the wide-beam phantom (polyethylene, 30 cm across, 60 cm long): its grid is not
// the result file's, so the engine writes NAME.h5, which the list shows and "OK" draws.
TEST(ViewerScreenshots, ARunOfTheSixtyCentimetrePhantom) {
  testing::ScratchDirectory dir;
  testing::CopyPhysicsData(dir.path());
  const PhantomPreset& preset = *FindPhantomPreset("wide-beam");
  std::filesystem::copy_file(testing::DataFile("materials/polyethylene.dat"),
                             dir.path() / "polyethylene.dat");
  dir.Write("phantom.json", FormatPhantomConditions(PresetConditions(preset)));
  WriteRunConditions("s120_body.csv", "wide", SetupValues{60, 40, 10, preset.diameter, 2e6},
                     LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv")),
                     dir.path() / "joken.dat");
  const std::string console = testing::RunHalvrun1(dir.path()).output;
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "wide.h5")) << console;
  ASSERT_FALSE(std::filesystem::exists(dir.path() / "wide.dose")) << console;
  testing::WorkingDirectory cwd(dir.path());
  Form2::Options designSize;
  designSize.zoom = 1;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), designSize);
  form.OpenFromStart();
  ASSERT_TRUE(
      form.findChild<QtFileList*>(QStringLiteral("File1"))->Choose(QStringLiteral("wide.h5")));
  form.findChild<QPushButton*>(QStringLiteral("Command14"))->click();
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture3")), 60, 0);
  Save(form, "viewer_60cm_run.png");
}

// A result file that cannot be read, marked in the list with the reason in the header panel.
TEST(ViewerScreenshots, UnreadableFileMarked) {
  testing::ScratchDirectory dir;
  dir.Write("broken.dose", "not a result\r\n");
  dir.Write("synthetic_30cm.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  Form2::Options options;
  options.workingDirectory = dir.path();
  options.zoom = 1;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
  form.OpenFromStart();
  auto* file1 = form.findChild<QtFileList*>(QStringLiteral("File1"));
  ASSERT_TRUE(file1->Choose(QStringLiteral("broken.dose")));
  Save(form, "viewer_unreadable.png");
}

// The viewer on a 1366 x 768 screen with a 32-pixel panel: the window, with a title bar drawn
// above it as a window manager would, centred on a picture of the whole screen.
TEST(ViewerScreenshots, FittedToA1366By768Screen) {
  testing::ScratchDirectory dir;
  const std::string console = testing::RunEngine(dir.path(), "s120_30cm", 200000);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "s120_30cm.dose")) << console;
  Form2::Options options;
  options.workingDirectory = dir.path();
  const QRect available(0, 0, 1366, 768 - 32);
  options.screen = available;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
  form.OpenFromStart();
  ASSERT_TRUE(form.findChild<QtFileList*>(QStringLiteral("File1"))
                  ->Choose(QStringLiteral("s120_30cm.dose")));
  form.findChild<QPushButton*>(QStringLiteral("Command14"))->click();
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture3")), 60, 0);

  QImage screen(1366, 768, QImage::Format_RGB32);
  screen.fill(QColor(58, 64, 74));
  QPainter painter(&screen);
  constexpr int kTitle = 30;
  const QRect window((available.width() - form.width()) / 2,
                     (available.height() - form.height() - kTitle) / 2 + kTitle, form.width(),
                     form.height());
  painter.fillRect(QRect(window.left(), window.top() - kTitle, window.width(), kTitle),
                   QColor(210, 214, 220));
  painter.drawText(QRect(window.left(), window.top() - kTitle, window.width(), kTitle),
                   Qt::AlignCenter, form.windowTitle());
  painter.drawImage(window.topLeft(), form.grab().toImage());
  painter.fillRect(QRect(0, 768 - 32, 1366, 32), QColor(30, 30, 34));  // the panel
  painter.end();
  ASSERT_LE(window.bottom(), available.bottom());
  const std::filesystem::path file = ScreenshotDirectory() / "viewer_1366x768.png";
  ASSERT_TRUE(screen.save(QString::fromStdString(file.string()))) << file;
}

}  // namespace
}  // namespace kelvane::qt
