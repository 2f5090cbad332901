#include "engine/transport/scattering.h"

#include <cmath>

#include "engine/transport/uniform_lookups.h"

namespace kelvane {

ComptonResult SampleComptonScatter(float E, RandomStream& stream, const PhysicsTables& tables) {
  return DrawComptonScatter(E, stream, tables);
}

CoherentResult SampleCoherentScatter(float E, RandomStream& stream, const PhysicsTables& tables) {
  return DrawCoherentScatter(E, stream, tables);
}

void RotateDirection(Photon& photon, float cosT, float sinT, RandomStream& stream) {
  // The azimuth of the drawn number, looked up by its table entry: the same bits as AzimuthOf.
  RotateDirectionByAzimuth(
      photon, cosT, sinT,
      SharedUniformLookups().azimuth[static_cast<std::size_t>(NextEntry(stream))]);
}

}  // namespace kelvane
