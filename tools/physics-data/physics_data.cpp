/*
 * Builds the text of the engine's physics data files from a material's composition, xraylib cross
 * sections and two NIST tables. A Material comes from the built-in list or from a parsed
 * composition, and its mass fractions weight the xraylib values of its elements. The tissue file
 * samples these on two grids that are rounded to the printed digits first, so that each
 * coefficient belongs to exactly the abscissa in the file. The air and filter files walk 300 equal
 * energy bins and interpolate the NIST tables. The file makers return strings and write nothing
 * themselves; xraylib is initialised on first need, and bad input or a failed lookup throws
 * GeneratorError.
 */
#include "tools/physics-data/physics_data.h"

#include <xraylib/xraylib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "formats/text/number_format.h"

namespace kelvane::physics_data {
namespace {

// The line end is written out explicitly, so the files come out the same on each platform as long
// as the strings are written as bytes.
constexpr char kLineEnd[] = "\r\n";
// This count is also printed as the first line of the tissue file, so the header and the number of
// rows change together.
constexpr int kTissueRows = 35;
constexpr int kScatterRows = 45;
// 300 bins of 0.0005 MeV run from 0.5 keV to 150 keV. The air and filter files share this grid.
constexpr int kBins = 300;
constexpr double kBinWidthMeV = 0.0005;
constexpr double kAluminiumDensity = 2.699;  // g/cm^3, as in the NIST aluminium table
// Simpson steps per momentum-transfer interval for the coherent cumulative.
constexpr int kCumulativeSteps = 400;

// Calls an xraylib function that reports through xrl_error and turns an error into an exception
// naming the call.
template <typename Function>
double CheckedXraylib(const char* what, int Z, double argument, Function function) {
  // xraylib allocates the error object and the caller owns it. The message must be copied out
  // before xrl_error_free, and the object freed before the throw, or it would dangle or leak.
  xrl_error* error = nullptr;
  const double value = function(Z, argument, &error);
  if (error != nullptr) {
    std::string message = std::string(what) + "(" + std::to_string(Z) + ", " +
                          std::to_string(argument) + ") failed: " + error->message;
    xrl_error_free(error);
    throw GeneratorError(message);
  }
  return value;
}

// A function-local static runs its initialiser once, on the first call, so callers may call this
// as often as they like.
void InitialiseXraylib() {
  static const bool initialised = [] {
    XRayInit();
    return true;
  }();
  (void)initialised;
}

double AtomicWeightOf(int Z) {
  InitialiseXraylib();
  // AtomicWeight takes no energy or momentum transfer, so the lambda drops the second argument to
  // fit the common call; the 0.0 shows up only in an error message.
  return CheckedXraylib("AtomicWeight", Z, 0.0,
                        [](int z, double, xrl_error** error) { return AtomicWeight(z, error); });
}

// Weights of the independent-atom mixture: atoms per gram up to Avogadro's number.
std::vector<double> AtomsPerGram(const Material& material) {
  // The weights keep the order of material.elements, and the mixture functions pair the two by
  // index. For water they are about 0.111 for H and 0.0555 for O, the two to one of the molecule.
  std::vector<double> weights;
  for (const ElementFraction& element : material.elements) {
    weights.push_back(element.massFraction / AtomicWeightOf(element.Z));
  }
  return weights;
}

// Squared coherent form factor of the mixture, per the atom weights.
double MixtureFormFactorSquared(const Material& material, const std::vector<double>& weights,
                                double x) {
  // The squares are added, not the form factors, because the atoms are taken to scatter
  // independently, without interference between them.
  double sum = 0.0;
  for (std::size_t j = 0; j < material.elements.size(); ++j) {
    const double F = CheckedXraylib("FF_Rayl", material.elements[j].Z, x, FF_Rayl);
    sum += weights[j] * F * F;
  }
  return sum;
}

// Incoherent scattering function of the mixture; S(0) = 0 (xraylib refuses x below ~0.001).
double MixtureIncoherentFunction(const Material& material, const std::vector<double>& weights,
                                 double x) {
  if (x == 0.0) return 0.0;
  double sum = 0.0;
  for (std::size_t j = 0; j < material.elements.size(); ++j) {
    sum += weights[j] * CheckedXraylib("SF_Compt", material.elements[j].Z, x, SF_Compt);
  }
  return sum;
}

// Linear coefficient per cm of the material: mass-fraction weighted cross sections (cm^2/g)
// times the density.
template <typename CrossSection>
double LinearCoefficient(const Material& material, double E, const char* what,
                         CrossSection crossSection) {
  double sum = 0.0;
  for (const ElementFraction& element : material.elements) {
    sum += element.massFraction * CheckedXraylib(what, element.Z, E, crossSection);
  }
  return sum * material.density;
}

// Prints three decimals when they read back as exactly the same number, as 1.19 does as 1.190. A
// density such as 1.0605 would change, so it gets up to nine significant digits instead.
std::string FormatDensity(double density) {
  const std::string text = CFixed(density, 3);
  double read = 0;
  return ParseCNumber(text, read) && read == density ? text : CGeneral(density, 9);
}

Material MakeMaterial(std::string name, std::vector<ElementFraction> elements, double density,
                      std::string title) {
  return Material{std::move(name), std::move(elements), density, std::move(title)};
}

}  // namespace

// Matches the name exactly, case included. The fractions are used as they stand, without the
// normalisation of ParseComposition, so those of a new entry must add up to 1, as the present ones
// do.
Material BuiltInMaterial(std::string_view name) {
  // Compositions by mass from the NIST tables of mass attenuation coefficients.
  if (name == "icru4") {
    return MakeMaterial("icru4", {{1, 0.101172}, {6, 0.111000}, {7, 0.026000}, {8, 0.761828}}, 1.00,
                        "ICRU four-component soft tissue");
  }
  if (name == "water") return MakeMaterial("water", {{1, 0.111894}, {8, 0.888106}}, 1.00, "water");
  if (name == "pmma") {
    return MakeMaterial("pmma", {{1, 0.080538}, {6, 0.599848}, {8, 0.319614}}, 1.19, "PMMA");
  }
  if (name == "polyethylene") {
    // (C2H4)n, high-density polyethylene as the wide-beam phantoms are made of.
    return MakeMaterial("polyethylene", {{1, 0.143719}, {6, 0.856281}}, 0.96, "polyethylene");
  }
  if (name == "icru44") {
    return MakeMaterial("icru44",
                        {{1, 0.102},
                         {6, 0.143},
                         {7, 0.034},
                         {8, 0.708},
                         {11, 0.002},
                         {15, 0.003},
                         {16, 0.003},
                         {17, 0.002},
                         {19, 0.003}},
                        1.06, "ICRU-44 soft tissue");
  }
  std::string known;
  for (const std::string& each : BuiltInMaterialNames()) known += " " + each;
  throw GeneratorError("unknown material \"" + std::string(name) + "\"; known:" + known);
}

// Kept by hand in step with the comparisons in BuiltInMaterial, which lists these names when it
// meets an unknown one.
std::vector<std::string> BuiltInMaterialNames() {
  return {"icru4", "water", "pmma", "polyethylene", "icru44"};
}

// Reads items separated by commas, each an element symbol or atomic number, a colon and a mass
// fraction: "H:0.111894,O:0.888106" and "1:0.111894,8:0.888106" give the same elements.
Material ParseComposition(std::string_view text, double density) {
  if (!(density > 0.0) || !std::isfinite(density)) {
    throw GeneratorError("the density must be a positive number of g/cm3");
  }
  Material material{"custom", {}, density, "composition " + std::string(text) + " by mass"};
  double total = 0.0;
  std::size_t start = 0;
  // The <= lets an empty text or a trailing comma produce one last empty item, which the colon
  // test then refuses. After the final item start is size + 1 and the loop ends.
  while (start <= text.size()) {
    // Without a further comma find returns npos, the largest size_t, so min gives the end of the
    // text.
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string item(text.substr(start, end - start));
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) {
      throw GeneratorError("composition item \"" + item + "\" is not ELEMENT:FRACTION");
    }
    const std::string symbol = item.substr(0, colon);
    const std::string fractionText = item.substr(colon + 1);
    int Z = 0;
    char* numberEnd = nullptr;
    const long number = std::strtol(symbol.c_str(), &numberEnd, 10);
    // The number counts only if strtol consumed the whole symbol: "8" is oxygen, while "O" goes to
    // the symbol lookup. An empty symbol also leaves numberEnd at the terminator, hence the first
    // test.
    if (!symbol.empty() && *numberEnd == '\0') {
      Z = static_cast<int>(number);
    } else {
      xrl_error* error = nullptr;
      Z = SymbolToAtomicNumber(symbol.c_str(), &error);
      if (error != nullptr) {
        xrl_error_free(error);
        // Zero falls outside the range checked below, so an unknown symbol and a number out of
        // range share one message.
        Z = 0;
      }
    }
    if (Z < 1 || Z > 98) throw GeneratorError("unknown element \"" + symbol + "\"");
    double fraction = 0;
    if (!ParseCNumber(fractionText, fraction) || !(fraction > 0.0) || fraction > 1.0) {
      throw GeneratorError("mass fraction \"" + fractionText + "\" of " + symbol +
                           " is not a number between 0 and 1");
    }
    // An element named twice stays as two entries, whose contributions simply add up in the sums
    // over elements.
    material.elements.push_back({Z, fraction});
    total += fraction;
    start = end + 1;
  }
  // Allows for rounded input and rejects a forgotten element. Fractions of 0.112 and 0.8885 add up
  // to 1.0005 and pass; the division below turns the first into about 0.111944, so that the stored
  // fractions add up to 1 within rounding.
  if (std::fabs(total - 1.0) > 0.001) {
    throw GeneratorError("the mass fractions add up to " + CGeneral(total) + ", not 1");
  }
  for (ElementFraction& element : material.elements) element.massFraction /= total;
  return material;
}

// Each data row holds energy in MeV, mu/rho and mu_en/rho; empty lines and lines starting with #
// are skipped. The checks here are what InterpolateNist relies on: positive values for its
// logarithms and energies that do not decrease.
NistTable ReadNistTable(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GeneratorError(path.string() + ": cannot be opened");
  NistTable table;
  table.label = path.filename().string();
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    // The stream is binary, so a CRLF file still has its carriage return here, which would
    // otherwise spoil the third number.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    double values[3];
    const char* cursor = line.c_str();
    const char* const lineEnd = cursor + line.size();
    for (int k = 0; k < 3; ++k) {
      while (cursor < lineEnd && (*cursor == ' ' || *cursor == '\t')) ++cursor;
      // from_chars ignores the locale and does not skip blanks, hence the loop before it. If a
      // field ends the line early, end points at the string's terminator, which can be read and is
      // not a comma.
      const auto [end, error] = std::from_chars(cursor, lineEnd, values[k]);
      const bool lastField = k == 2;
      if (error != std::errc() || !(values[k] > 0.0) || (!lastField && *end != ',') ||
          (lastField && end != lineEnd)) {
        throw GeneratorError(path.string() + ":" + std::to_string(lineNumber) +
                             ": expected three positive numbers separated by commas");
      }
      cursor = end + 1;
    }
    // Equal energies are allowed, because an absorption edge appears as two rows with the same
    // energy and different coefficients.
    if (!table.energy.empty() && values[0] < table.energy.back()) {
      throw GeneratorError(path.string() + ":" + std::to_string(lineNumber) +
                           ": energies must not decrease");
    }
    table.energy.push_back(values[0]);
    table.muOverRho.push_back(values[1]);
    table.muEnOverRho.push_back(values[2]);
  }
  if (table.energy.size() < 2) throw GeneratorError(path.string() + ": fewer than two rows");
  return table;
}

// Interpolates linearly in the logarithms of energy and coefficient. Between 0.01 MeV with 4 and
// 0.04 MeV with 1, an energy of 0.02 MeV has f = 0.5 and gives 2.
double InterpolateNist(const NistTable& table, NistColumn column, double energyMeV) {
  const std::vector<double>& values =
      column == NistColumn::kMuOverRho ? table.muOverRho : table.muEnOverRho;
  const std::size_t n = table.energy.size();
  // Below the table the first value is held, so low bins still get a coefficient; above it the
  // call throws instead.
  if (energyMeV <= table.energy.front()) return values.front();
  if (energyMeV > table.energy.back()) {
    throw GeneratorError(table.label + ": " + std::to_string(energyMeV) +
                         " MeV lies above the table");
  }
  // The last k with energy(k) <= E; at an edge (a repeated energy) that is the row above it.
  std::size_t k = n - 1;
  while (k > 0 && table.energy[k] > energyMeV) --k;
  // Reached only when the energy equals the last row's; there is no row k + 1 to interpolate
  // towards.
  if (k == n - 1) return values[n - 1];
  // As k is the last row at or below the energy, e1 is strictly above e0 even beside an edge, and
  // the division below cannot be by zero.
  const double e0 = table.energy[k], e1 = table.energy[k + 1];
  const double f = (std::log(energyMeV) - std::log(e0)) / (std::log(e1) - std::log(e0));
  return std::exp(std::log(values[k]) + (std::log(values[k + 1]) - std::log(values[k])) * f);
}

// Rounds by printing the value as the files do and reading it back, so the result is exactly what
// a reader of the field gets. The width of 40 only leaves room, and its padding is removed before
// parsing.
double RoundToField(double value, int decimals) {
  double rounded = value;  // "****" for a value that is not finite, which stays as it is
  std::string field = ScientificField(value, 40, decimals);
  field.erase(0, field.find_first_not_of(' '));
  ParseCNumber(field, rounded);
  return rounded;
}

// 35 energies in keV, evenly spaced in the logarithm from 4 to 200, each about 1.122 times the one
// before. The second is 4.48776 keV, which the file can hold only as 4.488, so 4.488 is what the
// cross sections are computed at.
std::vector<double> TissueEnergyGrid() {
  std::vector<double> grid;
  for (int k = 0; k < kTissueRows; ++k) {
    const double E = 4.0 * std::pow(200.0 / 4.0, k / double(kTissueRows - 1));
    // The file holds the energy in MeV to four significant digits; the coefficients are
    // computed at exactly the energy the engine will read.
    grid.push_back(RoundToField(E / 1000.0, 3) * 1000.0);
  }
  return grid;
}

std::vector<double> MomentumTransferGrid() {
  constexpr double kLast = 12.5;  // beyond the 12.1 1/angstrom of backscatter at 150 keV
  constexpr double kGrowth = 0.11;
  // Scaled so that the first point is exactly 0 and the last is kLast. The steps grow from about
  // 0.0116 at the start to about 1.3 at the end, which puts most points at small x.
  const double scale = kLast / std::expm1(kGrowth * (kScatterRows - 1));
  std::vector<double> grid;
  for (int k = 0; k < kScatterRows; ++k) {
    grid.push_back(RoundToField(scale * std::expm1(kGrowth * k), 3));
  }
  return grid;
}

// Looks for K and L1 edges strictly inside the tissue grid, 4 to 200 keV. The built-in materials
// give none, as their heaviest element, potassium, has its K edge near 3.6 keV.
std::vector<std::string> EdgeWarnings(const Material& material) {
  InitialiseXraylib();
  const std::vector<double> grid = TissueEnergyGrid();
  std::vector<std::string> warnings;
  for (const ElementFraction& element : material.elements) {
    for (const auto& [shell, name] : {std::pair{K_SHELL, "K"}, std::pair{L1_SHELL, "L1"}}) {
      xrl_error* error = nullptr;
      const double edge = EdgeEnergy(element.Z, shell, &error);
      // A light element without the shell is an ordinary case here, so the error is freed and
      // skipped instead of thrown.
      if (error != nullptr) {
        xrl_error_free(error);  // no such shell
        continue;
      }
      if (edge > grid.front() && edge < grid.back()) {
        warnings.push_back("the " + std::string(name) + " edge of Z = " +
                           std::to_string(element.Z) + " at " + std::to_string(edge) +
                           " keV lies inside the tissue energy grid; the engine's log-log "
                           "interpolation smooths it over the neighbouring rows");
      }
    }
  }
  return warnings;
}

// The layout is the row count, the density with an optional title, 35 rows of energy with
// coherent, incoherent and photoelectric coefficients per cm, then 45 rows of momentum transfer
// with the coherent cumulative and the incoherent function.
std::string MakeTissueFile(const Material& material) {
  InitialiseXraylib();
  std::ostringstream out;
  out << kTissueRows << kLineEnd << FormatDensity(material.density);
  if (!material.title.empty()) out << "  material = " << material.title;
  out << kLineEnd;
  for (double E : TissueEnergyGrid()) {
    const double coherent = LinearCoefficient(material, E, "CS_Rayl", CS_Rayl);
    const double incoherent = LinearCoefficient(material, E, "CS_Compt", CS_Compt);
    const double photoelectric = LinearCoefficient(material, E, "CS_Photo", CS_Photo);
    // Energy is printed in MeV with the same three decimals TissueEnergyGrid rounded to, so
    // printing loses nothing further. xraylib was given keV.
    out << ScientificField(E / 1000.0, 9, 3) << ScientificField(coherent, 10, 3)
        << ScientificField(incoherent, 10, 3) << ScientificField(photoelectric, 10, 3) << kLineEnd;
  }

  const std::vector<double> weights = AtomsPerGram(material);
  const std::vector<double> grid = MomentumTransferGrid();
  // Coherent cumulative: the integral of F^2(x) d(x^2) = F^2(x) 2x dx, by Simpson's rule on
  // kCumulativeSteps steps between neighbouring grid points.
  auto integrand = [&](double x) {
    return MixtureFormFactorSquared(material, weights, x) * 2.0 * x;
  };
  // Runs on from row to row and is never rounded itself, so printing errors do not build up. The
  // first row, at x = 0, prints 0.
  double cumulative = 0.0;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    if (k > 0) {
      const double a = grid[k - 1];
      const double h = (grid[k] - a) / kCumulativeSteps;
      double sum = 0.0;
      for (int step = 0; step < kCumulativeSteps; ++step) {
        // Computed from the step index instead of by adding h repeatedly, which would gather
        // rounding error over the 400 steps.
        const double left = a + step * h;
        // Each step is a full Simpson panel with its own midpoint, weights 1, 4, 1; the common
        // factor h / 6 is applied once after the loop.
        sum += integrand(left) + 4.0 * integrand(left + 0.5 * h) + integrand(left + h);
      }
      cumulative += sum * h / 6.0;
    }
    // The cumulative is written unnormalised, as the integral up to this x, in the same
    // atoms-per-gram weighting as the incoherent function beside it.
    out << ScientificField(grid[k], 10, 3) << ScientificField(cumulative, 12, 5)
        << ScientificField(MixtureIncoherentFunction(material, weights, grid[k]), 12, 5)
        << kLineEnd;
  }
  return out.str();
}

std::string MakeAirFile(const NistTable& air, double phantomDensity) {
  // Below 150 keV radiative losses in air are negligible, so mu_tr/rho = mu_en/rho. The phantom
  // density turns energy per cm^3 of phantom over air kerma into dose per gram over air kerma.
  std::string out;
  for (int bin = 1; bin <= kBins; ++bin) {
    // Multiplying by the bin number keeps the energies free of accumulated error; bin 1 is 0.0005
    // MeV and bin 300 is 0.15 MeV.
    const double E = bin * kBinWidthMeV;
    out += ScientificField(E, 9, 3);
    out +=
        ScientificField(InterpolateNist(air, NistColumn::kMuEnOverRho, E) * phantomDensity, 12, 4);
    out += kLineEnd;
  }
  return out;
}

// The columns are energy, mu/rho, mu, mu_en/rho and mu_en for aluminium. Only mu comes from
// xraylib and the other coefficients come from the table, so mu need not equal mu/rho times the
// density to the last digit.
std::string MakeFilterFile(const NistTable& aluminium) {
  InitialiseXraylib();
  std::string out;
  for (int bin = 1; bin <= kBins; ++bin) {
    const double E = bin * kBinWidthMeV;
    // xraylib expects keV, hence the factor 1000, and returns cm^2/g, which the density turns into
    // a coefficient per cm. The 13 is the atomic number of aluminium.
    const double mu = CheckedXraylib("CS_Total", 13, E * 1000.0, CS_Total) * kAluminiumDensity;
    const double muEnOverRho = InterpolateNist(aluminium, NistColumn::kMuEnOverRho, E);
    out += ScientificField(E, 10, 3);
    out += ScientificField(InterpolateNist(aluminium, NistColumn::kMuOverRho, E), 13, 5);
    out += ScientificField(mu, 13, 5);
    out += ScientificField(muEnOverRho, 13, 5);
    out += ScientificField(muEnOverRho * kAluminiumDensity, 13, 5);
    out += kLineEnd;
  }
  return out;
}

}  // namespace kelvane::physics_data
