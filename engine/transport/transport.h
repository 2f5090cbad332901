// Photon transport in the homogeneous soft-tissue cylinder.
#pragma once

#include <cstdint>

#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/chamber_tally.h"
#include "engine/tally/dose_tally.h"
#include "engine/tally/track_length.h"

namespace kelvane {

inline constexpr float kEnergyCutoff = 5.0f;  // keV

// Follows one photon until it is absorbed, escapes, falls below the cut-off, or makes a step
// that leaves a coordinate unchanged; scores its deposits into the tally. Returns the number of
// interactions (photoelectric, coherent and incoherent) the photon made: the run ignores it, the
// benchmarks use it to report the time per interaction.
std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally);

// The same, scoring every flight's path in the pencil chambers as well (ScoreChamberFlight):
// the flight from where the photon entered or last interacted, whether it ends in the phantom or
// beyond it.
std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally, ChamberTally& chamber,
                             const ChamberSetup& setup);

// The same two with the track-length estimator (engine/tally/track_length.h): every flight
// scores its expected deposit in the cells it crosses, and the interaction points score nothing.
// The histories draw the same numbers and take the same paths as with the analog tally; a flight
// that ends the history by leaving a coordinate unchanged scores nothing, as it deposits nothing
// there.
std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally,
                             const TrackLengthSetup& trackLength);
std::int32_t TransportPhoton(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                             const PhysicsTables& tables, DoseTally& tally, ChamberTally& chamber,
                             const ChamberSetup& setup, const TrackLengthSetup& trackLength);

// How a run's flights score, chosen once for all its histories: the analog deposits on the result
// file's grid by its constant layout (ResultFileGrid; DoseTally::onResultFileGrid), the analog
// deposits on any grid (AnyGrid), or the track-length estimator.
enum class FlightScoring { kAnalogOnResultFileGrid, kAnalogOnAnyGrid, kTrackLength };

// What the flights score beside the dose tally: the pencil chambers (with `kChambers`) and the
// track-length estimator's setup (with FlightScoring::kTrackLength); the rest is not read.
struct FlightScorers {
  ChamberTally* chamber = nullptr;
  const ChamberSetup* chamberSetup = nullptr;
  const TrackLengthSetup* trackLength = nullptr;
};

// The four above by what a run chose once, so that a history loop built for one choice holds
// none of the others' code: the same histories and deposits as the overload that takes the same
// scorers. kAnalogOnResultFileGrid needs a tally on the result file's grid.
template <FlightScoring kScoring, bool kChambers>
std::int32_t TransportPhotonBy(Photon& photon, HistoryStream& stream, const BeamGeometry& geometry,
                               const PhysicsTables& tables, DoseTally& tally,
                               const FlightScorers& scorers);

}  // namespace kelvane
