// Scattering samplers: Compton by Kahn's method with an S(x) rejection, coherent from the
// squared form factor with the Thomson rejection, and the rotation of a direction.
//
// Everything is single precision and follows a fixed order of draws from the stream, because
// the order of draws and the float arithmetic decide the bytes of the result file. The steps
// that take their uniforms as arguments are inline here so that tests can drive them with
// hand-picked numbers; the samplers in scattering.cpp draw and call them.
#pragma once

#include <cmath>

#include "photon.h"
#include "physics_tables.h"
#include "random_stream.h"

namespace kelvane {

inline constexpr float kElectronRestEnergy = 511.0f;  // keV
inline constexpr float kPlanckTimesLight = 12.4f;     // keV angstrom
inline constexpr float kIncoherentFunctionLimit = 10.0f;
inline constexpr float kPi = 3.141592f;  // the engine-wide value of pi

struct ComptonResult {
  float cosTheta;
  float sinTheta;
  float energy;  // E' in keV
};

struct CoherentResult {
  float cosTheta;
  float sinTheta;
};

ComptonResult SampleComptonScatter(float E, RandomStream& stream, const PhysicsTables& tables);
CoherentResult SampleCoherentScatter(float E, RandomStream& stream, const PhysicsTables& tables);
// Turns the photon's direction by the polar angle (cosT, sinT) about a uniform azimuth.
void RotateDirection(Photon& photon, float cosT, float sinT, RandomStream& stream);

// ---- Steps of the samplers, on given uniforms ----

// Kahn's method: a = 511 / E, and p = (a + 2) / (9a + 2) = (1 + 2 alpha) / (9 + 2 alpha), the
// probability of the branch that samples eta = E / E' uniformly on [1, 1 + 2/a].
struct KahnParameters {
  float a;
  float p;
};

inline KahnParameters KahnParametersFor(float E) {
  const float a = kElectronRestEnergy / E;
  return KahnParameters{a, (a + 2.0f) / (9.0f * a + 2.0f)};
}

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
inline float ComptonCosine(KahnParameters k, float eta) { return 1.0f - k.a * (eta - 1.0f); }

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

// The azimuth psi = u * 2 pi of a scattering about the old direction, by its cosine and sine.
struct Azimuth {
  float cosine;
  float sine;
};

inline Azimuth AzimuthOf(float u) {
  const float psi = u * kPi * 2.0f;
  return Azimuth{std::cos(psi), std::sin(psi)};
}

// Writes the direction turned by the polar angle (cosT, sinT) about the azimuth into the photon.
// The new polar cosine is kept within [-1, 1]; along +-Y the azimuth is set to 0.
inline void RotateDirectionByAzimuth(Photon& photon, float cosT, float sinT, Azimuth azimuth) {
  const float cPsi = azimuth.cosine;
  const float sPsi = azimuth.sine;
  float c = photon.sinTheta * cPsi * sinT + photon.cosTheta * cosT;
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  const float s = std::sqrt(1.0f - c * c);
  float cosPhi;
  float sinPhi;
  if (s == 0.0f) {
    cosPhi = 1.0f;
    sinPhi = 0.0f;
  } else if (photon.sinTheta == 0.0f) {
    // Along +-Y the old azimuth means nothing, and psi alone sets the new one.
    sinPhi = sPsi;
    cosPhi = -cPsi;
  } else {
    // Sine and cosine of the change of azimuth, from the spherical triangle of the old
    // direction, the new one and the Y axis.
    const float A = sPsi * sinT / s;
    const float B = (cosT - c * photon.cosTheta) / (s * photon.sinTheta);
    sinPhi = photon.cosPhi * A + photon.sinPhi * B;
    cosPhi = photon.cosPhi * B - photon.sinPhi * A;
  }
  photon.cosTheta = c;
  photon.sinTheta = s;
  photon.cosPhi = cosPhi;
  photon.sinPhi = sinPhi;
}

// The same about the azimuth u * 2 pi.
inline void RotateDirectionBy(Photon& photon, float cosT, float sinT, float u) {
  RotateDirectionByAzimuth(photon, cosT, sinT, AzimuthOf(u));
}

}  // namespace kelvane
