/*
 * Prepares what the inline flight scorer reads: the scored region, and a table of mean incoherent
 * loss fractions by energy. MakeTrackLengthSetup gets the first from MakeFlightGrid and fills the
 * second by calling ComptonMeanLossFraction once per energy bin; WalkFlight and
 * TrackLengthCoefficient then use them for each flight. The conversions between an estimator and
 * its text also live here.
 */
#include "engine/tally/track_length.h"

#include "engine/transport/scattering.h"

namespace kelvane {

std::optional<DoseEstimator> ParseDoseEstimator(std::string_view text) {
  if (text == "analog") return DoseEstimator::kAnalog;
  if (text == "track-length") return DoseEstimator::kTrackLength;
  return std::nullopt;
}

const char* DoseEstimatorName(DoseEstimator estimator) {
  return estimator == DoseEstimator::kTrackLength ? "track-length" : "analog";
}

double ComptonMeanLossFraction(const PhysicsTables& tables, double E) {
  // The integrand has the kinks of the S(x) table's rows: Simpson's rule on a fine grid of the
  // cosine takes them to a few millionths.
  constexpr int kSteps = 4000;
  const double alpha = E / static_cast<double>(kElectronRestEnergy);
  const auto momentumScale = static_cast<float>(E / static_cast<double>(kPlanckTimesLight));
  double weights = 0.0;
  double lost = 0.0;
  for (int i = 0; i <= kSteps; ++i) {
    const double cosine = -1.0 + 2.0 * i / kSteps;
    const double eta = 1.0 + alpha * (1.0 - cosine);  // E / E'
    // Klein-Nishina per unit cosine: (E'/E)^2 (E'/E + E/E' - sin^2).
    const double kleinNishina = (1.0 / (eta * eta)) * (1.0 / eta + eta - (1.0 - cosine * cosine));
    const float x = MomentumTransferFromCosine(static_cast<float>(cosine), momentumScale);
    const double acceptance =
        x < kIncoherentFunctionLimit
            ? std::clamp(static_cast<double>(IncoherentAcceptance(tables, x)), 0.0, 1.0)
            : 1.0;
    // Simpson weights run 1, 4, 2, 4, ..., 4, 1, which needs an even kSteps.
    const double simpson = (i == 0 || i == kSteps) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    const double density = simpson * kleinNishina * acceptance;
    // The step width and constant prefactors are left out because they cancel in lost / weights.
    weights += density;
    lost += density * (1.0 - 1.0 / eta);
  }
  return weights > 0.0 ? lost / weights : 0.0;
}

FlightGrid MakeFlightGrid(const DoseGrid& grid, double phantomRadius, double halfLength) {
  FlightGrid g;
  g.rings = grid.Rings();
  g.ringWidth = grid.RingWidth();
  g.inverseRingWidth = grid.InverseRingWidth();
  g.slices = grid.SliceCount();
  g.sliceWidth = grid.SliceWidth();
  g.folded = grid.Folded();
  g.edgeCount = g.folded ? 2 * g.slices : g.slices;
  // Folded, 10 slices of 0.5 cm from the central plane give 20 intervals from -5 to 5 cm.
  g.zFirstEdge = g.folded ? -grid.SliceEdge(g.slices) : grid.SliceEdge(0);
  const double radius = std::min(grid.Radius(), phantomRadius);
  g.radiusSquared = radius * radius;
  g.zLow = std::max(g.zFirstEdge, -halfLength);
  g.zHigh = std::min(g.zFirstEdge + g.edgeCount * g.sliceWidth, halfLength);
  return g;
}

TrackLengthSetup MakeTrackLengthSetup(const PhysicsTables& tables, const DoseGrid& grid,
                                      double phantomRadius, double halfLength,
                                      double coefficientFactor) {
  TrackLengthSetup setup;
  setup.grid = MakeFlightGrid(grid, phantomRadius, halfLength);
  // Bins are 0.5 keV apart, matching the 2 x E lookup in TrackLengthCoefficient; entry 0 keeps its
  // initial zero.
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    setup.lossFraction[static_cast<std::size_t>(bin)] =
        static_cast<float>(ComptonMeanLossFraction(tables, bin * 0.5));
  }
  // At the top energy the interpolation still reads bin + 1; the copy keeps that read inside the
  // array and the slope zero.
  setup.lossFraction[kEnergyBins + 1] = setup.lossFraction[kEnergyBins];
  setup.coefficientFactor = static_cast<float>(coefficientFactor);
  return setup;
}

}  // namespace kelvane
