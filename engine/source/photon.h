// The state of one photon history.
#pragma once

#include <cstdint>

namespace kelvane {

// Direction in polar form about +Y: the unit vector is
// (sinTheta * cosPhi, cosTheta, sinTheta * sinPhi), with sinTheta >= 0.
struct Photon {
  float energy = 0.0f;  // keV
  float x = 0.0f;       // cm
  float y = 0.0f;
  float z = 0.0f;
  float cosTheta = 1.0f;
  float sinTheta = 0.0f;
  float cosPhi = 1.0f;
  float sinPhi = 0.0f;
  float weight = 1.0f;         // bowtie weight, fixed at the source
  std::int32_t component = 1;  // tally component of the next deposit: 1 primary, 2 scattered
};

}  // namespace kelvane
