// Interaction data of the phantom, scattering functions, air energy transfer and filter
// attenuation: loaded once from the phantom material's file (ICRUSoft.dat by default), AirMUtr.dat
// and Mus.dat, read-only afterwards.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/random/random_stream.h"
#include "formats/constants.h"

namespace kelvane {

inline constexpr int kTissueCapacity = 35;
inline constexpr int kScatterRows = 45;

// The lookups find their row by a linear search for the smallest row whose key lies above the
// argument. That row is a non-decreasing function of the argument, so the row found for the
// lowest argument of an interval is a valid place to start the same search for any argument in
// the interval: the rows skipped all have keys at or below the argument. The builder tabulates,
// per interval, that starting row minus 2, and the search then runs on from there; it finds the
// very row the search from row 2 finds, in a step or two instead of tens.
inline constexpr int kTissueSearchCells = 2048;    // E in steps of 0.125 keV, 0 to 256 keV
inline constexpr float kTissueSearchScale = 8.0f;  // cells per keV
inline constexpr int kScatterSearchCells = 2048;   // x in steps of 1/128 per angstrom, 0 to 16
inline constexpr float kScatterSearchScale = 128.0f;
inline constexpr int kCoherentSearchCells = 512;  // u in steps of 1/512
inline constexpr float kCoherentSearchScale = 512.0f;

// The Compton sampler's binding test keeps a sample of momentum transfer x below 10 1/angstrom
// when its number u4 is at most S(x) / S(45). Over a cell of x 1/128 wide the acceptance moves
// little, so most numbers are decided by the cell alone: entries below `keepBelow` keep the
// sample for every x of the cell, entries from `rejectFrom` on reject it for every x, and only
// those between need the acceptance itself (IncoherentAcceptance).
inline constexpr int kAcceptanceCells = 1280;  // x from 0 to 10 in steps of 1/128
struct AcceptanceBounds {
  std::uint16_t keepBelow;
  std::uint16_t rejectFrom;
};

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

// The flight coefficients are tabulated at energies spaced like single-precision numbers with an
// 11-bit mantissa: 2048 equal steps per octave from 4 keV to 256 keV, a step of at most 1/2048
// of the energy. A cell is found from the bits of the energy, without a search.
inline constexpr int kFlightMantissaBits = 11;
inline constexpr int kFlightOctaves = 6;
inline constexpr std::uint32_t kFlightCells = kFlightOctaves << kFlightMantissaBits;
inline constexpr std::uint32_t kFlightShift = 23 - kFlightMantissaBits;
inline constexpr std::uint32_t kFlightFirstCell = 0x40800000u >> kFlightShift;  // the bits of 4.0f
inline constexpr float kFlightLowestEnergy = 4.0f;

// The data as the three files give them.
struct TissueCoefficients {
  std::int32_t rowCount = 0;
  // Indexed 1..rowCount; energies in keV, coefficients per cm.
  std::array<float, kTissueCapacity + 1> rowEnergy{};
  std::array<float, kTissueCapacity + 1> coherent{};
  std::array<float, kTissueCapacity + 1> incoherent{};
  std::array<float, kTissueCapacity + 1> photoelectric{};
};

struct ScatterFunctions {
  // Indexed 1..45.
  std::array<float, kScatterRows + 1> momentumTransfer{};    // 1/angstrom
  std::array<float, kScatterRows + 1> coherentCumulative{};  // running integral of F^2
  std::array<float, kScatterRows + 1> incoherentFunction{};  // S(x)
};

struct PhysicsData {
  // The phantom's material as line 2 of its file names it after the density
  // ("1.000  material = ICRU soft tissue"); empty for a file that names none.
  std::string material;
  // The file the phantom material's coefficients were read from, in the format of ICRUSoft.dat.
  std::string materialFile = "ICRUSoft.dat";
  TissueCoefficients tissue;
  ScatterFunctions scatter;
  // Air's energy-transfer coefficient times the phantom's density, by energy bin 1..300: a
  // deposit per cm^3 of phantom over the air kerma it makes is then dose over air kerma.
  // AirMUtr.dat holds it for the density on line 2 of the ICRUSoft.dat beside it; for a phantom of
  // another material file it is scaled by that material's density over this one.
  std::array<float, kEnergyBins + 1> airEnergyTransfer{};
  std::array<float, kEnergyBins + 1> filterAttenuation{};  // per cm, indexed by bin 1..300
  // For a material file other than ICRUSoft.dat: its density (line 2) and that of ICRUSoft.dat,
  // which AirMUtr.dat was made for (g/cm3); both 0 for ICRUSoft.dat itself, which needs no scale.
  float materialDensity = 0.0f;
  float airFileDensity = 0.0f;
  // The FNV-1a hashes (Fnv1a64Hex) of the bytes ReadPhysicsData parsed, of the material file,
  // AirMUtr.dat and Mus.dat in this order; empty for data made otherwise.
  std::array<std::string, 3> dataHashes;
};

class PhysicsTables;
// Derives every table the lookups use from the data; the only way to make PhysicsTables. Throws
// std::invalid_argument for a tissue row count outside 2 to 35, which no lookup could use. The
// data are not checked otherwise: the lookups need the conditions LoadPhysicsTables checks.
PhysicsTables BuildPhysicsTables(const PhysicsData& data);

// The data and the tables derived from them, all read-only once built. Made only by
// BuildPhysicsTables (and copied): the lookups read the derived tables without asking whether
// they are there. A test that changes a table does so in a copy.
class PhysicsTables : public PhysicsData {
 public:
  // Natural logarithms of the tissue columns (single precision).
  std::array<float, kTissueCapacity + 1> logEnergy{};
  std::array<float, kTissueCapacity + 1> logCoherent{};
  std::array<float, kTissueCapacity + 1> logIncoherent{};
  std::array<float, kTissueCapacity + 1> logPhotoelectric{};
  // Starting row minus 2 of the tissue row search for E in [c / 8, (c + 1) / 8) keV.
  std::array<std::uint8_t, kTissueSearchCells> tissueSearchFrom{};
  // The flight coefficients of the log-log interpolation, evaluated in double precision at the
  // energies of the cell edges (node n at 4 x 2^(n / 2048) x (1 + (n % 2048) / 2048) keV), and
  // between them taken linearly in energy. Within a row interval the curve is a power E^b of
  // the energy, and over a cell the straight line departs from it by b (b - 1) / 8 x 2^-22 of
  // the value, a few millionths for the slopes of tissue data; in the cell that holds a row
  // energy, where the slope changes by db, by at most db / 8192 of it. Both lie far below the
  // statistical noise of any run, for a lookup with no search, logarithm, exponential or
  // division.
  std::array<FlightCoefficients, kFlightCells + 1> flightNodes{};

  float coherentTotal = 0.0f;    // coherentCumulative(45)
  float incoherentLimit = 0.0f;  // incoherentFunction(45)
  // S(x) / S(45) at each row and its slope per 1/angstrom towards the next row: the probability
  // that the Compton sampler keeps a sample, as a straight line on every interval.
  std::array<float, kScatterRows + 1> incoherentRatio{};
  std::array<float, kScatterRows + 1> incoherentRatioSlope{};
  // Starting row minus 2 of the momentum transfer search for x in [c / 128, (c + 1) / 128).
  std::array<std::uint8_t, kScatterSearchCells> momentumSearchFrom{};
  // The entries that decide the binding test alone for x in [c / 128, (c + 1) / 128).
  std::array<AcceptanceBounds, kAcceptanceCells> acceptanceBounds{};
  // Starting row minus 2 of the cumulative search in SampleCoherentMomentum for u in
  // [c / 512, (c + 1) / 512).
  std::array<std::uint8_t, kCoherentSearchCells> cumulativeSearchFrom{};

 private:
  PhysicsTables() = default;
  friend PhysicsTables BuildPhysicsTables(const PhysicsData& data);
};

// Reads the three files from `directory` (the working directory by default), the phantom's
// coefficients from `materialFile` (a file in the format of ICRUSoft.dat). Throws InputError
// naming the file and line when a file is missing, short, not numeric, or breaks a condition the
// lookups rely on: a tissue row count of 2 to 35; strictly increasing energies, momentum
// transfers and coherent cumulatives; positive coefficients; a last row energy above 150 keV; a
// last momentum transfer of at least 10 1/angstrom; momentum transfers and incoherent functions
// of 0 or more; and in AirMUtr.dat and Mus.dat, line i giving the energy of bin i, i x 0.5 keV.
PhysicsData ReadPhysicsData(const std::filesystem::path& directory = ".",
                            const std::string& materialFile = "ICRUSoft.dat");

// BuildPhysicsTables(ReadPhysicsData(directory, materialFile)).
PhysicsTables LoadPhysicsTables(const std::filesystem::path& directory = ".",
                                const std::string& materialFile = "ICRUSoft.dat");

// The lookups run once per photon flight or scattering trial: they allocate nothing and read
// only the tables. Each searches from row 2 for the smallest row whose key lies above the
// argument and stops at the last row, so that arguments at or beyond the last row extrapolate
// along the last interval.

// The starting row of a search for `key` in a table of starting rows over cells of width
// 1 / scale from 0: row 2 for a key outside the cells (negative, too large or not a number).
template <std::size_t Cells>
inline std::size_t SearchStart(const std::array<std::uint8_t, Cells>& searchFrom, float scale,
                               float key) {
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
inline std::size_t FindRow(const std::array<float, N>& keys, std::size_t i, std::size_t last,
                           float key) {
  if (i < last) i += static_cast<std::size_t>(!(keys[i] > key));
  while (i < last && !(keys[i] > key)) ++i;
  return i;
}

// Log-log interpolation of the three tissue coefficients at E keV, in single precision. An
// energy equal to a row's energy returns that row's values.
inline TissueValues InterpolateTissue(const PhysicsTables& tables, float E) {
  const TissueCoefficients& t = tables.tissue;
  const auto last = static_cast<std::size_t>(t.rowCount);
  const std::size_t i =
      FindRow(t.rowEnergy, SearchStart(tables.tissueSearchFrom, kTissueSearchScale, E), last, E);
  const std::size_t j = i - 1;
  const float f = (std::log(E) - tables.logEnergy[j]) / (tables.logEnergy[i] - tables.logEnergy[j]);
  auto at = [&](const std::array<float, kTissueCapacity + 1>& logs) {
    return std::exp(logs[j] + (logs[i] - logs[j]) * f);
  };
  return TissueValues{at(tables.logCoherent), at(tables.logIncoherent),
                      at(tables.logPhotoelectric)};
}

// The flight coefficients from the three coefficients, in single precision.
inline FlightCoefficients FlightCoefficientsOf(TissueValues v) {
  const float mu = v.photoelectric + v.incoherent + v.coherent;
  return FlightCoefficients{1.0f / mu, v.photoelectric / mu, (v.photoelectric + v.coherent) / mu};
}

// The flight coefficients at E keV: from 4 to 256 keV, which holds every energy a photon of a run
// has (from the 5 keV cut-off to the 150 keV of bin 300), from the nodes, linear within a cell;
// outside, from the interpolation itself.
inline FlightCoefficients FlightCoefficientsAt(const PhysicsTables& tables, float E) {
  // The cell is the energy's exponent and leading mantissa bits counted from 4 keV; an energy
  // below 4 keV, negative or not a number wraps to a large cell.
  const auto bits = std::bit_cast<std::uint32_t>(E);
  const std::uint32_t cell = (bits >> kFlightShift) - kFlightFirstCell;
  if (!(cell < kFlightCells)) return FlightCoefficientsOf(InterpolateTissue(tables, E));
  // The position within the cell, from the remaining mantissa bits: exact.
  const float f = static_cast<float>(bits & ((1u << kFlightShift) - 1u)) *
                  (1.0f / static_cast<float>(1u << kFlightShift));
  const FlightCoefficients* node = &tables.flightNodes[cell];
  return FlightCoefficients{node[0].inverseMu + (node[1].inverseMu - node[0].inverseMu) * f,
                            node[0].pPe + (node[1].pPe - node[0].pPe) * f,
                            node[0].pPeCoh + (node[1].pPeCoh - node[0].pPeCoh) * f};
}

// The lower row j of the momentum transfer interval [j, j + 1] that holds x.
inline std::size_t MomentumInterval(const PhysicsTables& tables, float x) {
  return FindRow(tables.scatter.momentumTransfer,
                 SearchStart(tables.momentumSearchFrom, kScatterSearchScale, x), kScatterRows, x) -
         1;
}

// Linear interpolation of S(x).
inline float InterpolateIncoherentFunction(const PhysicsTables& tables, float x) {
  const ScatterFunctions& s = tables.scatter;
  const std::size_t j = MomentumInterval(tables, x);
  const std::size_t i = j + 1;
  return s.incoherentFunction[j] + (s.incoherentFunction[i] - s.incoherentFunction[j]) /
                                       (s.momentumTransfer[i] - s.momentumTransfer[j]) *
                                       (x - s.momentumTransfer[j]);
}

// S(x) / S(45), linear between rows like InterpolateIncoherentFunction, from the per-row values
// and slopes: no division.
inline float IncoherentAcceptance(const PhysicsTables& tables, float x) {
  const std::size_t j = MomentumInterval(tables, x);
  return tables.incoherentRatio[j] +
         tables.incoherentRatioSlope[j] * (x - tables.scatter.momentumTransfer[j]);
}

// Whether the binding test keeps a Compton sample of momentum transfer x, 0 <= x < 10, on the
// number of stream entry `entry`: IncoherentAcceptance(tables, x) >= UniformFromEntry(entry),
// decided by the entry's place among the bounds of x's cell where it can be.
inline bool KeepsComptonSample(const PhysicsTables& tables, float x, std::int32_t entry) {
  const AcceptanceBounds bounds =
      tables.acceptanceBounds[static_cast<std::size_t>(x * kScatterSearchScale)];
  if (entry < bounds.keepBelow) return true;
  if (entry >= bounds.rejectFrom) return false;
  return !(IncoherentAcceptance(tables, x) < UniformFromEntry(entry));
}

// Inverse of the coherent cumulative at u in [0, 1): the momentum transfer x whose cumulative
// is u x coherentTotal, linear between rows.
inline float SampleCoherentMomentum(const PhysicsTables& tables, float u) {
  const ScatterFunctions& s = tables.scatter;
  const float t = u * tables.coherentTotal;
  const std::size_t i =
      FindRow(s.coherentCumulative,
              SearchStart(tables.cumulativeSearchFrom, kCoherentSearchScale, u), kScatterRows, t);
  const std::size_t j = i - 1;
  return s.momentumTransfer[j] + (s.momentumTransfer[i] - s.momentumTransfer[j]) *
                                     (t - s.coherentCumulative[j]) /
                                     (s.coherentCumulative[i] - s.coherentCumulative[j]);
}

}  // namespace kelvane
