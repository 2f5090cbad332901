// The plain reference algorithm of a photon history, with nothing tabulated or cached: the
// linear row searches from row 2, a draw of every number, every logarithm, cosine and sine
// evaluated where it is needed, and the per-history source of a geometry without its tables.
// The engine's fast paths are tested against it bit for bit, and its dose statistically.
#pragma once

#include <cmath>
#include <cstddef>

#include "engine/physics/physics_tables.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/scattering.h"
#include "engine/transport/transport.h"

namespace kelvane::reference {

// The plain lookups: a linear search from row 2, then the same arithmetic.
inline TissueValues PlainInterpolateTissue(const PhysicsTables& tables, float E) {
  const TissueCoefficients& t = tables.tissue;
  std::size_t i = 2;
  const auto last = static_cast<std::size_t>(t.rowCount);
  while (i < last && !(t.rowEnergy[i] > E)) ++i;
  const std::size_t j = i - 1;
  const float f = (std::log(E) - t.logEnergy[j]) / (t.logEnergy[i] - t.logEnergy[j]);
  return TissueValues{
      std::exp(t.logCoherent[j] + (t.logCoherent[i] - t.logCoherent[j]) * f),
      std::exp(t.logIncoherent[j] + (t.logIncoherent[i] - t.logIncoherent[j]) * f),
      std::exp(t.logPhotoelectric[j] + (t.logPhotoelectric[i] - t.logPhotoelectric[j]) * f)};
}

inline float PlainIncoherentFunction(const PhysicsTables& tables, float x) {
  const ScatterFunctions& s = tables.scatter;
  std::size_t i = 2;
  while (i < kScatterRows && !(s.momentumTransfer[i] > x)) ++i;
  const std::size_t j = i - 1;
  return s.incoherentFunction[j] + (s.incoherentFunction[i] - s.incoherentFunction[j]) /
                                       (s.momentumTransfer[i] - s.momentumTransfer[j]) *
                                       (x - s.momentumTransfer[j]);
}

inline float PlainCoherentMomentum(const PhysicsTables& tables, float u) {
  const ScatterFunctions& s = tables.scatter;
  const float t = u * s.coherentTotal;
  std::size_t i = 2;
  while (i < kScatterRows && !(s.coherentCumulative[i] > t)) ++i;
  const std::size_t j = i - 1;
  return s.momentumTransfer[j] + (s.momentumTransfer[i] - s.momentumTransfer[j]) *
                                     (t - s.coherentCumulative[j]) /
                                     (s.coherentCumulative[i] - s.coherentCumulative[j]);
}

// ---- The Compton steps in angle form ----
// The sampler as first written finds the scattering angle itself and takes the momentum transfer
// and E' from it; the engine works from eta and the cosine by algebra instead.

// One Kahn trial on its first two uniforms: the ratio eta = E / E' and the bound that the third
// uniform must lie below for the trial to pass.
struct KahnTrial {
  float eta;
  float bound;
};

inline KahnTrial KahnTrialFor(KahnParameters k, float u1, float u2) {
  if (u1 <= k.p) {
    const float eta = 1.0f + 2.0f * u2 / k.a;
    return KahnTrial{eta, 4.0f * (1.0f / eta - 1.0f / (eta * eta))};
  }
  // 1 - u2 rather than u2, so that the same u2 lands on the other end of the eta range.
  const float eta = (k.a + 2.0f) / (k.a + 2.0f * (1.0f - u2));
  const float c = 1.0f + k.a - k.a * eta;
  return KahnTrial{eta, 0.5f * (c * c + 1.0f / eta)};
}

// Polar cosine of the Compton scattering from eta = E / E'.
inline float ComptonCosine(KahnParameters k, float eta) {
  return 1.0f - k.a * (eta - 1.0f);
}

// The angle in [0, pi] whose cosine is `cosine`, by the arctangent of tan = sin / cos. A right
// angle is taken without the division; a cosine rounded above 1 counts as 1 (and one below -1,
// which the Kahn steps cannot produce, as -1, so that the root stays real). pi is added for a
// negative cosine: that is where the arctangent is negative, and it also covers a cosine of
// exactly -1, whose arctangent is -0 and would otherwise fold a backscatter onto the forward
// direction.
inline float ComptonAngle(float cosine) {
  if (cosine == 0.0f) return kPi / 2.0f;
  if (cosine > 1.0f) cosine = 1.0f;
  if (cosine < -1.0f) cosine = -1.0f;
  float theta = std::atan(std::sqrt(1.0f - cosine * cosine) / cosine);
  if (cosine < 0.0f) theta += kPi;
  return theta;
}

// Momentum transfer x = sin(theta / 2) / wavelength in 1/angstrom, the wavelength being 12.4 / E.
inline float ComptonMomentumTransfer(float theta, float E) {
  return std::sin(theta / 2.0f) * E / kPlanckTimesLight;
}

// Energy after a Compton scattering through the angle of cosine `cosTheta`.
inline float ComptonScatteredEnergy(float E, float cosTheta) {
  return E / (1.0f + E / kElectronRestEnergy * (1.0f - cosTheta));
}

// The Compton history as first written, through the angle.
inline ComptonResult PlainCompton(float E, RandomStream& stream, const PhysicsTables& tables) {
  const KahnParameters k = KahnParametersFor(E);
  for (;;) {
    const float u1 = NextUniform(stream);
    const float u2 = NextUniform(stream);
    const float u3 = NextUniform(stream);
    const KahnTrial trial = KahnTrialFor(k, u1, u2);
    if (!(u3 < trial.bound)) continue;
    const float theta = ComptonAngle(ComptonCosine(k, trial.eta));
    const float x = ComptonMomentumTransfer(theta, E);
    if (x < kIncoherentFunctionLimit) {
      const float S = PlainIncoherentFunction(tables, x);
      const float u4 = NextUniform(stream);
      if (S / tables.scatter.incoherentLimit < u4) continue;
    }
    const float cosT = std::cos(theta);
    return ComptonResult{cosT, std::sin(theta), ComptonScatteredEnergy(E, cosT)};
  }
}

inline CoherentResult PlainCoherent(float E, RandomStream& stream, const PhysicsTables& tables) {
  for (;;) {
    const float x = PlainCoherentMomentum(tables, NextUniform(stream));
    const float v = x * kPlanckTimesLight / E;
    if (v > 1.0f) continue;
    const float cosT = 1.0f - 2.0f * v * v;
    const float u = NextUniform(stream);
    if (2.0f * u <= 1.0f + cosT * cosT) return CoherentResult{cosT, std::sqrt(1.0f - cosT * cosT)};
  }
}

inline void PlainTransport(Photon& photon, RandomStream& stream, const BeamGeometry& geometry,
                           const PhysicsTables& tables, DoseTally& tally) {
  for (;;) {
    if (photon.energy < kEnergyCutoff) return;
    const TissueValues mu3 = PlainInterpolateTissue(tables, photon.energy);
    const float mu = mu3.photoelectric + mu3.incoherent + mu3.coherent;
    const float pPe = mu3.photoelectric / mu;
    const float pPeCoh = (mu3.photoelectric + mu3.coherent) / mu;
    float u1;
    float u2;
    do {
      u1 = NextUniform(stream);
      u2 = NextUniform(stream);
    } while (!(u1 > 0.0f));
    const float s = -std::log(u1) / mu;
    const float xNew = photon.x + photon.cosPhi * photon.sinTheta * s;
    const float zNew = photon.z + photon.sinPhi * photon.sinTheta * s;
    const float yNew = photon.y + photon.cosTheta * s;
    if (xNew == photon.x || zNew == photon.z || yNew == photon.y) return;
    if (std::fabs(zNew) >= geometry.axialHalfLength) return;
    if (std::sqrt(yNew * yNew + xNew * xNew) >= geometry.phantomRadius) return;
    photon.x = xNew;
    photon.y = yNew;
    photon.z = zNew;
    float cosT;
    float sinT;
    float energyAfter;
    if (u2 < pPe) {
      ScoreDeposit(tally, photon.component, photon.x, photon.y, photon.z,
                   photon.energy * photon.weight);
      return;
    } else if (u2 < pPeCoh) {
      const CoherentResult coherent = PlainCoherent(photon.energy, stream, tables);
      cosT = coherent.cosTheta;
      sinT = coherent.sinTheta;
      energyAfter = photon.energy;
    } else {
      const ComptonResult compton = PlainCompton(photon.energy, stream, tables);
      cosT = compton.cosTheta;
      sinT = compton.sinTheta;
      energyAfter = compton.energy;
      ScoreDeposit(tally, photon.component, photon.x, photon.y, photon.z,
                   (photon.energy - energyAfter) * photon.weight);
    }
    photon.energy = energyAfter;
    if (photon.energy < kEnergyCutoff) return;
    RotateDirectionBy(photon, cosT, sinT, NextUniform(stream));
    photon.component = 2;
  }
}

// The geometry without its per-entry source tables, so that the source computes every photon
// per history.
inline BeamGeometry PlainGeometry(const BeamGeometry& geometry) {
  BeamGeometry plain = geometry;
  plain.fanRays.clear();
  plain.coneOffsets.clear();
  return plain;
}

}  // namespace kelvane::reference
