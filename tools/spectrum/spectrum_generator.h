// The spectrum generator behind kelvane-spectrum: TASMIP tungsten-anode tube spectra (Boone and
// Seibert, Med Phys 24 (1997) 1661), resampled to the 0.5-keV bins, filtered by flat aluminium,
// optional copper and a bowtie filter, written as the spectrum CSV file the set-up screen reads.
#pragma once

#include <array>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "formats/run_conditions/run_conditions_writer.h"

namespace kelvane::spectrum {

// Values per 0.5-keV energy bin; index k = 1..300 is the energy k x 0.5 keV, index 0 unused.
using BinValues = std::array<double, kEnergyBins + 1>;

inline constexpr double kMinTubeVoltage = 30.0;  // range of the TASMIP model, kV
inline constexpr double kMaxTubeVoltage = 140.0;

// TASMIP coefficients: phi(E) = sum_j a_j kV^j photons / mm^2 / mAs at 1 m in the 1-keV
// interval E - 0.5 .. E + 0.5 keV, for E = firstEnergy, firstEnergy + 1, ...
struct TasmipTable {
  int firstEnergy = 0;
  std::vector<std::vector<double>> coefficients;  // [E - firstEnergy][j]
};

// The physics data the generator needs, looked up once per energy bin.
struct SpectrumData {
  TasmipTable tasmip;
  BinValues aluminiumMu{};  // 1/cm: xraylib total cross section of Al x 2.699 g/cm^3
  BinValues copperMu{};     // 1/cm: xraylib total cross section of Cu x 8.96 g/cm^3
  BinValues airMuEn{};      // cm^2/g: NIST mu_en/rho of dry air, log-log interpolated
};

// Reads dataDir/tasmip.csv and dataDir/nist/air_dry.csv and tabulates the coefficients.
// Throws InputError when a table is missing or malformed.
SpectrumData LoadSpectrumData(const std::filesystem::path& dataDir);

TasmipTable ParseTasmipTable(const std::string& text, const std::string& label);
// Log-log interpolation in a table of (energy keV, value) rows in increasing energy; a repeated
// energy (an absorption edge) takes the upper branch above the edge. Clamped at the ends.
double InterpolateLogLog(const std::vector<std::array<double, 2>>& table, double energy);

enum class Bowtie { kBody, kHead, kFlat };

// Extra aluminium path of the bowtie filter, mm, for the ray at `position` cm off axis at the
// rotation centre.
double BowtiePathMm(Bowtie bowtie, double position);

// The unfiltered tube spectrum in the 0.5-keV bins. Each 1-keV TASMIP interval is spread
// uniformly over its width, so the total fluence is kept; bins above kV are 0.
BinValues TubeSpectrum(const TasmipTable& tasmip, double kV);

// `spectrum` after `aluminiumMm` of Al and `copperMm` of Cu.
BinValues Attenuate(const SpectrumData& data, const BinValues& spectrum, double aluminiumMm,
                    double copperMm);

// Air kerma of `spectrum` after `extraAluminiumMm` more aluminium, in relative units.
double AirKerma(const SpectrumData& data, const BinValues& spectrum, double extraAluminiumMm);

// The first half-value layer (mm Al): the aluminium that halves the air kerma, by bisection.
double FirstHalfValueLayer(const SpectrumData& data, const BinValues& spectrum);

// Fluence-weighted mean energy, keV.
double MeanEnergy(const BinValues& spectrum);

struct GeneratorOptions {
  double kV = 0.0;
  double flatAluminiumMm = 0.0;
  double copperMm = 0.0;
  Bowtie bowtie = Bowtie::kBody;
  std::vector<double> positions;  // cm at the rotation centre; first 0, increasing; at most 26
  double focusToCentre = 60.0;    // cm, for the fan-angle row
};

struct GeneratedSpectrum {
  SpectrumSet set;  // comment, positions, total Al paths, fluences
  std::array<double, kSpectrumDirections> fanAngleDeg{};
  double centralHalfValueLayer = 0.0;  // mm Al
  double centralMeanEnergy = 0.0;      // keV
};

GeneratedSpectrum GenerateSpectrum(const SpectrumData& data, const GeneratorOptions& options);

// The flat aluminium (mm) that gives the central ray the first HVL `targetMm`, by bisection;
// options.flatAluminiumMm is ignored. Throws std::invalid_argument when no thickness from 0 to
// 100 mm reaches the target.
double FindFlatAluminium(const SpectrumData& data, GeneratorOptions options, double targetMm);

// The file's text: comment, N, three label rows, 300 energy rows; "." decimals, CR LF line ends.
std::string FormatSpectrumFile(const GeneratedSpectrum& spectrum, const GeneratorOptions& options);

// The whole command line (without the program name). Returns the exit status: 0 on success,
// 1 after a message on `err` (bad arguments, unreadable data, unwritable output; no file is
// written then).
int RunSpectrumTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kelvane::spectrum
