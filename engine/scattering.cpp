#include "scattering.h"

#include <cmath>

#include "uniform_lookups.h"

namespace kelvane {

ComptonResult SampleComptonScatter(float E, RandomStream& stream, const PhysicsTables& tables) {
  const KahnParameters k = KahnParametersFor(E);
  for (;;) {
    // Kahn's rejection sampling of the Klein-Nishina distribution: three numbers per trial.
    const float u1 = NextUniform(stream);
    const float u2 = NextUniform(stream);
    const float u3 = NextUniform(stream);
    const KahnTrial trial = KahnTrialFor(k, u1, u2);
    if (!(u3 < trial.bound)) continue;

    const float theta = ComptonAngle(ComptonCosine(k, trial.eta));
    // The result, formed before the binding test that nearly always keeps it, so that its cosine
    // and sine are computed alongside the test instead of after it.
    const float cosT = std::cos(theta);
    const ComptonResult result{cosT, std::sin(theta), ComptonScatteredEnergy(E, cosT)};
    // Electron binding: keep the sample with probability S(x) / S(infinity). Above 10 1/angstrom
    // S is saturated, and no number is drawn.
    const float x = ComptonMomentumTransfer(theta, E);
    if (x < kIncoherentFunctionLimit) {
      const float S = InterpolateIncoherentFunction(tables, x);
      const float u4 = NextUniform(stream);
      if (S / tables.scatter.incoherentLimit < u4) continue;
    }
    return result;
  }
}

CoherentResult SampleCoherentScatter(float E, RandomStream& stream, const PhysicsTables& tables) {
  for (;;) {
    // Momentum transfer from the squared form factor; v = sin(theta / 2) must not exceed 1,
    // which at low energies rejects much of the tail.
    const float x = SampleCoherentMomentum(tables, NextUniform(stream));
    const float v = x * kPlanckTimesLight / E;
    if (v > 1.0f) continue;
    const float cosT = 1.0f - 2.0f * v * v;
    // Thomson factor (1 + cos^2) / 2.
    const float u = NextUniform(stream);
    if (2.0f * u <= 1.0f + cosT * cosT) return CoherentResult{cosT, std::sqrt(1.0f - cosT * cosT)};
  }
}

void RotateDirection(Photon& photon, float cosT, float sinT, RandomStream& stream) {
  // The azimuth of the drawn number, looked up by its table entry: the same bits as AzimuthOf.
  RotateDirectionByAzimuth(photon, cosT, sinT, SharedUniformLookups().azimuth[static_cast<std::size_t>(NextEntry(stream))]);
}

}  // namespace kelvane
