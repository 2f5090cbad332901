// The 100 mm pencil chamber: air kerma scored along the photons' flights (a track-length
// estimator) in two chamber volumes of the phantom, and the same chamber's reading free in air,
// computed from the source.
//
// A flight of length l at energy E with bowtie weight w inside a volume adds E x l x c(E) x w,
// with c the air's energy-transfer coefficient of AirMUtr.dat (mu_en/rho of air times the
// phantom's density, as the air-kerma reference uses it): summed over flights and divided by the
// volume it is the mean air kerma there, in the units of the reference. Every flight counts,
// from where the photon entered or last interacted to its next interaction point; a flight that
// leaves the phantom counts to where it leaves, which for volumes inside the convex phantom is
// the whole flight's overlap with them.
//
// The volumes, 10 cm long and centred on the central plane (|z| <= 5 cm), 0.7 cm across: the
// centre chamber, r <= 0.35 cm about the axis; and the periphery, the annulus of radii
// R - 1 cm -+ 0.35 cm, which with the fixed source and the rotation-averaged tally stands for the
// mean of the four peripheral holes 1 cm under the surface.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "formats/constants.h"
#include "formats/result/chamber_file.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

inline constexpr double kChamberLength = 10.0;   // cm
inline constexpr double kChamberDiameter = 0.7;  // cm
inline constexpr double kChamberDepth = 1.0;     // cm under the surface, of the periphery
inline constexpr int kChamberVolumes = 2;        // 0 the centre, 1 the periphery

// A chamber volume about the phantom's axis: innerSquared <= x^2 + y^2 <= outerSquared and
// |z| <= halfLength (cm, cm^2).
struct ChamberVolume {
  double innerSquared = 0.0;
  double outerSquared = 0.0;
  double halfLength = 0.0;
};

// The length (cm) of the flight from (x, y, z) along the unit direction (dx, dy, dz) over
// [0, s] that lies inside `volume`: the flight's parameter interval inside the slab, cut by the
// interval where the squared radius, a quadratic in the parameter, lies at most outerSquared,
// less where it lies below innerSquared. A flight that misses is rejected on its squares, before
// any square root or division.
double PathInVolume(const ChamberVolume& volume, double x, double y, double z, double dx, double dy,
                    double dz, double s);

// The two volumes in a phantom of radius `phantomRadius` (cm) and their volumes in cm^3. Throws
// RunError for a phantom whose periphery would reach the centre chamber (a diameter below
// 2 x (1 + 0.35 + 0.35) cm).
struct ChamberVolumes {
  std::array<ChamberVolume, kChamberVolumes> volumes{};
  std::array<double, kChamberVolumes> cm3{};
};
ChamberVolumes ChamberVolumesOf(double phantomRadius);

// What a run with the chamber scores with: the two volumes, their volumes in cm^3 and the
// coefficient by energy bin with its logarithms, interpolated log-log between bins (exact at a
// bin's energy, which every primary photon has).
struct ChamberSetup {
  std::array<ChamberVolume, kChamberVolumes> volumes{};
  std::array<double, kChamberVolumes> volumeCm3{};
  double phantomRadius = 0.0;
  std::array<float, kEnergyBins + 1> coefficient{};  // by bin 1..300
  std::array<double, kEnergyBins + 1> logCoefficient{};
  std::array<double, kEnergyBins + 1> logEnergy{};
};

// The chambers in a phantom of radius `phantomRadius` and half length `axialHalfLength` (cm),
// scoring with `coefficient` (by bin; the air's energy transfer of AirMUtr.dat for a run).
// Throws RunError for a phantom the chambers do not fit in: too narrow (ChamberVolumesOf) or
// shorter than 10 cm.
ChamberSetup MakeChamberSetup(float phantomRadius, float axialHalfLength,
                              const std::array<float, kEnergyBins + 1>& coefficient);

// The coefficient at E keV (5 to 150 keV): the bin's value at a bin's energy, between bins
// log-log (linear where a value is not positive).
double ChamberCoefficient(const ChamberSetup& setup, float E);

// The sums a chunk (or a run) keeps, and the running history's deposits. For each volume v and
// with p and s a history's primary and scattered score there and k its share of the air-kerma
// reference: sums of p, s, p^2, s^2, (p + s)^2, p k and s k; then the sum over histories of the
// centre's total times the periphery's; then the free-in-air reading's expectation over the
// histories run (FreeInAirShares, added per chunk).
struct ChamberTally {
  enum Sum : std::size_t {
    kPrimary,
    kScattered,
    kPrimary2,
    kScattered2,
    kTotal2,
    kPrimaryReference,
    kScatteredReference
  };
  static constexpr std::size_t kPerVolume = 7;
  static constexpr std::size_t kCross = kChamberVolumes * kPerVolume;
  static constexpr std::size_t kFreeInAir = kCross + 1;
  static constexpr std::size_t kValues = kFreeInAir + 1;

  std::array<double, kValues> sums{};
  std::int64_t histories = 0;

  // The running history: its share of the reference and its scores by volume and component.
  double reference = 0.0;
  double pending[kChamberVolumes][2] = {};
  // The coefficient of the last energy looked up.
  float lastEnergy = -1.0f;
  double lastCoefficient = 0.0;

  double Value(std::size_t volume, Sum which) const { return sums[volume * kPerVolume + which]; }
};

inline void BeginChamberHistory(ChamberTally& tally, double referenceShare) {
  tally.reference = referenceShare;
}
void EndChamberHistory(ChamberTally& tally);

// Scores one flight of `photon` (at the flight's start, with its direction) of length s cm:
// E x l x coefficient x weight in each volume it crosses, primary or scattered by the photon's
// component.
inline void ScoreChamberFlight(ChamberTally& tally, const ChamberSetup& setup, const Photon& photon,
                               float s) {
  const double dx = static_cast<double>(photon.cosPhi) * photon.sinTheta;
  const double dy = photon.cosTheta;
  const double dz = static_cast<double>(photon.sinPhi) * photon.sinTheta;
  for (int v = 0; v < kChamberVolumes; ++v) {
    const double l = PathInVolume(setup.volumes[static_cast<std::size_t>(v)], photon.x, photon.y,
                                  photon.z, dx, dy, dz, s);
    if (!(l > 0.0)) continue;
    if (photon.energy != tally.lastEnergy) {
      tally.lastEnergy = photon.energy;
      tally.lastCoefficient = ChamberCoefficient(setup, photon.energy);
    }
    tally.pending[v][photon.component - 1] +=
        static_cast<double>(photon.energy) * l * tally.lastCoefficient * photon.weight;
  }
}

// The expected score, per history of each bin (indexed by bin, 0 beyond the run's), of the
// centre chamber free in air: the phantom taken away, every ray of the source's tables (the
// fan entries that are not drawn again, each cone entry equally often, as the source draws them)
// crossing the centre volume in a straight line, weighted by the bowtie as the source weights
// it, with AirMUtr.dat's coefficient at the bin's energy.
// The rays are found again in closed form, from the focus distance of `conditions`, independently
// of PathInVolume.
std::vector<double> FreeInAirShares(const ChamberSetup& setup, const BeamGeometry& geometry,
                                    const RunConditions& conditions, const PhysicsTables& tables);

// The readings of a run's chamber sums `sums` (in double precision, with their history count)
// in a phantom of radius `phantomRadius`, normalised to `reference` (the computed reference, or
// the counted sum `countedReference`, whose history-by-history sum of squares is `reference2`),
// with the axial beam width `beamWidth` (cm) recorded for CTDI100. The record's version and dose
// hash are left empty.
ChamberRecord ChamberReadings(const ChamberTally& sums, double phantomRadius, double reference,
                              double countedReference, double reference2, bool referenceCounted,
                              double beamWidth);

}  // namespace kelvane
