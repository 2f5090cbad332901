#include "engine/transport/transport.h"

#include <cmath>

#include "engine/transport/scattering.h"

namespace kelvane {

namespace {

// Asks for the cache line of a table entry that is about to be read; changes no value.
inline void Prefetch(const void* address) {
  __builtin_prefetch(address);
}

// Asks for the line of the tally cell that a deposit at a point of squared radius
// `radialSquared` and axial position z will go to, on the grid `layout` describes. The cell is
// found in single precision, so at a boundary it may be a neighbour of ScoreDepositOn's: only the
// prefetch can miss. Positions beyond the grid (or not numbers) ask for its first or last slice or
// ring.
template <class Layout>
inline void PrefetchTallyCell(DoseTally& tally, const Layout& layout, std::int32_t component,
                              float radialSquared, float z) {
  const auto lastSlice = static_cast<float>(layout.SliceCount() - 1);
  const auto lastRing = static_cast<float>(layout.Rings() - 1);
  const float slicePosition = layout.SlicePositionF(z);
  const float ringPosition = std::sqrt(radialSquared) * layout.InverseRingWidthF();
  const int slice = static_cast<int>(
      slicePosition < lastSlice ? (slicePosition > 0.0f ? slicePosition : 0.0f) : lastSlice);
  const int ring = static_cast<int>(ringPosition < lastRing ? ringPosition : lastRing);
  const std::size_t index = layout.Index(slice + 1, ring + 1);
  // A tally that keeps history-by-history sums holds the cell's energy beside them.
  if (HistorySums* sums = tally.history.get()) {
    __builtin_prefetch(&sums->cells[index], 1);
  } else {
    __builtin_prefetch(
        &tally.energyKeV[static_cast<std::size_t>(component - 1) * layout.Cells() + index], 1);
  }
}

// What a flight scores besides the analog deposits at the interaction points, and whether those
// are scored: a run without the chamber or the track-length estimator scores nothing along the
// flights, compiled away.
// The call operator takes every flight as drawn; Dose, the flights that the history follows
// (not one that leaves a coordinate unchanged, which ends the history before it is taken).
struct NoFlightScore {
  static constexpr bool kAnalogDeposits = true;
  void operator()(const Photon&, float) const {}
  void Dose(const Photon&, const FlightCoefficients&, float) const {}
};

// The pencil chambers' track-length tally of every flight.
struct ChamberFlightScore {
  static constexpr bool kAnalogDeposits = true;
  ChamberTally& tally;
  const ChamberSetup& setup;
  void operator()(const Photon& photon, float s) const {
    ScoreChamberFlight(tally, setup, photon, s);
  }
  void Dose(const Photon&, const FlightCoefficients&, float) const {}
};

// The track-length dose of every flight, in place of the deposits at the interaction points;
// with the chambers as well with `kChambers`.
template <bool kChambers>
struct TrackLengthFlightScore {
  static constexpr bool kAnalogDeposits = false;
  DoseTally& tally;
  const TrackLengthSetup& setup;
  ChamberTally* chamber = nullptr;
  const ChamberSetup* chamberSetup = nullptr;
  void operator()(const Photon& photon, float s) const {
    if constexpr (kChambers) ScoreChamberFlight(*chamber, *chamberSetup, photon, s);
  }
  void Dose(const Photon& photon, const FlightCoefficients& flight, float s) const {
    ScoreTrackLengthFlight(tally, setup, photon, flight, s);
  }
};

// `layout` places the analog deposits (AnyGrid or ResultFileGrid).
template <class FlightScore, class Layout>
std::int32_t TransportFlights(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                              const PhysicsTables& tables, DoseTally& tally,
                              const FlightScore& scoreFlight, const Layout& layout) {
  const UniformLookups& lookups = stream.lookups();
  const float radiusSquared = geometry.phantomRadius * geometry.phantomRadius;
  std::int32_t interactions = 0;

  if (photon.energy < kEnergyCutoff) return interactions;
  // A coherent scattering keeps the energy and so the coefficients; only a Compton scattering
  // needs new ones.
  FlightCoefficients flight = FlightCoefficientsAt(tables, photon.energy);

  for (;;) {
    // u1 by its table entry: u1 > 0 exactly when the entry is, and -ln u1 is looked up.
    HistoryStream::Window ahead = stream.Ahead();
    while (!(ahead.entries[0] > 0)) {
      stream.Skip(2);
      ahead = stream.Ahead();
    }
    const std::int32_t entry1 = ahead.entries[0];
    const float u2 = ahead.uniforms[1];
    // Should this flight end the history, the next one's first two numbers pick its fan ray and
    // its cone offset.
    Prefetch(&geometry.fanRays[static_cast<std::size_t>(ahead.entries[2])]);
    Prefetch(&geometry.coneOffsets[static_cast<std::size_t>(ahead.entries[3])]);
    stream.Skip(2);

    const float s = lookups.freePath[static_cast<std::size_t>(entry1)] * flight.inverseMu;
    scoreFlight(photon, s);
    const float xNew = photon.x + photon.cosPhi * photon.sinTheta * s;
    const float zNew = photon.z + photon.sinPhi * photon.sinTheta * s;
    const float yNew = photon.y + photon.cosTheta * s;

    // A step that leaves a coordinate unchanged ends the history, as does leaving through an end
    // face or the curved surface; no crossing point is computed.
    // (Tested together, without a branch for each: they almost never hold.)
    if ((xNew == photon.x) | (zNew == photon.z) | (yNew == photon.y)) return interactions;
    // The track-length dose of the flight, to its interaction point or to where it leaves.
    scoreFlight.Dose(photon, flight, s);
    if (std::fabs(zNew) >= geometry.axialHalfLength) return interactions;
    // The curved surface, compared on the squares: no square root.
    const float radialSquared = yNew * yNew + xNew * xNew;
    if (radialSquared >= radiusSquared) return interactions;

    photon.x = xNew;
    photon.y = yNew;
    photon.z = zNew;
    ++interactions;
    if constexpr (FlightScore::kAnalogDeposits) {
      PrefetchTallyCell(tally, layout, photon.component, radialSquared, zNew);
    }

    float cosT;
    float sinT;
    if (u2 < flight.pPe) {
      if constexpr (FlightScore::kAnalogDeposits) {
        ScoreDepositOn(tally, layout, photon.component, photon.x, photon.y, photon.z,
                       photon.energy * photon.weight);
      }
      return interactions;
    } else if (u2 < flight.pPeCoh) {
      const CoherentResult coherent = SampleCoherentScatter(photon.energy, stream, tables);
      cosT = coherent.cosTheta;
      sinT = coherent.sinTheta;
    } else {
      const ComptonResult compton = SampleComptonScatter(photon.energy, stream, tables);
      cosT = compton.cosTheta;
      sinT = compton.sinTheta;
      if constexpr (FlightScore::kAnalogDeposits) {
        ScoreDepositOn(tally, layout, photon.component, photon.x, photon.y, photon.z,
                       (photon.energy - compton.energy) * photon.weight);
      }
      photon.energy = compton.energy;
      if (photon.energy < kEnergyCutoff) return interactions;
      flight = FlightCoefficientsAt(tables, photon.energy);
    }

    // The next numbers are known now: the azimuth's and the next flight's.
    const HistoryStream::Window next = stream.Ahead();
    Prefetch(&lookups.azimuth[static_cast<std::size_t>(next.entries[0])]);
    Prefetch(&lookups.freePath[static_cast<std::size_t>(next.entries[1])]);
    RotateDirection(photon, cosT, sinT, stream);
    photon.component = 2;
  }
}

}  // namespace

template <FlightScoring kScoring, bool kChambers>
std::int32_t TransportPhotonBy(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                               const PhysicsTables& tables, DoseTally& tally,
                               const FlightScorers& scorers) {
  if constexpr (kScoring == FlightScoring::kTrackLength) {
    const TrackLengthFlightScore<kChambers> score{tally, *scorers.trackLength, scorers.chamber,
                                                  scorers.chamberSetup};
    return TransportFlights(photon, stream, geometry, tables, tally, score, AnyGrid{tally.grid});
  } else {
    const auto score = [&] {
      if constexpr (kChambers) {
        return ChamberFlightScore{*scorers.chamber, *scorers.chamberSetup};
      } else {
        return NoFlightScore{};
      }
    }();
    if constexpr (kScoring == FlightScoring::kAnalogOnResultFileGrid) {
      return TransportFlights(photon, stream, geometry, tables, tally, score, ResultFileGrid{});
    } else {
      return TransportFlights(photon, stream, geometry, tables, tally, score, AnyGrid{tally.grid});
    }
  }
}

template std::int32_t TransportPhotonBy<FlightScoring::kAnalogOnResultFileGrid, false>(
    Photon&, HistoryStream&, const BeamGeometry&, const PhysicsTables&, DoseTally&,
    const FlightScorers&);
template std::int32_t TransportPhotonBy<FlightScoring::kAnalogOnResultFileGrid, true>(
    Photon&, HistoryStream&, const BeamGeometry&, const PhysicsTables&, DoseTally&,
    const FlightScorers&);
template std::int32_t TransportPhotonBy<FlightScoring::kAnalogOnAnyGrid, false>(
    Photon&, HistoryStream&, const BeamGeometry&, const PhysicsTables&, DoseTally&,
    const FlightScorers&);
template std::int32_t TransportPhotonBy<FlightScoring::kAnalogOnAnyGrid, true>(
    Photon&, HistoryStream&, const BeamGeometry&, const PhysicsTables&, DoseTally&,
    const FlightScorers&);
template std::int32_t TransportPhotonBy<FlightScoring::kTrackLength, false>(Photon&, HistoryStream&,
                                                                            const BeamGeometry&,
                                                                            const PhysicsTables&,
                                                                            DoseTally&,
                                                                            const FlightScorers&);
template std::int32_t TransportPhotonBy<FlightScoring::kTrackLength, true>(Photon&, HistoryStream&,
                                                                           const BeamGeometry&,
                                                                           const PhysicsTables&,
                                                                           DoseTally&,
                                                                           const FlightScorers&);

// The analog deposits of a run on the result file's grid take its constant layout; any other
// grid is read from the tally.
std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally) {
  if (tally.onResultFileGrid) [[likely]] {
    return TransportPhotonBy<FlightScoring::kAnalogOnResultFileGrid, false>(
        photon, stream, geometry, tables, tally, {});
  }
  return TransportPhotonBy<FlightScoring::kAnalogOnAnyGrid, false>(photon, stream, geometry, tables,
                                                                   tally, {});
}

std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally, ChamberTally& chamber,
                             const ChamberSetup& setup) {
  const FlightScorers scorers{.chamber = &chamber, .chamberSetup = &setup};
  if (tally.onResultFileGrid) [[likely]] {
    return TransportPhotonBy<FlightScoring::kAnalogOnResultFileGrid, true>(photon, stream, geometry,
                                                                           tables, tally, scorers);
  }
  return TransportPhotonBy<FlightScoring::kAnalogOnAnyGrid, true>(photon, stream, geometry, tables,
                                                                  tally, scorers);
}

std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally,
                             const TrackLengthSetup& trackLength) {
  return TransportPhotonBy<FlightScoring::kTrackLength, false>(
      photon, stream, geometry, tables, tally, {.trackLength = &trackLength});
}

std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally, ChamberTally& chamber,
                             const ChamberSetup& setup, const TrackLengthSetup& trackLength) {
  return TransportPhotonBy<FlightScoring::kTrackLength, true>(
      photon, stream, geometry, tables, tally,
      {.chamber = &chamber, .chamberSetup = &setup, .trackLength = &trackLength});
}

}  // namespace kelvane
