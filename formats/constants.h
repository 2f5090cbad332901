// The numbers that the engine, the files it reads and writes, and the front end share.
#pragma once

namespace kelvane {

// Energy bins: bin k is the photon energy k x 0.5 keV, for k = 1..300, in the spectrum files,
// joken.dat, AirMUtr.dat, Mus.dat and the engine's bin loop.
inline constexpr int kEnergyBins = 300;
inline constexpr float kBinWidth = 0.5f;  // keV
// 5 keV, the transport's cut-off: no lower bin ever runs a history.
inline constexpr int kFirstRunBin = 10;

// The result file's grid (DoseGrid(), formats/grid/dose_grid.h, which the tally and every reader
// of doses place cells by): 40 slices of 0.5 cm along the body axis (by |z|) and 200 rings of
// 0.1 cm about it.
inline constexpr int kTallySlices = 40;
inline constexpr int kTallyRings = 200;
inline constexpr float kSliceThickness = 0.5f;  // cm
inline constexpr float kRingWidth = 0.1f;       // cm

// The engine-wide value of pi: the single-precision value of 3.141592, not the nearest float to
// pi (3.1415927), in the ring volumes, the scattering azimuth and the angles.
inline constexpr float kPi = 3.141592f;

}  // namespace kelvane
