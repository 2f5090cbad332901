// Beam geometry of a run and the start of every photon history: direction in the beam, entry
// point on the phantom, bowtie weight and the free-in-air kerma reference.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/source/photon.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

// What the source derives from one value of its first number, the fan number u1, for the ray
// through the centre-plane point (xc, 0, zc): everything that does not depend on zc.
// The entry point's x is not kept: FanRayEntryX gives it from xc and y0 by the very operations
// that found it, so that the table takes three floats an entry instead of four.
struct FanRay {
  float xc = 0.0f;          // F x tan(u1 x fanHalfAngle)
  float y0 = 0.0f;          // entry point on the curved surface, y
  float pathExcess = 0.0f;  // bowtie path at xc minus the path of the central ray, cm
};

// The entry point's x of a fan ray with xc > 0, for the focus distance F: (y0 + F) / k with
// k = F / xc, the ray's slope, as the entry point is found.
inline float FanRayEntryX(const FanRay& ray, float F) {
  const float k = F / ray.xc;
  return (ray.y0 + F) / k;
}

class BeamGeometry {
 public:
  float phantomRadius = 0.0f;
  float tangentHalfWidth = 0.0f;
  float halfWidthRotation = 0.0f;
  float halfWidthAxial = 0.0f;
  float fanHalfAngle = 0.0f;
  float coneHalfAngle = 0.0f;
  float axialHalfLength = 20.0f;
  float tableOffset = 0.0f;   // cm, the beam's central plane along the axis (the table position)
  float inverseFocus = 0.0f;  // 1 / focusToCentre, for the source
  std::int32_t lastBin = 0;   // highest bin with a positive raw spectrum value, plus 1

  // The source's two numbers can take only 16384 values each, one per entry of the random
  // stream's table (NextEntry). DeriveBeamGeometry evaluates the fan ray and the cone offset
  // zc = F x tan(u2 x coneHalfAngle) once for every entry, and a history looks them up.
  std::vector<FanRay> fanRays;     // by the entry of u1
  std::vector<float> coneOffsets;  // zc by the entry of u2

 private:
  // Made only by DeriveBeamGeometry (and copied), so that the source always has its tables.
  BeamGeometry() = default;
  friend BeamGeometry DeriveBeamGeometry(RunConditions& conditions);
};

// Normalises conditions.spectrum to unit sum, appends bowtie row N+2, and derives the geometry
// with its per-entry tables. Throws InputError naming joken.dat and the line, before any history
// runs, for conditions that CheckRunConditions refuses; the conditions are then left as they
// were read.
BeamGeometry DeriveBeamGeometry(RunConditions& conditions);

// The same for a run on `tables`, which also refuses, naming the bowtie row at fault, a profile
// whose paths within 0.5 cm of the central ray leave a ray through the reference square at the
// rotation centre no weight in any bin that runs: exp(-mu x path excess) would be 0 in single
// precision, and the air-kerma reference could come out 0 or from a few rays alone.
BeamGeometry DeriveBeamGeometry(RunConditions& conditions, const PhysicsTables& tables);

// trunc(normalised spectrum(bin) x historyCount), the product formed in double precision;
// 0 for bins beyond 300.
std::int32_t BinPhotonCount(const RunConditions& conditions, std::int32_t bin);

// The bins of a run in their order, from kFirstRunBin up to geometry.lastBin: calls
// bin(bin, count) with each bin's BinPhotonCount (0 or less for a bin that runs no history) and
// returns the number of histories of all bins.
template <class Bin>
std::int64_t ForEachBin(const RunConditions& conditions, const BeamGeometry& geometry, Bin&& bin) {
  std::int64_t histories = 0;
  for (std::int32_t b = kFirstRunBin; b <= geometry.lastBin; ++b) {
    const std::int32_t count = BinPhotonCount(conditions, b);
    bin(b, count);
    if (count > 0) histories += count;
  }
  return histories;
}

// The order of a run's histories: the energy bins from kFirstRunBin up to geometry.lastBin, in
// increasing order, each with BinPhotonCount histories. Calls beginBin(bin) at the start of
// every bin (a bin that runs no history included) and history(bin) once per history, and
// returns the number of histories run. Every run of the engine, its benchmarks and its
// statistical tools goes through this one loop.
template <class BeginBin, class History>
std::int64_t ForEachHistory(const RunConditions& conditions, const BeamGeometry& geometry,
                            BeginBin&& beginBin, History&& history) {
  return ForEachBin(conditions, geometry, [&](std::int32_t bin, std::int32_t count) {
    beginBin(bin);
    // Counted from 0 with a strict bound, so that a count of 2^31 - 1 cannot overflow the
    // counter.
    for (std::int32_t h = 0; h < count; ++h) history(bin);
  });
}

// T(xc) - T(1): the bowtie path at xc, interpolated linearly in the profile, minus the path of
// the central ray. The bowtie weight of a history is exp(-(T(xc) - T(1)) x filterAttenuation(bin)).
float BowtiePathExcess(const RunConditions& conditions, float xc);

// The photon on the ray from the focus (0, -F, 0) through the centre-plane point (xc, 0, zc),
// xc > 0: its entry point on the phantom's curved surface (the nearer crossing) and its
// direction. Energy, weight and component keep their defaults.
Photon RayEntry(const BeamGeometry& geometry, float focusToCentre, float xc, float zc);

// Starts one history of `bin`: draws the ray, finds its entry point, weights it, and adds its
// share to airKermaReference (a double-precision sum, for the reason the tally's cells are).
Photon SampleSourcePhoton(std::int32_t bin, HistoryStream& stream, const BeamGeometry& geometry,
                          const RunConditions& conditions, const PhysicsTables& tables,
                          double& airKermaReference);

}  // namespace kelvane
