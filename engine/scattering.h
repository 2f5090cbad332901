// Scattering samplers: Compton by Kahn's method with an S(x) rejection, coherent from the
// squared form factor with the Thomson rejection, and the rotation of a direction.
#pragma once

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

}  // namespace kelvane
