// Interaction data of the phantom, scattering functions, air energy transfer and filter
// attenuation: loaded once from ICRUSoft.dat, AirMUtr.dat and Mus.dat, read-only afterwards.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kelvane {

inline constexpr int kTissueCapacity = 35;
inline constexpr int kScatterRows = 45;
inline constexpr int kPhysicsBins = 300;

// The lookups find their row by a linear search from row 2 for the smallest row whose key lies
// above the argument. That row is a non-decreasing function of the argument, so the row found
// for the lowest argument of an interval is a valid place to start the same search for any
// argument in the interval: the rows skipped all have keys at or below the argument. The tables
// below hold, per interval, that starting row minus 2 (so that a zero-filled table means "start
// at row 2", the plain search), and the search then runs on from there; it finds the very row
// the search from row 2 finds, in a step or two instead of tens.
inline constexpr int kTissueSearchCells = 2048;    // E in steps of 0.125 keV, 0 to 256 keV
inline constexpr float kTissueSearchScale = 8.0f;  // cells per keV
inline constexpr int kScatterSearchCells = 2048;   // x in steps of 1/128 per angstrom, 0 to 16
inline constexpr float kScatterSearchScale = 128.0f;
inline constexpr int kCoherentSearchCells = 512;   // u in steps of 1/512
inline constexpr float kCoherentSearchScale = 512.0f;

struct TissueValues {
  float coherent;
  float incoherent;
  float photoelectric;
};

// What a photon flight needs of the coefficients at its energy: the mean free path 1 / mu, with
// mu = mu_pe + mu_inc + mu_coh, and the two thresholds pPe = mu_pe / mu and
// pPeCoh = (mu_pe + mu_coh) / mu that choose the interaction.
struct FlightCoefficients {
  float inverseMu;  // cm
  float pPe;
  float pPeCoh;
};

// Every interval between two tissue rows is cut into this many equal steps of energy, and the
// flight coefficients are tabulated at the ends of each step (see TissueCoefficients).
inline constexpr int kTissueSubsteps = 128;

struct TissueCoefficients {
  std::int32_t rowCount = 0;
  // Indexed 1..rowCount; energies in keV, coefficients per cm.
  std::array<float, kTissueCapacity + 1> rowEnergy{};
  std::array<float, kTissueCapacity + 1> coherent{};
  std::array<float, kTissueCapacity + 1> incoherent{};
  std::array<float, kTissueCapacity + 1> photoelectric{};
  // Natural logarithms of the columns above, taken once at load time (single precision).
  std::array<float, kTissueCapacity + 1> logEnergy{};
  std::array<float, kTissueCapacity + 1> logCoherent{};
  std::array<float, kTissueCapacity + 1> logIncoherent{};
  std::array<float, kTissueCapacity + 1> logPhotoelectric{};
  // Starting row minus 2 of the row search for E in [c / 8, (c + 1) / 8) keV.
  std::array<std::uint8_t, kTissueSearchCells> searchFrom{};
  // The interpolated values at the energy of every bin, bin x 0.5 keV for bins 1..300, taken
  // once by ComputeDerivedValues with the interpolation itself. Every history starts at a bin
  // energy, so its first flight reads them instead of interpolating.
  std::array<TissueValues, kPhysicsBins + 1> atBinEnergy{};
  bool binValuesReady = false;
  // The flight coefficients of the log-log interpolation, evaluated in double precision at the
  // kTissueSubsteps + 1 equally spaced energies of each row interval (row j's nodes from
  // (j - 1) x (kTissueSubsteps + 1)), and between them taken linearly in energy. The step is at
  // most 1/1000 of the energy for the shipped rows, so the straight line departs from the
  // interpolated curve by about a millionth of the value: far below the statistical noise of
  // any run, for a lookup with no logarithm, exponential or division.
  std::array<FlightCoefficients, (kTissueCapacity - 1) * (kTissueSubsteps + 1)> flightNodes{};
  // kTissueSubsteps / (rowEnergy(j + 1) - rowEnergy(j)), by row j.
  std::array<float, kTissueCapacity + 1> substepScale{};
  // The flight coefficients at every bin energy, in double precision like the nodes.
  std::array<FlightCoefficients, kPhysicsBins + 1> flightAtBinEnergy{};
  bool flightNodesReady = false;
};

struct ScatterFunctions {
  // Indexed 1..45.
  std::array<float, kScatterRows + 1> momentumTransfer{};    // 1/angstrom
  std::array<float, kScatterRows + 1> coherentCumulative{};  // running integral of F^2
  std::array<float, kScatterRows + 1> incoherentFunction{};  // S(x)
  float coherentTotal = 0.0f;    // coherentCumulative(45)
  float incoherentLimit = 0.0f;  // incoherentFunction(45)
  // S(x) / S(45) at each row and its slope per 1/angstrom towards the next row: the probability
  // that the Compton sampler keeps a sample, as a straight line on every interval.
  std::array<float, kScatterRows + 1> incoherentRatio{};
  std::array<float, kScatterRows + 1> incoherentRatioSlope{};
  bool ratiosReady = false;
  // Starting row minus 2 of the momentum transfer search for x in [c / 128, (c + 1) / 128).
  std::array<std::uint8_t, kScatterSearchCells> momentumSearchFrom{};
  // Starting row minus 2 of the cumulative search in SampleCoherentMomentum for u in
  // [c / 512, (c + 1) / 512).
  std::array<std::uint8_t, kCoherentSearchCells> cumulativeSearchFrom{};
};

struct PhysicsTables {
  TissueCoefficients tissue;
  ScatterFunctions scatter;
  std::array<float, kPhysicsBins + 1> airEnergyTransfer{};  // indexed by energy bin 1..300
  std::array<float, kPhysicsBins + 1> filterAttenuation{};  // per cm, indexed by bin 1..300
};

// Reads the three files from `directory` (the working directory by default). Throws InputError
// naming the file and line when a file is missing, short, not numeric, or breaks a condition the
// lookups rely on: a tissue row count of 2 to 35; strictly increasing energies, momentum
// transfers and coherent cumulatives; positive coefficients; a last row energy above 150 keV; a
// last momentum transfer of at least 10 1/angstrom.
PhysicsTables LoadPhysicsTables(const std::filesystem::path& directory = ".");

// Sets the fields derived from the stored columns: the logarithms of the tissue columns,
// coherentTotal, incoherentLimit, the starting rows of the searches and the tissue values at the
// bin energies. LoadPhysicsTables calls it; tables built by hand may too (without it, every
// search starts at row 2 and every energy is interpolated). Call it again after changing a
// column.
void ComputeDerivedValues(PhysicsTables& tables);

// The lookups run once per photon flight or scattering trial: they allocate nothing and read
// only the tables. Each searches from row 2 for the smallest row whose key lies above the
// argument and stops at the last row, so that arguments at or beyond the last row extrapolate
// along the last interval.

// The starting row of a search for `key` in a table of starting rows over cells of width
// 1 / scale from 0: row 2 for a key outside the cells (negative, too large or not a number).
template <std::size_t Cells>
inline std::size_t SearchStart(const std::array<std::uint8_t, Cells>& searchFrom, float scale, float key) {
  // key * scale is exact for the power-of-two scales used, so the cell is floor(key * scale).
  const float cell = key * scale;
  if (!(cell >= 0.0f && cell < static_cast<float>(Cells))) return 2;
  return 2 + searchFrom[static_cast<std::size_t>(cell)];
}

// The search itself, from row `i`: the smallest row from there whose key lies above `key`, or
// `last`. The first step is taken without a branch: the starting rows leave at most one row to
// pass in nearly every cell, and whether to pass it is a coin toss that a predicted branch would
// often lose. The loop then finds nothing to do, or finishes a longer search in a coarse table.
template <std::size_t N>
inline std::size_t FindRow(const std::array<float, N>& keys, std::size_t i, std::size_t last, float key) {
  if (i < last) i += static_cast<std::size_t>(!(keys[i] > key));
  while (i < last && !(keys[i] > key)) ++i;
  return i;
}

// Log-log interpolation of the three tissue coefficients at E keV, in single precision. An
// energy equal to a row's energy returns that row's values. InterpolateTissue below is the one
// to call; this is the interpolation itself.
inline TissueValues InterpolateTissueRows(const PhysicsTables& tables, float E) {
  const TissueCoefficients& t = tables.tissue;
  const auto last = static_cast<std::size_t>(t.rowCount);
  const std::size_t i = FindRow(t.rowEnergy, SearchStart(t.searchFrom, kTissueSearchScale, E), last, E);
  const std::size_t j = i - 1;
  const float f = (std::log(E) - t.logEnergy[j]) / (t.logEnergy[i] - t.logEnergy[j]);
  return TissueValues{
      std::exp(t.logCoherent[j] + (t.logCoherent[i] - t.logCoherent[j]) * f),
      std::exp(t.logIncoherent[j] + (t.logIncoherent[i] - t.logIncoherent[j]) * f),
      std::exp(t.logPhotoelectric[j] + (t.logPhotoelectric[i] - t.logPhotoelectric[j]) * f)};
}

// The same, taking the values at a bin energy from the table ComputeDerivedValues made with
// InterpolateTissueRows: the same function of E, so the same bits.
inline TissueValues InterpolateTissue(const PhysicsTables& tables, float E) {
  const TissueCoefficients& t = tables.tissue;
  const float twice = E * 2.0f;  // exact: E is a bin energy when this is a whole number
  if (t.binValuesReady && twice >= 1.0f && twice <= static_cast<float>(kPhysicsBins)) {
    const auto bin = static_cast<std::size_t>(twice);
    if (static_cast<float>(bin) == twice) return t.atBinEnergy[bin];
  }
  return InterpolateTissueRows(tables, E);
}

// The flight coefficients from the three coefficients, in single precision.
inline FlightCoefficients FlightCoefficientsOf(TissueValues v) {
  const float mu = v.photoelectric + v.incoherent + v.coherent;
  return FlightCoefficients{1.0f / mu, v.photoelectric / mu, (v.photoelectric + v.coherent) / mu};
}

// The flight coefficients at E keV: at a bin energy from flightAtBinEnergy, between the first
// and the last row from the nodes, linear within a step; outside the rows (extrapolation), or
// for tables without the derived values, from InterpolateTissue.
// FlightCoefficientsBetweenRows is the same without the test for a bin energy, for energies that
// are almost never one (after a Compton scattering); at a bin energy it gives the value of the
// nodes, which differs from the one at the bin by about a millionth.
inline FlightCoefficients FlightCoefficientsBetweenRows(const PhysicsTables& tables, float E);

inline FlightCoefficients FlightCoefficientsAt(const PhysicsTables& tables, float E) {
  const TissueCoefficients& t = tables.tissue;
  if (!t.flightNodesReady) return FlightCoefficientsOf(InterpolateTissue(tables, E));
  const float twice = E * 2.0f;  // exact: E is a bin energy when this is a whole number
  if (twice >= 1.0f && twice <= static_cast<float>(kPhysicsBins)) {
    const auto bin = static_cast<std::size_t>(twice);
    if (static_cast<float>(bin) == twice) return t.flightAtBinEnergy[bin];
  }
  return FlightCoefficientsBetweenRows(tables, E);
}

inline FlightCoefficients FlightCoefficientsBetweenRows(const PhysicsTables& tables, float E) {
  const TissueCoefficients& t = tables.tissue;
  if (!t.flightNodesReady) return FlightCoefficientsOf(InterpolateTissue(tables, E));
  const auto last = static_cast<std::size_t>(t.rowCount);
  const std::size_t i = FindRow(t.rowEnergy, SearchStart(t.searchFrom, kTissueSearchScale, E), last, E);
  const std::size_t j = i - 1;
  if (!(E >= t.rowEnergy[j] && E < t.rowEnergy[i])) return FlightCoefficientsOf(InterpolateTissueRows(tables, E));
  const float position = (E - t.rowEnergy[j]) * t.substepScale[j];
  std::size_t step = static_cast<std::size_t>(position);
  if (step >= static_cast<std::size_t>(kTissueSubsteps)) step = kTissueSubsteps - 1;
  const float f = position - static_cast<float>(step);
  const FlightCoefficients* node = &t.flightNodes[(j - 1) * (kTissueSubsteps + 1) + step];
  return FlightCoefficients{node[0].inverseMu + (node[1].inverseMu - node[0].inverseMu) * f,
                            node[0].pPe + (node[1].pPe - node[0].pPe) * f,
                            node[0].pPeCoh + (node[1].pPeCoh - node[0].pPeCoh) * f};
}

// Linear interpolation of S(x).
inline float InterpolateIncoherentFunction(const PhysicsTables& tables, float x) {
  const ScatterFunctions& s = tables.scatter;
  const std::size_t i = FindRow(s.momentumTransfer, SearchStart(s.momentumSearchFrom, kScatterSearchScale, x), kScatterRows, x);
  const std::size_t j = i - 1;
  return s.incoherentFunction[j] + (s.incoherentFunction[i] - s.incoherentFunction[j]) /
                                       (s.momentumTransfer[i] - s.momentumTransfer[j]) *
                                       (x - s.momentumTransfer[j]);
}

// S(x) / S(45), linear between rows like InterpolateIncoherentFunction, from the per-row values
// and slopes that ComputeDerivedValues sets: no division. Tables without them divide.
inline float IncoherentAcceptance(const PhysicsTables& tables, float x) {
  const ScatterFunctions& s = tables.scatter;
  if (!s.ratiosReady) return InterpolateIncoherentFunction(tables, x) / s.incoherentLimit;
  const std::size_t i = FindRow(s.momentumTransfer, SearchStart(s.momentumSearchFrom, kScatterSearchScale, x), kScatterRows, x);
  const std::size_t j = i - 1;
  return s.incoherentRatio[j] + s.incoherentRatioSlope[j] * (x - s.momentumTransfer[j]);
}

// Inverse of the coherent cumulative at u in [0, 1): the momentum transfer x whose cumulative
// is u x coherentTotal, linear between rows.
inline float SampleCoherentMomentum(const PhysicsTables& tables, float u) {
  const ScatterFunctions& s = tables.scatter;
  const float t = u * s.coherentTotal;
  const std::size_t i = FindRow(s.coherentCumulative, SearchStart(s.cumulativeSearchFrom, kCoherentSearchScale, u), kScatterRows, t);
  const std::size_t j = i - 1;
  return s.momentumTransfer[j] + (s.momentumTransfer[i] - s.momentumTransfer[j]) *
                                     (t - s.coherentCumulative[j]) /
                                     (s.coherentCumulative[i] - s.coherentCumulative[j]);
}

}  // namespace kelvane
