// Scattering samplers: Compton by Kahn's method with an S(x) rejection, coherent from the
// squared form factor with the Thomson rejection, and the rotation of a direction.
//
// Everything is single precision and follows a fixed order of draws from the stream, because
// the order of draws and the float arithmetic decide the bytes of the result file. The Compton
// steps take their uniforms as arguments, so that tests can drive them with hand-picked numbers;
// the samplers at the end of this file draw the numbers and call them. All of it is inline, for
// the transport's loop.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/source/photon.h"
#include "formats/constants.h"

namespace kelvane {

inline constexpr float kElectronRestEnergy = 511.0f;  // keV
inline constexpr float kPlanckTimesLight = 12.4f;     // keV angstrom
inline constexpr float kIncoherentFunctionLimit = 10.0f;

struct ComptonResult {
  float cosTheta;
  float sinTheta;
  float energy;  // E' in keV
};

struct CoherentResult {
  float cosTheta;
  float sinTheta;
};

// ---- Steps of the samplers, on given uniforms ----

// Kahn's method: a = 511 / E, and p = (a + 2) / (9a + 2) = (1 + 2 alpha) / (9 + 2 alpha), the
// probability of the branch that samples eta = E / E' uniformly on [1, 1 + 2/a].
struct KahnParameters {
  float a;
  float p;
  float twoOverA;  // 2 / a = 2 alpha = 2E / 511, the range of eta - 1 in the first branch
  float aPlus2;
  float onePlusTwoAlpha;  // (a + 2) / a
};

// Everything from 2 alpha = 2E / 511 by multiplication, except p: the trials of the sampler
// need no a (see KahnTrialOutcome), so no division waits for it.
inline KahnParameters KahnParametersFor(float E) {
  const float a = kElectronRestEnergy / E;
  const float twoAlpha = E * (2.0f / kElectronRestEnergy);
  return KahnParameters{a, (1.0f + twoAlpha) / (9.0f + twoAlpha), twoAlpha, a + 2.0f,
                        1.0f + twoAlpha};
}

// One Kahn trial on its three uniforms, written so that it needs no division in the first branch
// and one in the second. There eta = 1 + 2 u2 / a, so the polar cosine 1 - a (eta - 1) is
// 1 - 2 u2, and the test u3 < 4 (1/eta - 1/eta^2) is u3 eta^2 < 4 (eta - 1). In the second,
// eta = (a + 2) / (a + 2 (1 - u2)) is (1 + 2 alpha) r with r = 1 / (1 + 2 alpha (1 - u2)) (both
// terms over a), the cosine 1 + a - a eta = 1 - a (eta - 1) is 1 - 2 u2 r, and the test
// u3 < (c^2 + 1/eta) / 2 is 2 u3 eta < c^2 eta + 1 (eta > 0 in both).
//
// Both branches are written out and u1 picks one; the values of either are the same operations
// whichever way they are reached. EvaluateKahnTrial is written once for a single trial on floats
// and for four at once on vectors (KahnTrialOutcomes, the sampler's), lane by lane the same
// single-precision operations in the same order, nothing contracted: the same bits.
using Float4 = float __attribute__((vector_size(16)));
using Mask4 = std::int32_t __attribute__((vector_size(16)));

// On floats, `Pass` is bool; on Float4, Mask4 (all bits set in a lane where the trial passed).
template <class Value, class Pass>
struct KahnTrialValues {
  Pass passed;
  Value cosine;  // before clamping to [-1, 1]
  Value eta;     // E / E'
};

template <class Value>
inline auto EvaluateKahnTrial(KahnParameters k, Value u1, Value u2, Value u3) {
  const Value etaFirst = 1.0f + u2 * k.twoOverA;
  const auto passedFirst = u3 * etaFirst * etaFirst < 4.0f * (etaFirst - 1.0f);
  const Value cosineFirst = 1.0f - 2.0f * u2;
  const Value r = 1.0f / (1.0f + k.twoOverA * (1.0f - u2));
  const Value etaSecond = k.onePlusTwoAlpha * r;
  const Value cosineSecond = 1.0f - 2.0f * u2 * r;
  const auto passedSecond = 2.0f * u3 * etaSecond < cosineSecond * cosineSecond * etaSecond + 1.0f;
  const auto first = u1 <= k.p;
  return KahnTrialValues<Value, std::remove_const_t<decltype(first)>>{
      first ? passedFirst : passedSecond, first ? cosineFirst : cosineSecond,
      first ? etaFirst : etaSecond};
}

using KahnOutcome = KahnTrialValues<float, bool>;

inline KahnOutcome KahnTrialOutcome(KahnParameters k, float u1, float u2, float u3) {
  return EvaluateKahnTrial(k, u1, u2, u3);
}

// Four Kahn trials at once, lane i on the uniforms u[3i], u[3i + 1] and u[3i + 2]. Four lanes
// leave all of them failing about once in thirty calls, where one trial at a time, or two,
// leaves a loop branch that goes either way; and the pick of u1 is a selection in the lanes
// instead of a jump taken one time in seven.
struct KahnOutcomes {
  std::uint32_t passed;  // bit i set where lane i passed
  Float4 cosine;         // before clamping to [-1, 1]
  Float4 eta;            // E / E'
};

// Bit i of the result is lane i's sign bit: set where a comparison held.
inline std::uint32_t LaneBits(Mask4 mask) {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_ps(std::bit_cast<__m128>(mask)));
#else
  return static_cast<std::uint32_t>((mask[0] & 1) | (mask[1] & 2) | (mask[2] & 4) | (mask[3] & 8));
#endif
}

inline KahnOutcomes KahnTrialOutcomes(KahnParameters k, const float* u) {
  const auto lanes =
      EvaluateKahnTrial(k, Float4{u[0], u[3], u[6], u[9]}, Float4{u[1], u[4], u[7], u[10]},
                        Float4{u[2], u[5], u[8], u[11]});
  return KahnOutcomes{LaneBits(lanes.passed), lanes.cosine, lanes.eta};
}

// The cosine of a passed trial kept within [-1, 1], against rounding at the ends of its range.
inline float ClampedCosine(float cosine) {
  if (cosine > 1.0f) return 1.0f;
  if (cosine < -1.0f) return -1.0f;
  return cosine;
}

// Momentum transfer x = sin(theta / 2) E / 12.4 in 1/angstrom from the polar cosine, with
// sin(theta / 2) = sqrt((1 - cos theta) / 2) for theta in [0, pi], and `scale` = E / 12.4.
inline float MomentumTransferFromCosine(float cosine, float scale) {
  return std::sqrt(0.5f * (1.0f - cosine)) * scale;
}

// The result of a kept trial: the polar sine from the cosine, sqrt((1 - c)(1 + c)), which keeps
// its digits near +-1, and E' = E / eta, since 1 + (E / 511)(1 - cos theta) is eta itself.
inline ComptonResult ComptonResultOf(float E, float cosine, float eta) {
  return ComptonResult{cosine, std::sqrt((1.0f - cosine) * (1.0f + cosine)), E / eta};
}

// ---- The samplers ----

// The polar angle (cosT, sinT) and the energy E' of an incoherent scattering of a photon of E
// keV.
//
// The numbers are drawn as one trial after another would draw them: three per Kahn trial, and a
// fourth for the binding test of a trial that passes. Four trials are evaluated at once, on the
// next twelve numbers of the stream (KahnTrialOutcomes); the first that passed is the one a trial
// at a time would have kept, and the numbers are drawn only once it is known which were used.
inline ComptonResult SampleComptonScatter(float E, HistoryStream& stream,
                                          const PhysicsTables& tables) {
  static_assert(HistoryStream::kLookAhead >= 13, "four trials and a binding test look ahead");
  const KahnParameters k = KahnParametersFor(E);
  const float momentumScale = E * (1.0f / kPlanckTimesLight);
  for (;;) {
    // Kahn's rejection sampling of the Klein-Nishina distribution.
    const HistoryStream::Window ahead = stream.Ahead();
    const KahnOutcomes trials = KahnTrialOutcomes(k, ahead.uniforms);
    if (trials.passed == 0) {
      stream.Skip(12);
      continue;
    }
    const int lane = std::countr_zero(trials.passed);
    const auto used = static_cast<std::int32_t>(3 * (lane + 1));
    const float cosine = trials.cosine[lane];
    const float eta = trials.eta[lane];

    // The angle is needed only through its cosine and the sine of its half, both algebraic in
    // the cosine: no arctangent, sine or cosine is evaluated.
    const float cosT = ClampedCosine(cosine);
    // Electron binding: keep the sample with probability S(x) / S(infinity). Above 10 1/angstrom
    // S is saturated, and no number is drawn.
    const float x = MomentumTransferFromCosine(cosT, momentumScale);
    if (x < kIncoherentFunctionLimit) {
      const std::int32_t entry4 = ahead.entries[used];
      stream.Skip(used + 1);
      if (!KeepsComptonSample(tables, x, entry4)) continue;
    } else {
      stream.Skip(used);
    }
    return ComptonResultOf(E, cosT, eta);
  }
}

// The polar angle of a coherent scattering of a photon of E keV; the energy is unchanged.
inline CoherentResult SampleCoherentScatter(float E, HistoryStream& stream,
                                            const PhysicsTables& tables) {
  const float wavelength = kPlanckTimesLight / E;
  for (;;) {
    // Momentum transfer from the squared form factor; v = sin(theta / 2) must not exceed 1,
    // which at low energies rejects much of the tail.
    const float x = SampleCoherentMomentum(tables, NextUniform(stream));
    const float v = x * wavelength;
    if (v > 1.0f) continue;
    const float cosT = 1.0f - 2.0f * v * v;
    // Thomson factor (1 + cos^2) / 2.
    const float u = NextUniform(stream);
    if (2.0f * u <= 1.0f + cosT * cosT) return CoherentResult{cosT, std::sqrt(1.0f - cosT * cosT)};
  }
}

// Turns the photon's direction by the polar angle (cosT, sinT) about the azimuth whose cosine
// and sine are given. The new polar cosine is kept within [-1, 1]; along +-Y the azimuth is set
// to 0.
inline void RotateDirectionBy(Photon& photon, float cosT, float sinT, Azimuth azimuth) {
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
    // direction, the new one and the Y axis: A = sPsi sinT / s and
    // B = (cosT - c cosTheta) / (s sinTheta), over the one reciprocal 1 / (s sinTheta).
    const float r = 1.0f / (s * photon.sinTheta);
    const float A = sPsi * sinT * photon.sinTheta * r;
    const float B = (cosT - c * photon.cosTheta) * r;
    sinPhi = photon.cosPhi * A + photon.sinPhi * B;
    cosPhi = photon.cosPhi * B - photon.sinPhi * A;
  }
  photon.cosTheta = c;
  photon.sinTheta = s;
  photon.cosPhi = cosPhi;
  photon.sinPhi = sinPhi;
}

// The same about the azimuth psi = u x 2 pi of the next number, whose cosine and sine are looked
// up by its entry.
inline void RotateDirection(Photon& photon, float cosT, float sinT, HistoryStream& stream) {
  RotateDirectionBy(photon, cosT, sinT,
                    stream.lookups().azimuth[static_cast<std::size_t>(NextEntry(stream))]);
}

}  // namespace kelvane
