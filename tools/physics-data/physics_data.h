// Generator of the engine's physics data files ICRUSoft.dat, AirMUtr.dat and Mus.dat, from the
// xraylib cross sections and form factors and the NIST mass energy-absorption tables.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::physics_data {

// A failure of the generator: a bad option, an unreadable table, an xraylib error.
class GeneratorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ElementFraction {
  int Z;
  double massFraction;
};

struct Material {
  std::string name;
  std::vector<ElementFraction> elements;
  double density;     // g/cm^3
  std::string title;  // what line 2 of ICRUSoft.dat names it: "ICRU four-component soft tissue"
};

// The built-in phantom materials: "icru4" (ICRU four-component soft tissue, the default),
// "water", "pmma", "polyethylene" ((C2H4)n at 0.96 g/cm3) and "icru44" (ICRU-44 soft tissue).
Material BuiltInMaterial(std::string_view name);
std::vector<std::string> BuiltInMaterialNames();

// A composition such as "H:0.111894,O:0.888106" (element symbol or atomic number, then the mass
// fraction). The fractions must add up to 1 within 0.001; they are then scaled to sum exactly 1.
Material ParseComposition(std::string_view text, double density);

// A NIST table of mass attenuation and energy-absorption coefficients, as
// "energy_MeV,mu_over_rho,mu_en_over_rho" lines; '#' lines are comments. A repeated energy marks
// an absorption edge: the first row is the value just below it, the second just above.
struct NistTable {
  std::string label;
  std::vector<double> energy;  // MeV, non-decreasing
  std::vector<double> muOverRho;
  std::vector<double> muEnOverRho;
};

NistTable ReadNistTable(const std::filesystem::path& path);

enum class NistColumn { kMuOverRho, kMuEnOverRho };

// Log-log interpolation within the segment E_k <= E < E_k+1 of distinct energies, so that at an
// edge energy the value above the edge is taken. Energies below the first row take the first
// row's value; energies above the last row are refused.
double InterpolateNist(const NistTable& table, NistColumn column, double energyMeV);

// The value a field written by ScientificField(value, width, decimals) holds, read back.
double RoundToField(double value, int decimals);

// Energy grid of the tissue table: 35 energies in keV, log-spaced from 4 to 200 keV, each
// rounded to the four significant digits its MeV field holds.
std::vector<double> TissueEnergyGrid();

// Momentum-transfer grid of the scattering table: 45 values in 1/angstrom from 0 to 12.5,
// x_k = A (exp(0.11 (k - 1)) - 1), dense at small x where F^2 and S(x) change fast, each
// rounded to its field's four significant digits.
std::vector<double> MomentumTransferGrid();

// Warnings for elements whose K or L1 absorption edge lies between the first and the last
// tissue row: log-log interpolation between rows cannot follow the jump there.
std::vector<std::string> EdgeWarnings(const Material& material);

// The file contents, CR LF line ends.
// Line 2 is the density, then the material's title: "1.000  material = water".
std::string MakeTissueFile(const Material& material);
std::string MakeAirFile(const NistTable& air, double phantomDensity);
std::string MakeFilterFile(const NistTable& aluminium);

}  // namespace kelvane::physics_data
