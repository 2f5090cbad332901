#include "engine/transport/transport.h"

#include <cmath>

#include "engine/transport/scattering.h"

namespace kelvane {

std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally) {
  const UniformLookups& lookups = stream.lookups();
  const float radiusSquared = geometry.phantomRadius * geometry.phantomRadius;
  std::int32_t interactions = 0;

  if (photon.energy < kEnergyCutoff) return interactions;
  // A coherent scattering keeps the energy and so the coefficients; only a Compton scattering
  // needs new ones.
  FlightCoefficients flight = FlightCoefficientsAt(tables, photon.energy);

  for (;;) {
    // u1 by its table entry: u1 > 0 exactly when the entry is, and -ln u1 is looked up.
    std::int32_t entry1;
    float u2;
    do {
      entry1 = NextEntry(stream);
      u2 = NextUniform(stream);
    } while (!(entry1 > 0));

    const float s = lookups.freePath[static_cast<std::size_t>(entry1)] * flight.inverseMu;
    const float xNew = photon.x + photon.cosPhi * photon.sinTheta * s;
    const float zNew = photon.z + photon.sinPhi * photon.sinTheta * s;
    const float yNew = photon.y + photon.cosTheta * s;

    // A step that leaves a coordinate unchanged ends the history, as does leaving through an end
    // face or the curved surface; no crossing point is computed.
    // (Tested together, without a branch for each: they almost never hold.)
    if ((xNew == photon.x) | (zNew == photon.z) | (yNew == photon.y)) return interactions;
    if (std::fabs(zNew) >= geometry.axialHalfLength) return interactions;
    // The curved surface, compared on the squares: no square root.
    if (yNew * yNew + xNew * xNew >= radiusSquared) return interactions;

    photon.x = xNew;
    photon.y = yNew;
    photon.z = zNew;
    ++interactions;

    float cosT;
    float sinT;
    if (u2 < flight.pPe) {
      ScoreDeposit(tally, photon.component, photon.x, photon.y, photon.z,
                   photon.energy * photon.weight);
      return interactions;
    } else if (u2 < flight.pPeCoh) {
      const CoherentResult coherent = SampleCoherentScatter(photon.energy, stream, tables);
      cosT = coherent.cosTheta;
      sinT = coherent.sinTheta;
    } else {
      const ComptonResult compton = SampleComptonScatter(photon.energy, stream, tables);
      cosT = compton.cosTheta;
      sinT = compton.sinTheta;
      ScoreDeposit(tally, photon.component, photon.x, photon.y, photon.z,
                   (photon.energy - compton.energy) * photon.weight);
      photon.energy = compton.energy;
      if (photon.energy < kEnergyCutoff) return interactions;
      flight = FlightCoefficientsAt(tables, photon.energy);
    }

    RotateDirection(photon, cosT, sinT, stream);
    photon.component = 2;
  }
}

}  // namespace kelvane
