/*
 * Follows one photon history at a time: a start is drawn on the beam, the photon is stepped
 * through the cylinder until it is absorbed, leaves or drops below 5 keV, and each energy loss
 * goes into the tally. The lookups and samplers keep no state of their own; the photon, the random
 * stream, the tally and the air-kerma sum belong to the caller and are changed in place. The order
 * of the draws is part of the result, so adding or moving one changes the numbers that follow.
 * Normalisation comes after the last history, because it empties the cells that scoring writes to.
 */
#include "engine/reference/reference_transport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kelvane::reference {

namespace {

// Slightly below the closest float to pi; a fuller constant would shift azimuths, backscatter
// angles and ring volumes in their last digits.
constexpr float kPiAsWritten = 3.141592f;

std::size_t Index(std::int32_t i) {
  return static_cast<std::size_t>(i);
}

}  // namespace

// Rows count from 1. The search stops at the first row from 2 on whose energy is above E, or at
// the last row, so an E outside the table extends the nearest end segment instead of failing.
TissueValues PlainInterpolateTissue(const PhysicsData& data, float E) {
  const TissueCoefficients& t = data.tissue;
  std::size_t i = 2;
  const auto last = static_cast<std::size_t>(t.rowCount);
  while (i < last && !(t.rowEnergy[i] > E)) ++i;
  const std::size_t j = i - 1;
  // For example, rows at 10 and 40 with E = 20 give f = 0.5, and coefficients 4 and 1 there give
  // 2, the mean of their logarithms.
  const float f = (std::log(E) - std::log(t.rowEnergy[j])) /
                  (std::log(t.rowEnergy[i]) - std::log(t.rowEnergy[j]));
  auto at = [&](const std::array<float, kTissueCapacity + 1>& c) {
    return std::exp(std::log(c[j]) + (std::log(c[i]) - std::log(c[j])) * f);
  };
  return TissueValues{at(t.coherent), at(t.incoherent), at(t.photoelectric)};
}

float PlainIncoherentFunction(const PhysicsData& data, float x) {
  const ScatterFunctions& s = data.scatter;
  std::size_t i = 2;
  while (i < kScatterRows && !(s.momentumTransfer[i] > x)) ++i;
  const std::size_t j = i - 1;
  return s.incoherentFunction[j] + (s.incoherentFunction[i] - s.incoherentFunction[j]) /
                                       (s.momentumTransfer[i] - s.momentumTransfer[j]) *
                                       (x - s.momentumTransfer[j]);
}

float PlainCoherentMomentum(const PhysicsData& data, float u) {
  const ScatterFunctions& s = data.scatter;
  // Scaling u by the last cumulative value means the table need not end at 1; the search then
  // inverts the cumulative curve.
  const float t = u * s.coherentCumulative[kScatterRows];
  std::size_t i = 2;
  while (i < kScatterRows && !(s.coherentCumulative[i] > t)) ++i;
  const std::size_t j = i - 1;
  return s.momentumTransfer[j] + (s.momentumTransfer[i] - s.momentumTransfer[j]) *
                                     (t - s.coherentCumulative[j]) /
                                     (s.coherentCumulative[i] - s.coherentCumulative[j]);
}

// E = 511 gives a = 1 and p = 3/11, about 0.27, the share of trials that take the first branch of
// KahnTrialFor.
Kahn KahnFor(float E) {
  const float a = 511.0f / E;
  return Kahn{a, (a + 2.0f) / (9.0f * a + 2.0f)};
}

// Both branches give eta between 1 (no energy loss) and 1 + 2/a (backscatter). With a = 1 and u2 =
// 0.5, the first gives eta = 2 and bound 1, the second eta = 1.5 and bound about 0.46.
KahnTrial KahnTrialFor(Kahn k, float u1, float u2) {
  if (u1 <= k.p) {
    const float eta = 1.0f + 2.0f * u2 / k.a;
    return KahnTrial{eta, 4.0f * (1.0f / eta - 1.0f / (eta * eta))};
  }
  // 1 - u2 rather than u2, so that the same u2 lands on the other end of the eta range.
  const float eta = (k.a + 2.0f) / (k.a + 2.0f * (1.0f - u2));
  // This is the scattering cosine, the same quantity as ComptonCosine, expanded.
  const float c = 1.0f + k.a - k.a * eta;
  return KahnTrial{eta, 0.5f * (c * c + 1.0f / eta)};
}

float ComptonCosine(Kahn k, float eta) {
  return 1.0f - k.a * (eta - 1.0f);
}

float ComptonAngle(float cosine) {
  if (cosine == 0.0f) return kPiAsWritten / 2.0f;
  if (cosine > 1.0f) cosine = 1.0f;
  if (cosine < -1.0f) cosine = -1.0f;
  float theta = std::atan(std::sqrt(1.0f - cosine * cosine) / cosine);
  if (cosine < 0.0f) theta += kPiAsWritten;
  return theta;
}

float ComptonMomentumTransfer(float theta, float E) {
  return std::sin(theta / 2.0f) * E / 12.4f;
}

float ComptonScatteredEnergy(float E, float cosTheta) {
  return E / (1.0f + E / 511.0f * (1.0f - cosTheta));
}

Scatter PlainComptonScatter(float E, RandomStream& stream, const PhysicsData& data) {
  const Kahn k = KahnFor(E);
  const float limit = data.scatter.incoherentFunction[kScatterRows];
  for (;;) {
    const float u1 = NextUniform(stream);
    const float u2 = NextUniform(stream);
    // Drawn before the trial is judged, so every trial uses three numbers, and a fourth only when
    // the incoherent function is consulted.
    const float u3 = NextUniform(stream);
    const KahnTrial trial = KahnTrialFor(k, u1, u2);
    if (!(u3 < trial.bound)) continue;
    const float theta = ComptonAngle(ComptonCosine(k, trial.eta));
    const float x = ComptonMomentumTransfer(theta, E);
    // From x = 10 on the trial is accepted without a lookup or a draw. As sin(theta / 2) is at
    // most 1, this happens only from about E = 124 up.
    if (x < 10.0f) {
      const float S = PlainIncoherentFunction(data, x);
      const float u4 = NextUniform(stream);
      // The last table row serves as the maximum, making S / limit the acceptance probability; a
      // refusal restarts with a new angle, not just a new u4.
      if (S / limit < u4) continue;
    }
    const float cosT = std::cos(theta);
    return Scatter{cosT, std::sin(theta), ComptonScatteredEnergy(E, cosT)};
  }
}

Scatter PlainCoherentScatter(float E, RandomStream& stream, const PhysicsData& data) {
  for (;;) {
    const float x = PlainCoherentMomentum(data, NextUniform(stream));
    // v is sin(theta / 2), so a value above 1 belongs to no real angle and the momentum is drawn
    // again. With E = 62 and x = 2.5, v = 0.5 and cosT = 0.5, which passes when u is at most
    // 0.625.
    const float v = x * 12.4f / E;
    if (v > 1.0f) continue;
    const float cosT = 1.0f - 2.0f * v * v;
    const float u = NextUniform(stream);
    if (2.0f * u <= 1.0f + cosT * cosT) return Scatter{cosT, std::sqrt(1.0f - cosT * cosT), E};
  }
}

void PlainRotateDirection(Photon& photon, float cosT, float sinT, RandomStream& stream) {
  const float psi = NextUniform(stream) * kPiAsWritten * 2.0f;
  const float cPsi = std::cos(psi);
  const float sPsi = std::sin(psi);
  float c = photon.sinTheta * cPsi * sinT + photon.cosTheta * cosT;
  // Rounding can push the cosine just past 1, which would make the root below NaN.
  c = std::clamp(c, -1.0f, 1.0f);
  const float s = std::sqrt(1.0f - c * c);
  // Along the axis the azimuth is undefined; a fixed one avoids dividing by s.
  if (s == 0.0f) {
    photon.cosTheta = c;
    photon.sinTheta = s;
    photon.cosPhi = 1.0f;
    photon.sinPhi = 0.0f;
    return;
  }
  const float A = sPsi * sinT / s;
  float sinPhi;
  float cosPhi;
  // B would divide by zero here. The values are the general formula's limit for cosTheta = 1 and
  // azimuth (1, 0).
  if (photon.sinTheta == 0.0f) {
    sinPhi = sPsi;
    cosPhi = -cPsi;
  } else {
    const float B = (cosT - c * photon.cosTheta) / (s * photon.sinTheta);
    sinPhi = photon.cosPhi * A + photon.sinPhi * B;
    cosPhi = photon.cosPhi * B - photon.sinPhi * A;
  }
  // Stored last, since the formulas above need the old direction.
  photon.cosTheta = c;
  photon.sinTheta = s;
  photon.cosPhi = cosPhi;
  photon.sinPhi = sinPhi;
}

float PlainBowtieWeight(const RunConditions& conditions, const PhysicsData& data, float xc,
                        std::int32_t bin) {
  const auto& profile = conditions.bowtieProfile;
  const std::int32_t rows = conditions.bowtieLastIndex + 2;
  std::int32_t i = 1;
  while (i < rows && !(profile[Index(i)].offAxisPosition >= xc)) ++i;
  const BowtieRow& lo = profile[Index(i - 1)];
  const BowtieRow& hi = profile[Index(i)];
  const float path = lo.filterPath + (hi.filterPath - lo.filterPath) * (xc - lo.offAxisPosition) /
                                         (hi.offAxisPosition - lo.offAxisPosition);
  // Relative to the path at row 1: a ray through more filter weighs less than 1, one through less
  // weighs more.
  return std::exp(-(path - profile[1].filterPath) * data.filterAttenuation[Index(bin)]);
}

Photon PlainRayEntry(float F, float R, float xc, float zc) {
  const float k = F / xc;
  // Delta is positive for every ray inside the tangent fan; rounding at the very tangent must
  // not turn the entry point into NaN.
  const float delta = std::max(F * F - (F * F - (R * k) * (R * k)) * (k * k + 1.0f), 0.0f);
  // The minus root is the crossing nearer the source at y = -F.
  const float y0 = (-F - std::sqrt(delta)) / (k * k + 1.0f);
  const float rho = std::sqrt(xc * xc + zc * zc);
  const float L = std::sqrt(F * F + rho * rho);
  // Position and direction only; the caller fills in energy, weight and component. Neither xc nor
  // rho may be 0, as both are divisors.
  Photon photon;
  photon.x = (y0 + F) / k;
  photon.y = y0;
  photon.z = zc * (y0 + F) / F;
  // The polar angle is measured from the y axis and the azimuth lies in the x-z plane, as the
  // transport's steps expect.
  photon.cosTheta = F / L;
  photon.sinTheta = rho / L;
  photon.cosPhi = xc / rho;
  photon.sinPhi = zc / rho;
  return photon;
}

Photon PlainSampleSourcePhoton(std::int32_t bin, RandomStream& stream, const BeamGeometry& geometry,
                               const RunConditions& conditions, const PhysicsData& data,
                               double& airKermaReference) {
  const float F = conditions.focusToCentre;
  float xc;
  float zc;
  for (;;) {
    const float u1 = NextUniform(stream);
    const float u2 = NextUniform(stream);
    xc = F * std::tan(u1 * geometry.fanHalfAngle);
    // PlainRayEntry divides by xc; u2 is discarded along with u1.
    if (!(xc > 0.0f)) continue;
    zc = F * std::tan(u2 * geometry.coneHalfAngle);
    break;
  }
  const float E = static_cast<float>(bin) * 0.5f;
  const float weight = PlainBowtieWeight(conditions, data, xc, bin);
  // Only rays close to the central one feed the reference, each with its bowtie weight.
  if (xc <= 0.5f && zc <= 0.5f)
    airKermaReference += static_cast<double>(data.airEnergyTransfer[Index(bin)] * E * weight);
  Photon photon = PlainRayEntry(F, geometry.phantomRadius, xc, zc);
  photon.energy = E;
  photon.weight = weight;
  photon.component = 1;
  return photon;
}

void PlainScoreDeposit(DoseTally& tally, std::int32_t component, float x, float y, float z,
                       float amount) {
  const DoseGrid& grid = tally.grid;
  // Folded, the slices count |z| from the central plane; otherwise z from the first slice edge.
  const double fromFirstEdge = grid.Folded() ? std::fabs(static_cast<double>(z))
                                             : static_cast<double>(z) - grid.SliceEdge(0);
  // Multiplying by the reciprocal can round differently from a direct division, and so choose
  // another cell at an edge.
  const double slicePosition = (1.0 / grid.SliceWidth()) * fromFirstEdge;
  const double ringPosition =
      (1.0 / grid.RingWidth()) * std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
  // trunc(position) + 1 is above the last index exactly when the position is not below it (or is
  // not a number).
  if (!(slicePosition >= 0.0) || !(slicePosition < grid.SliceCount()) ||
      !(ringPosition < grid.Rings()))
    return;
  tally.EnergyKeV(component, static_cast<int>(slicePosition) + 1,
                  static_cast<int>(ringPosition) + 1) += static_cast<double>(amount);
}

std::int32_t PlainTransportPhoton(Photon& photon, RandomStream& stream,
                                  const BeamGeometry& geometry, const PhysicsData& data,
                                  DoseTally& tally) {
  std::int32_t interactions = 0;
  for (;;) {
    if (photon.energy < 5.0f) return interactions;
    const TissueValues mu3 = PlainInterpolateTissue(data, photon.energy);
    const float mu = mu3.photoelectric + mu3.incoherent + mu3.coherent;
    // u2 is compared with cumulative shares: with photoelectric 0.2, coherent 0.1 and incoherent
    // 0.7, below 0.2 is absorption, below 0.3 coherent, the rest Compton.
    const float pPe = mu3.photoelectric / mu;
    const float pPeCoh = (mu3.photoelectric + mu3.coherent) / mu;
    float u1;
    float u2;
    // A u1 of 0 has no finite logarithm; numbers are redrawn in pairs.
    do {
      u1 = NextUniform(stream);
      u2 = NextUniform(stream);
    } while (!(u1 > 0.0f));
    const float s = -std::log(u1) / mu;
    const float xNew = photon.x + photon.cosPhi * photon.sinTheta * s;
    const float zNew = photon.z + photon.sinPhi * photon.sinTheta * s;
    const float yNew = photon.y + photon.cosTheta * s;
    if (xNew == photon.x || zNew == photon.z || yNew == photon.y) return interactions;
    if (std::fabs(zNew) >= geometry.axialHalfLength) return interactions;
    if (std::sqrt(yNew * yNew + xNew * xNew) >= geometry.phantomRadius) return interactions;
    // Moved only once the new point is known to be inside, so a photon that escapes keeps its last
    // position.
    photon.x = xNew;
    photon.y = yNew;
    photon.z = zNew;
    ++interactions;
    Scatter scatter;
    if (u2 < pPe) {
      PlainScoreDeposit(tally, photon.component, photon.x, photon.y, photon.z,
                        photon.energy * photon.weight);
      return interactions;
    } else if (u2 < pPeCoh) {
      scatter = PlainCoherentScatter(photon.energy, stream, data);
    } else {
      scatter = PlainComptonScatter(photon.energy, stream, data);
      // Must come before the energy and component are updated: it needs the energy before the
      // collision, and a first collision still scores under component 1.
      PlainScoreDeposit(tally, photon.component, photon.x, photon.y, photon.z,
                        (photon.energy - scatter.energy) * photon.weight);
    }
    photon.energy = scatter.energy;
    // Tested before the rotation, so an ended history draws no azimuth.
    if (photon.energy < 5.0f) return interactions;
    PlainRotateDirection(photon, scatter.cosTheta, scatter.sinTheta, stream);
    photon.component = 2;
  }
}

void PlainNormaliseTally(DoseTally& tally, double airKermaReference) {
  const DoseGrid& grid = tally.grid;
  const auto width = static_cast<float>(grid.RingWidth());
  const auto thickness = static_cast<float>(grid.SliceWidth());
  for (int ring = 1; ring <= grid.Rings(); ++ring) {
    const float outer = width * static_cast<float>(ring);
    const float inner = outer - width;
    // With width 1, ring 3 covers 9 - 4 = 5 times pi times the thickness.
    const float volume = (outer * outer - inner * inner) * kPiAsWritten * thickness;
    for (int component = 1; component <= 2; ++component) {
      for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
        double& cell = tally.EnergyKeV(component, slice, ring);
        cell = static_cast<float>(cell) / volume;
      }
    }
  }
  const float twice = static_cast<float>(airKermaReference) * 2.0f;
  for (double& cell : tally.energyKeV) cell = static_cast<float>(cell) / twice;
  tally.dosePerAirKerma = std::move(tally.energyKeV);
  // A moved-from vector has unspecified contents; clearing it leaves it definitely empty.
  tally.energyKeV.clear();
}

}  // namespace kelvane::reference
