// Shared by the viewer's window tests and its screenshots (their QApplication is made by the
// widget tests' main() in tests/support): a result file of plausible doses, a short engine run,
// the working directory moved for one test, and pointer events sent to a drawing surface at a
// point in its user units.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPointF>
#include <QString>
#include <cmath>
#include <filesystem>
#include <string>

#include "formats/result/result_file.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "frontend/qt/qt_surface.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/viewer_test_support.h"

namespace kelvane::testing {

// Doses of a 10 cm wide cone-beam scan of a 30 cm phantom: the primary dose falls off from the
// surface inwards and is confined to the beam along the axis; the scattered dose is broad and
// spreads beyond the beam.
inline LoadedDoseGrid PlausibleGrid(double radiusMm = 150) {
  LoadedDoseGrid grid;
  for (int s = 1; s <= kTallySlices; ++s) {
    const double z = 5.0 * s - 2.5;  // mm from the central plane
    const double inBeam = 1.0 / (1.0 + std::exp((z - 50.0) / 3.0));
    for (int r = 1; r <= kTallyRings; ++r) {
      if (r > radiusMm) continue;
      const double depth = (radiusMm - (r - 0.5)) / 10.0;  // cm below the surface
      const double primary = 0.62 * std::exp(-0.16 * depth) * inBeam;
      const double scattered =
          (0.22 + 0.08 * (r / radiusMm)) * std::exp(-std::max(0.0, z - 50.0) / 40.0);
      grid.At(1, s, r) = primary;
      grid.At(2, s, r) = scattered;
      grid.At(0, s, r) = primary + scattered;
    }
  }
  return grid;
}

// The same scan on any grid, the beam's centre `beamCentreMm` along z from the central plane
// (for a grid along both halves; a folded grid has it on the central plane).
inline DoseMap PlausibleMap(const DoseGrid& grid, double radiusMm, double beamCentreMm = 0) {
  DoseMap map(grid);
  for (int s = 1; s <= grid.SliceCount(); ++s) {
    const double centre = 5.0 * (grid.SliceEdge(s - 1) + grid.SliceEdge(s));  // mm
    const double z = std::fabs(centre - beamCentreMm);
    const double inBeam = 1.0 / (1.0 + std::exp((z - 50.0) / 3.0));
    for (int r = 1; r <= grid.Rings(); ++r) {
      const double outer = 10 * grid.RingEdge(r);
      if (outer > radiusMm + 1e-9) continue;
      const double depth = (radiusMm - (outer - 5 * grid.RingWidth())) / 10.0;  // cm
      const double primary = 0.62 * std::exp(-0.16 * depth) * inBeam;
      const double scattered =
          (0.22 + 0.08 * (outer / radiusMm)) * std::exp(-std::max(0.0, z - 50.0) / 40.0);
      map.At(1, s, r) = primary;
      map.At(2, s, r) = scattered;
      map.At(0, s, r) = primary + scattered;
    }
  }
  return map;
}

// A short engine run in `dir`, as the front end starts one: the set-up screen's writer makes
// joken.dat from a sample spectrum, the physics data files lie beside it, and Halvrun1 gets its
// two Enter presses. Returns the engine's console output; the result is `<resultName>.dose`.
inline std::string RunEngine(const std::filesystem::path& dir, const std::string& resultName,
                             double histories, double diameter = 30) {
  CopyPhysicsData(dir);
  const SpectrumSet spectrum = LoadSpectrumSet(DataFile("spectra/s120_body.csv"));
  WriteRunConditions("s120_body.csv", resultName, SetupValues{60, 40, 10, diameter, histories},
                     spectrum, dir / "joken.dat");
  return RunHalvrun1(dir).output;
}

// Makes `path` the working directory for the lifetime of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path) : previous_(QDir::currentPath()) {
    QDir::setCurrent(QString::fromStdString(path.string()));
  }
  ~WorkingDirectory() { QDir::setCurrent(previous_); }

 private:
  QString previous_;
};

// A pointer move (or a left-button press) at user point (x, y) of the surface.
inline void SendPointer(qt::QtSurface* surface, double x, double y, bool press = false) {
  const QPointF inner = surface->ToPixel(x, y);
  const QPointF local = inner + QPointF(surface->contentsRect().topLeft());
  const QPointF global = surface->mapToGlobal(local);
  QMouseEvent event(press ? QEvent::MouseButtonPress : QEvent::MouseMove, local, global,
                    press ? Qt::LeftButton : Qt::NoButton, press ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(surface, &event);
}

}  // namespace kelvane::testing
