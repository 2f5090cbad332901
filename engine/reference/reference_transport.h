// The plain algorithms of a photon history, as first written and with nothing tabulated or
// cached: the lookups by a linear search from row 2 and log-log interpolation with every
// logarithm taken where it is needed, the Compton angle found by its arctangent and its cosine
// and sine evaluated from it, divisions where the algorithm divides, the source per history
// with its tangents, the transport, the scoring and the normalisation. They draw every number
// by the single step of a RandomStream, and read only the data as the files give them (never a
// derived table), so that the engine can be compared with them: its fast paths history by
// history on the same numbers, its dose statistically. Tests, benchmarks and the batch tools
// use them; the engine's own libraries never do.
#pragma once

#include <cstdint>

#include "engine/physics/physics_tables.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane::reference {

// ---- The lookups ----

TissueValues PlainInterpolateTissue(const PhysicsData& data, float E);
float PlainIncoherentFunction(const PhysicsData& data, float x);
float PlainCoherentMomentum(const PhysicsData& data, float u);

// ---- The Compton steps in angle form ----

// Kahn's a = 511 / E and p = (a + 2) / (9a + 2).
struct Kahn {
  float a;
  float p;
};
Kahn KahnFor(float E);

// One Kahn trial on its first two uniforms: the ratio eta = E / E' and the bound that the third
// uniform must lie below for the trial to pass.
struct KahnTrial {
  float eta;
  float bound;
};
KahnTrial KahnTrialFor(Kahn k, float u1, float u2);

// Polar cosine of the Compton scattering from eta = E / E': 1 - a (eta - 1).
float ComptonCosine(Kahn k, float eta);

// The angle in [0, pi] whose cosine is `cosine`, by the arctangent of tan = sin / cos. A right
// angle is taken without the division; a cosine rounded above 1 counts as 1 (and one below -1,
// which the Kahn steps cannot produce, as -1, so that the root stays real). pi is added for a
// negative cosine: that is where the arctangent is negative, and it also covers a cosine of
// exactly -1, whose arctangent is -0 and would otherwise fold a backscatter onto the forward
// direction.
float ComptonAngle(float cosine);

// Momentum transfer x = sin(theta / 2) / wavelength in 1/angstrom, the wavelength being 12.4 / E.
float ComptonMomentumTransfer(float theta, float E);

// Energy after a Compton scattering through the angle of cosine `cosTheta`:
// E / (1 + (E / 511)(1 - cos theta)).
float ComptonScatteredEnergy(float E, float cosTheta);

// ---- The samplers ----

// The polar angle of a scattering and the energy after it.
struct Scatter {
  float cosTheta;
  float sinTheta;
  float energy;
};

Scatter PlainComptonScatter(float E, RandomStream& stream, const PhysicsData& data);
// The energy of the result is E.
Scatter PlainCoherentScatter(float E, RandomStream& stream, const PhysicsData& data);
// The rotation by the polar angle (cosT, sinT) about psi = u x 2 pi, with its cosine and sine
// evaluated and the change of azimuth by its two divisions.
void PlainRotateDirection(Photon& photon, float cosT, float sinT, RandomStream& stream);

// ---- The source ----

// exp(-(T(xc) - T(1)) x filterAttenuation(bin)), T interpolated linearly in the bowtie profile
// (with its appended row) from a search from row 1.
float PlainBowtieWeight(const RunConditions& conditions, const PhysicsData& data, float xc,
                        std::int32_t bin);

// The photon on the ray from (0, -F, 0) through (xc, 0, zc) at its entry into the cylinder of
// radius R: the nearer crossing by the quadratic with k = F / xc, and the direction by
// divisions.
Photon PlainRayEntry(float F, float R, float xc, float zc);

// One history's start: xc = F tan(u1 fanHalfAngle) and zc = F tan(u2 coneHalfAngle), drawn
// again while xc is not above 0; the entry point, the bowtie weight and the air-kerma share.
// Reads the scalars of `geometry`, not its tables.
Photon PlainSampleSourcePhoton(std::int32_t bin, RandomStream& stream, const BeamGeometry& geometry,
                               const RunConditions& conditions, const PhysicsData& data,
                               double& airKermaReference);

// ---- The transport, the tally and its normalisation ----

// On the tally's grid: slice = trunc(|z| / thickness) + 1 (folded) or trunc((z - first slice
// edge) / thickness) + 1, ring = trunc(sqrt(x^2 + y^2) / width) + 1, in double precision; the
// deposit is dropped unless both lie within the grid.
void PlainScoreDeposit(DoseTally& tally, std::int32_t component, float x, float y, float z,
                       float amount);

// The history to its end, as the engine's TransportPhoton; returns the number of interactions.
std::int32_t PlainTransportPhoton(Photon& photon, RandomStream& stream,
                                  const BeamGeometry& geometry, const PhysicsData& data,
                                  DoseTally& tally);

// Every cell divided by the volume of its ring's slab, (outer^2 - inner^2) x 3.141592 x thickness
// with outer = width x r and inner = outer - width (single precision), and then by twice the
// air-kerma reference, each quotient rounded to single precision, into the tally's
// dosePerAirKerma. Nothing is checked.
void PlainNormaliseTally(DoseTally& tally, double airKermaReference);

}  // namespace kelvane::reference
