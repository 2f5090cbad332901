#include "transport.h"

#include <cmath>

#include "scattering.h"
#include "uniform_lookups.h"

namespace kelvane {

std::int32_t TransportPhoton(Photon& photon, RandomStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally) {
  // Coefficients of the last energy looked up: a coherent scattering keeps the energy, so the
  // next flight needs the same values. The interpolation is a pure function of the energy, so
  // reusing it changes nothing.
  float cachedEnergy = -1.0f;
  TissueValues mu3{0.0f, 0.0f, 0.0f};
  std::int32_t interactions = 0;
  const UniformLookups& lookups = SharedUniformLookups();

  for (;;) {
    if (photon.energy < kEnergyCutoff) return interactions;

    if (photon.energy != cachedEnergy) {
      mu3 = InterpolateTissue(tables, photon.energy);
      cachedEnergy = photon.energy;
    }
    const float mu = mu3.photoelectric + mu3.incoherent + mu3.coherent;
    const float pPe = mu3.photoelectric / mu;
    const float pPeCoh = (mu3.photoelectric + mu3.coherent) / mu;

    // u1 by its table entry: u1 > 0 exactly when the entry is, and -ln u1 is looked up.
    std::int32_t entry1;
    float u2;
    do {
      entry1 = NextEntry(stream);
      u2 = NextUniform(stream);
    } while (!(entry1 > 0));

    const float s = lookups.freePath[static_cast<std::size_t>(entry1)] / mu;
    const float xNew = photon.x + photon.cosPhi * photon.sinTheta * s;
    const float zNew = photon.z + photon.sinPhi * photon.sinTheta * s;
    const float yNew = photon.y + photon.cosTheta * s;

    // A step that leaves a coordinate unchanged ends the history, as does leaving through an end
    // face or the curved surface; no crossing point is computed.
    if (xNew == photon.x || zNew == photon.z || yNew == photon.y) return interactions;
    if (std::fabs(zNew) >= geometry.axialHalfLength) return interactions;
    if (std::sqrt(yNew * yNew + xNew * xNew) >= geometry.phantomRadius) return interactions;

    photon.x = xNew;
    photon.y = yNew;
    photon.z = zNew;
    ++interactions;

    float cosT;
    float sinT;
    float energyAfter;
    if (u2 < pPe) {
      ScoreDeposit(tally, photon.component, photon.x, photon.y, photon.z, photon.energy * photon.weight);
      return interactions;
    } else if (u2 < pPeCoh) {
      const CoherentResult coherent = SampleCoherentScatter(photon.energy, stream, tables);
      cosT = coherent.cosTheta;
      sinT = coherent.sinTheta;
      energyAfter = photon.energy;
    } else {
      const ComptonResult compton = SampleComptonScatter(photon.energy, stream, tables);
      cosT = compton.cosTheta;
      sinT = compton.sinTheta;
      energyAfter = compton.energy;
      ScoreDeposit(tally, photon.component, photon.x, photon.y, photon.z,
                   (photon.energy - energyAfter) * photon.weight);
    }

    photon.energy = energyAfter;
    if (photon.energy < kEnergyCutoff) return interactions;
    RotateDirection(photon, cosT, sinT, stream);
    photon.component = 2;
  }
}

}  // namespace kelvane
