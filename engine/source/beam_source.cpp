#include "engine/source/beam_source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"

namespace kelvane {

namespace {

// Largest count a bin may run: the history counter is a signed 32-bit integer.
constexpr double kCountLimit = 2147483648.0;  // 2^31

// The product of the two single-precision values, formed in double precision.
double BinPhotonProduct(float normalised, float historyCount) {
  return static_cast<double>(normalised) * static_cast<double>(historyCount);
}

// The entry point in the X-Y plane, which depends on xc alone.
struct PlaneEntry {
  float x0;
  float y0;
};

PlaneEntry EntryInPlane(float R, float F, float xc) {
  // Entry point: the nearer crossing of the ray X = (Y + F) / k with the circle of radius R.
  const float k = F / xc;
  const float kk1 = k * k + 1.0f;
  const float Rk = R * k;
  // Delta is positive for every ray inside the tangent fan; the clamp only keeps a rounding
  // error at the very tangent from turning the entry point into NaN.
  const float delta = std::max(F * F - (F * F - Rk * Rk) * kk1, 0.0f);
  const float y0 = (-F - std::sqrt(delta)) / kk1;
  return PlaneEntry{(y0 + F) / k, y0};
}

// The photon on the ray through (xc, 0, zc) that enters at (x0, y0) in the X-Y plane, given F
// and 1 / F. The direction's four numbers are xc, zc, rho = sqrt(xc^2 + zc^2) and F over rho
// and over the ray's length sqrt(F^2 + rho^2), taken by two reciprocals.
Photon RayPhoton(float F, float inverseF, float xc, float zc, PlaneEntry entry) {
  const float rhoSquared = xc * xc + zc * zc;
  const float rho = std::sqrt(rhoSquared);
  const float inverseLength = 1.0f / std::sqrt(F * F + rhoSquared);
  const float inverseRho = 1.0f / rho;

  Photon photon;
  photon.x = entry.x0;
  photon.y = entry.y0;
  photon.z = zc * ((entry.y0 + F) * inverseF);
  photon.cosTheta = F * inverseLength;
  photon.sinTheta = rho * inverseLength;
  photon.cosPhi = xc * inverseRho;
  photon.sinPhi = zc * inverseRho;
  return photon;
}

float FanOffset(float F, float fanHalfAngle, float u1) {
  return F * std::tan(u1 * fanHalfAngle);
}
float ConeOffset(float F, float coneHalfAngle, float u2) {
  return F * std::tan(u2 * coneHalfAngle);
}

// Fills the per-entry tables of the source (see BeamGeometry) for accepted conditions.
void TabulateSourceNumbers(BeamGeometry& geometry, const RunConditions& conditions) {
  const float F = conditions.focusToCentre;
  geometry.fanRays.assign(static_cast<std::size_t>(kRandomModulus), FanRay{});
  geometry.coneOffsets.assign(static_cast<std::size_t>(kRandomModulus), 0.0f);
  for (std::int32_t entry = 0; entry < kRandomModulus; ++entry) {
    const float u = UniformFromEntry(entry);
    FanRay& ray = geometry.fanRays[static_cast<std::size_t>(entry)];
    ray.xc = FanOffset(F, geometry.fanHalfAngle, u);
    // xc = 0 (entry 0) is drawn again by the source and never used.
    if (ray.xc > 0.0f) {
      ray.y0 = EntryInPlane(geometry.phantomRadius, F, ray.xc).y0;
      ray.pathExcess = BowtiePathExcess(conditions, ray.xc);
    }
    geometry.coneOffsets[static_cast<std::size_t>(entry)] =
        ConeOffset(F, geometry.coneHalfAngle, u);
  }
}

}  // namespace

BeamGeometry DeriveBeamGeometry(RunConditions& conditions) {
  // Conditions that cannot give a result are refused here, before any history, with the line
  // of joken.dat at fault.
  CheckRunConditions(conditions);

  // Last bin: the highest bin with a positive raw value, plus one.
  std::int32_t highest = kEnergyBins;
  while (highest >= 1 && !(conditions.spectrum[static_cast<std::size_t>(highest)] > 0.0f))
    --highest;

  // Normalisation: the sum in bin order, then each value divided by it.
  float sum = 0.0f;
  for (int bin = 1; bin <= kEnergyBins; ++bin)
    sum += conditions.spectrum[static_cast<std::size_t>(bin)];
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    float& value = conditions.spectrum[static_cast<std::size_t>(bin)];
    value = value / sum;
  }

  const float F = conditions.focusToCentre;
  BeamGeometry geometry;
  geometry.phantomRadius = conditions.phantomDiameter * 0.5f;
  const float R = geometry.phantomRadius;
  geometry.tangentHalfWidth = F / std::sqrt(F * F / (R * R) - 1.0f);
  geometry.halfWidthRotation = conditions.beamWidthRotation * 0.5f;
  if (geometry.tangentHalfWidth < geometry.halfWidthRotation) {
    geometry.halfWidthRotation = geometry.tangentHalfWidth;
  }
  geometry.halfWidthAxial = conditions.beamWidthAxial * 0.5f;
  geometry.fanHalfAngle = std::atan(geometry.halfWidthRotation / F);
  geometry.coneHalfAngle = std::atan(geometry.halfWidthAxial / F);
  geometry.axialHalfLength = 20.0f;
  geometry.inverseFocus = 1.0f / F;
  geometry.lastBin = highest + 1;

  auto& profile = conditions.bowtieProfile;
  const std::int32_t N = conditions.bowtieLastIndex;
  const BowtieRow lastListed = profile[static_cast<std::size_t>(N + 1)];
  profile[static_cast<std::size_t>(N + 2)] =
      BowtieRow{lastListed.offAxisPosition + 5.0f, lastListed.filterPath};
  TabulateSourceNumbers(geometry, conditions);
  return geometry;
}

BeamGeometry DeriveBeamGeometry(RunConditions& conditions, const PhysicsTables& tables) {
  RunConditions derived = conditions;
  BeamGeometry geometry = DeriveBeamGeometry(derived);

  // The air-kerma reference adds airEnergyTransfer x E x weight for the rays through the
  // reference square (0 < xc <= 0.5 cm), weighted by exp(-mu x path excess) as
  // SampleSourcePhoton weights them. Every such ray must keep some weight in some bin that runs,
  // so that the reference cannot come out 0, or from a few rays alone, for want of weight.
  float excess = 0.0f;
  float xc = 0.0f;
  for (const FanRay& ray : geometry.fanRays) {
    if (ray.xc > 0.0f && ray.xc <= 0.5f && ray.pathExcess > excess) {
      excess = ray.pathExcess;
      xc = ray.xc;
    }
  }
  float mu = std::numeric_limits<float>::infinity();  // the least attenuation of the bins that run
  for (std::int32_t bin = kFirstRunBin; bin <= geometry.lastBin; ++bin) {
    if (BinPhotonCount(derived, bin) <= 0) continue;
    const auto b = static_cast<std::size_t>(bin);
    const float weight = std::exp(-excess * tables.filterAttenuation[b]);
    if (tables.airEnergyTransfer[b] * (static_cast<float>(bin) * 0.5f) * weight > 0.0f) {
      conditions = derived;
      return geometry;
    }
    mu = std::min(mu, tables.filterAttenuation[b]);
  }
  // The bowtie row at fault: of the two that bound the ray's interval (as BowtiePathExcess
  // searches), the one with the longer path.
  const auto& profile = conditions.bowtieProfile;
  const std::int32_t last = conditions.bowtieLastIndex + 1;
  std::int32_t row = 2;
  while (row < last && !(profile[static_cast<std::size_t>(row)].offAxisPosition >= xc)) ++row;
  if (row > 2 && profile[static_cast<std::size_t>(row - 1)].filterPath >=
                     profile[static_cast<std::size_t>(row)].filterPath)
    --row;
  row = std::min(row, last);
  // exp(-x) stays above 0 in single precision up to x of about 103 (its smallest subnormal is
  // exp(-103.3)).
  throw InputError(
      "joken.dat", BowtieRowLine(row),
      "expected filter paths within 0.5 cm of the central ray of at most about " +
          CGeneral(static_cast<double>(103.0f / mu), 4) +
          " cm more than the central path, so that every ray through the reference square at the "
          "rotation centre keeps some weight exp(-mu x path excess) in a bin that runs (mu " +
          CGeneral(static_cast<double>(mu)) + " /cm or more in Mus.dat), found " +
          CGeneral(static_cast<double>(excess)) + " cm more at " +
          CGeneral(static_cast<double>(xc), 3) + " cm");
}

std::int32_t BinPhotonCount(const RunConditions& conditions, std::int32_t bin) {
  if (bin < 1 || bin > kEnergyBins) return 0;
  const double count =
      BinPhotonProduct(conditions.spectrum[static_cast<std::size_t>(bin)], conditions.historyCount);
  // Negative counts run no history, like 0; DeriveBeamGeometry has refused counts of 2^31 or more.
  if (!(count > -kCountLimit)) return 0;
  if (!(count < kCountLimit)) return 2147483647;
  return static_cast<std::int32_t>(count);  // truncation toward zero
}

float BowtiePathExcess(const RunConditions& conditions, float xc) {
  const auto& profile = conditions.bowtieProfile;
  const std::int32_t rows = conditions.bowtieLastIndex + 2;
  std::int32_t i = 1;
  while (i <= rows && !(profile[static_cast<std::size_t>(i)].offAxisPosition >= xc)) ++i;
  float path;
  if (i == 1) {
    path = profile[1].filterPath;
  } else if (i > rows) {
    // Beyond the profile (refused by DeriveBeamGeometry): hold the last row.
    path = profile[static_cast<std::size_t>(rows)].filterPath;
  } else {
    const BowtieRow& lo = profile[static_cast<std::size_t>(i - 1)];
    const BowtieRow& hi = profile[static_cast<std::size_t>(i)];
    path = lo.filterPath + (hi.filterPath - lo.filterPath) * (xc - lo.offAxisPosition) /
                               (hi.offAxisPosition - lo.offAxisPosition);
  }
  return path - profile[1].filterPath;
}

Photon RayEntry(const BeamGeometry& geometry, float focusToCentre, float xc, float zc) {
  return RayPhoton(focusToCentre, 1.0f / focusToCentre, xc, zc,
                   EntryInPlane(geometry.phantomRadius, focusToCentre, xc));
}

Photon SampleSourcePhoton(std::int32_t bin, HistoryStream& stream, const BeamGeometry& geometry,
                          const RunConditions& conditions, const PhysicsTables& tables,
                          double& airKermaReference) {
  const float F = conditions.focusToCentre;
  const float E = static_cast<float>(bin) * 0.5f;
  const float attenuation = tables.filterAttenuation[static_cast<std::size_t>(bin)];

  // Fan and cone angles, each uniform in angle. The simulated quarter of the beam has xc > 0,
  // so a ray with xc = 0 (u1 = 0) is drawn again, with both numbers new.
  const FanRay* ray;
  float zc;
  for (;;) {
    ray = &geometry.fanRays[static_cast<std::size_t>(NextEntry(stream))];
    const std::int32_t coneEntry = NextEntry(stream);
    if (!(ray->xc > 0.0f)) continue;
    zc = geometry.coneOffsets[static_cast<std::size_t>(coneEntry)];
    break;
  }
  const float xc = ray->xc;
  const float weight = std::exp(-ray->pathExcess * attenuation);

  // Free-in-air kerma through the quarter of the 1 cm x 1 cm square at the rotation centre.
  if (xc <= 0.5f && zc <= 0.5f) {
    airKermaReference +=
        static_cast<double>(tables.airEnergyTransfer[static_cast<std::size_t>(bin)] * E * weight);
  }

  Photon photon =
      RayPhoton(F, geometry.inverseFocus, xc, zc, PlaneEntry{FanRayEntryX(*ray, F), ray->y0});
  photon.energy = E;
  photon.weight = weight;
  photon.component = 1;
  return photon;
}

}  // namespace kelvane
