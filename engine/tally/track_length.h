// The track-length dose estimator: every photon flight scores, in each tally cell it crosses,
// the energy the engine's own interactions would deposit there on average. A flight of length l
// in a cell at energy E with bowtie weight w adds E x w x l x c(E), where
//
//   c(E) = mu(E) x (pPe(E) + (1 - pPeCoh(E)) x f(E))
//
// with mu, pPe and pPeCoh the flight coefficients the transport samples its flights and
// interactions with (FlightCoefficientsAt), and f(E) the mean fraction of its energy that the
// engine's incoherent sampler (Klein-Nishina by Kahn's method with the S(x) / S(45) binding
// rejection) takes from a photon of E keV. A photoabsorption deposits E and an incoherent
// scattering E - E', and a coherent one nothing, so the expectation of a cell's score is the
// analog tally's; but every flight through the cell scores, not only those that end in it.
//
// The secondary electrons of these energies stop within a fraction of a millimetre, which the
// analog tally neglects as well: both deposit where the photon interacts.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/physics/physics_tables.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "formats/constants.h"
#include "formats/grid/dose_grid.h"

namespace kelvane {

// How a run scores its dose: at the interaction points (the default), or along the flights.
enum class DoseEstimator { kAnalog, kTrackLength };

// "analog" or "track-length"; nothing for another text.
std::optional<DoseEstimator> ParseDoseEstimator(std::string_view text);
const char* DoseEstimatorName(DoseEstimator estimator);

// The mean fraction 1 - E'/E of the energy of a photon of E keV that the engine's incoherent
// sampler takes from it, integrated over the polar cosine (Simpson's rule, double precision)
// from the sampler's Klein-Nishina density and its binding acceptance IncoherentAcceptance.
double ComptonMeanLossFraction(const PhysicsTables& tables, double E);

// Where a flight can score, and how the grid's cells lie along it: the tally grid within the
// phantom. The slices are walked along z between slice edges zFirstEdge + m x sliceWidth,
// m = 0..edgeCount; a grid folded by |z| has its slices mirrored on both sides of the central
// plane (edgeCount = 2 x SliceCount()), so that a flight that crosses the plane passes from one
// side's first slice to the other's.
struct FlightGrid {
  int rings = 0;
  double ringWidth = 0.0;
  double inverseRingWidth = 0.0;
  int slices = 0;
  int edgeCount = 0;
  double sliceWidth = 0.0;
  double zFirstEdge = 0.0;
  bool folded = true;
  // The region scored: r^2 < radiusSquared and zLow <= z <= zHigh.
  double radiusSquared = 0.0;
  double zLow = 0.0;
  double zHigh = 0.0;

  // The slice (1..slices) of the interval between edges m and m + 1.
  int SliceOf(int m) const {
    if (!folded) return m + 1;
    return m < slices ? slices - m : m - slices + 1;
  }
};

// The grid `grid` within a phantom of radius `phantomRadius` and half length `halfLength` (cm).
FlightGrid MakeFlightGrid(const DoseGrid& grid, double phantomRadius, double halfLength);

// Walks the flight from (x, y, z) along the unit direction (dx, dy, dz) over [0, s] through the
// cells of `g`, calling visit(slice, ring, length) for each stretch of positive length inside a
// cell, in the order the flight crosses them; the lengths add up to the flight's length inside
// the scored region.
//
// The walk is incremental: the flight is clipped to the region once, its first cell found once,
// then it steps from boundary to boundary. Slice crossings are linear in z. The squared radius
// is the quadratic a t^2 + 2 b t + r0^2 of the flight's parameter: while the flight approaches
// the axis (t below -b / a) it leaves a ring inwards where the quadratic reaches the inner edge's
// square, which it does exactly when its discriminant is positive (a comparison of squares);
// otherwise, and from then on, outwards. A ring crossing takes one square root, for its point;
// a slice crossing none. Nothing is allocated.
template <class Visit>
inline void WalkFlight(const FlightGrid& g, double x, double y, double z, double dx, double dy,
                       double dz, double s, Visit&& visit) {
  if (!(s > 0.0)) return;
  double tIn = 0.0;
  double tOut = s;
  // The slab of the region.
  double inverseDz = 0.0;
  if (dz != 0.0) {
    inverseDz = 1.0 / dz;
    const double t1 = (g.zLow - z) * inverseDz;
    const double t2 = (g.zHigh - z) * inverseDz;
    tIn = std::max(tIn, std::min(t1, t2));
    tOut = std::min(tOut, std::max(t1, t2));
  } else if (!(z >= g.zLow && z <= g.zHigh)) {
    return;
  }
  // The cylinder of the region; the roots in the form that cancels no digits.
  const double a = dx * dx + dy * dy;
  const double b = x * dx + y * dy;
  const double c = x * x + y * y;
  if (a > 0.0) {
    const double discriminant = b * b - a * (c - g.radiusSquared);
    if (!(discriminant > 0.0)) return;
    const double root = std::sqrt(discriminant);
    const double q = b >= 0.0 ? -(b + root) : root - b;
    const double t1 = q / a;
    const double t2 = (c - g.radiusSquared) / q;
    tIn = std::max(tIn, std::min(t1, t2));
    tOut = std::min(tOut, std::max(t1, t2));
  } else if (!(c < g.radiusSquared)) {
    return;
  }
  if (!(tOut > tIn)) return;

  // The first cell, from the point where the flight enters the region.
  const double zIn = z + dz * tIn;
  const double rIn = std::sqrt(std::max(c + tIn * (2.0 * b + a * tIn), 0.0));
  int ring = std::clamp(static_cast<int>(rIn * g.inverseRingWidth), 0, g.rings - 1);
  const double slicePosition = (zIn - g.zFirstEdge) / g.sliceWidth;
  int m = std::clamp(static_cast<int>(slicePosition), 0, g.edgeCount - 1);

  // The next slice edge and the parameter where the flight meets it.
  const int step = dz > 0.0 ? 1 : -1;
  int edge = dz > 0.0 ? m + 1 : m;
  const auto edgeParameter = [&](int e) {
    return dz != 0.0 ? (g.zFirstEdge + e * g.sliceWidth - z) * inverseDz : HUGE_VAL;
  };
  double tz = edgeParameter(edge);

  // The parameter where the flight leaves ring `ring` (0-based), and the ring it enters. The
  // roots are taken as (-b -+ root) / a, by the reciprocal of a: where they cancel digits, they
  // lose them relative to |b| / a, a length of the flight's order, so the crossing is still
  // placed to within a few units of its last digit in cm.
  const double inverseA = a > 0.0 ? 1.0 / a : 0.0;
  const double base = b * b - a * c;  // the discriminant is base + a x edge^2
  bool outwards = !(a > 0.0) || !(tIn * a < -b);
  int nextRing = ring;
  const auto ringExit = [&]() {
    if (!(a > 0.0)) return HUGE_VAL;
    if (!outwards) {
      const double inner = ring * g.ringWidth;
      const double discriminant = base + a * (inner * inner);
      if (ring > 0 && discriminant > 0.0) {
        nextRing = ring - 1;
        return (-b - std::sqrt(discriminant)) * inverseA;
      }
      outwards = true;
    }
    nextRing = ring + 1;
    const double outer = (ring + 1) * g.ringWidth;
    return (std::sqrt(std::max(base + a * (outer * outer), 0.0)) - b) * inverseA;
  };
  double tr = ringExit();

  double t = tIn;
  for (;;) {
    const double tEnd = std::min(tOut, std::min(tz, tr));
    if (tEnd > t) {
      visit(g.SliceOf(m), ring + 1, tEnd - t);
      t = tEnd;
    }
    if (!(tEnd < tOut)) return;
    if (tz <= tr) {
      m += step;
      if (m < 0 || m >= g.edgeCount) return;
      edge += step;
      tz = edgeParameter(edge);
    } else {
      ring = nextRing;
      if (ring < 0 || ring >= g.rings) return;
      tr = ringExit();
    }
  }
}

// What a run with the track-length estimator scores with: where (the grid within the phantom)
// and the mean incoherent loss fraction f by energy bin (exact at a bin's energy, between bins
// linear), with a factor on the coefficient (1 for a run; the checks that the estimator's
// agreement with the analog one would see a biased coefficient give another).
struct TrackLengthSetup {
  FlightGrid grid;
  std::array<float, kEnergyBins + 2> lossFraction{};  // by bin 0..300, 301 a copy of 300
  float coefficientFactor = 1.0f;
};

TrackLengthSetup MakeTrackLengthSetup(const PhysicsTables& tables, const DoseGrid& grid,
                                      double phantomRadius, double halfLength,
                                      double coefficientFactor = 1.0);

// c(E) in 1/cm (see the top of this file), from the flight coefficients at E.
inline float TrackLengthCoefficient(const TrackLengthSetup& setup, const FlightCoefficients& flight,
                                    float E) {
  const float position = std::clamp(2.0f * E, 0.0f, static_cast<float>(kEnergyBins));
  const auto bin = static_cast<std::size_t>(position);
  const float fraction = position - static_cast<float>(bin);
  const float loss =
      setup.lossFraction[bin] + (setup.lossFraction[bin + 1] - setup.lossFraction[bin]) * fraction;
  return (flight.pPe + (1.0f - flight.pPeCoh) * loss) / flight.inverseMu * setup.coefficientFactor;
}

// Scores one flight of `photon` (at the flight's start, with its direction and the flight
// coefficients of its energy) of length s cm into the tally's cells, primary or scattered by the
// photon's component.
inline void ScoreTrackLengthFlight(DoseTally& tally, const TrackLengthSetup& setup,
                                   const Photon& photon, const FlightCoefficients& flight,
                                   float s) {
  const float perLength =
      photon.energy * photon.weight * TrackLengthCoefficient(setup, flight, photon.energy);
  const double dx = static_cast<double>(photon.cosPhi) * photon.sinTheta;
  const double dy = photon.cosTheta;
  const double dz = static_cast<double>(photon.sinPhi) * photon.sinTheta;
  const std::int32_t component = photon.component;
  WalkFlight(setup.grid, photon.x, photon.y, photon.z, dx, dy, dz, s,
             [&](int slice, int ring, double length) {
               ScoreCell(tally, component, slice, ring, static_cast<float>(perLength * length));
             });
}

}  // namespace kelvane
