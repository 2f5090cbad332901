// Beam geometry of a run and the start of every photon history: direction in the beam, entry
// point on the phantom, bowtie weight and the free-in-air kerma reference.
#pragma once

#include <cstdint>

#include "photon.h"
#include "physics_tables.h"
#include "random_stream.h"
#include "run_conditions.h"

namespace kelvane {

struct BeamGeometry {
  float phantomRadius = 0.0f;
  float tangentHalfWidth = 0.0f;
  float halfWidthRotation = 0.0f;
  float halfWidthAxial = 0.0f;
  float fanHalfAngle = 0.0f;
  float coneHalfAngle = 0.0f;
  float axialHalfLength = 20.0f;
  std::int32_t lastBin = 0;  // highest bin with a positive raw spectrum value, plus 1
};

// Normalises conditions.spectrum to unit sum, appends bowtie row N+2, and derives the geometry.
// Throws RunError, before any history runs, for conditions outside the design: F <= R, a first
// bowtie row not at 0, a beam half width beyond the appended bowtie row, no positive spectrum
// value, or a bin photon count of 2^31 or more.
BeamGeometry DeriveBeamGeometry(RunConditions& conditions);

// trunc(normalised spectrum(bin) x historyCount), the product formed in double precision;
// 0 for bins beyond 300.
std::int32_t BinPhotonCount(const RunConditions& conditions, std::int32_t bin);

// exp(-(T(xc) - T(1)) x filterAttenuation(bin)), T interpolated linearly in the bowtie profile.
float BowtieWeight(const RunConditions& conditions, const PhysicsTables& tables, float xc,
                   std::int32_t bin);

// The photon on the ray from the focus (0, -F, 0) through the centre-plane point (xc, 0, zc),
// xc > 0: its entry point on the phantom's curved surface (the nearer crossing) and its
// direction. Energy, weight and component keep their defaults.
Photon RayEntry(const BeamGeometry& geometry, float focusToCentre, float xc, float zc);

// Starts one history of `bin`: draws the ray, finds its entry point, weights it, and adds its
// share to airKermaReference.
Photon SampleSourcePhoton(std::int32_t bin, RandomStream& stream, const BeamGeometry& geometry,
                          const RunConditions& conditions, const PhysicsTables& tables,
                          float& airKermaReference);

}  // namespace kelvane
