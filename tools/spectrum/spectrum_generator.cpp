/*
 * Computes filtered tungsten-anode x-ray spectra from TASMIP coefficients, one per off-axis
 * direction, and renders them as CSV text. The tool entry point checks its options, loads the
 * attenuation tables, solves for the aluminium thickness when a half-value layer was asked for,
 * then generates, formats and writes. Spectra and tables share one index k, with k = 0 unused, so
 * arrays can be multiplied bin by bin. Filter thicknesses are in mm while linear coefficients are
 * per cm, which is why a factor 0.1 sits in the exponents. Kerma is relative: only ratios of it
 * are used.
 */
#include "tools/spectrum/spectrum_generator.h"

#include <xraylib/xraylib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "formats/text/errors.h"
#include "formats/text/text_file.h"
#include "tools/installed_data.h"

namespace kelvane::spectrum {
namespace {

constexpr double kBinWidth = 0.5;            // keV
constexpr double kAluminiumDensity = 2.699;  // g/cm^3
constexpr double kCopperDensity = 8.96;      // g/cm^3
constexpr double kMaxPosition = 999.0;       // cm; joken.dat holds positions in 5 columns
constexpr double kPi = 3.14159265358979323846;

// Centre of bin k in keV: k = 1 is 0.5 keV and k = 240 is 120 keV. Loops start at 1, because bin 0
// would be zero energy.
double BinEnergy(int k) {
  return kBinWidth * k;
}

// Succeeds only if the whole trimmed text is one finite number. std::from_chars ignores the
// locale, so the decimal separator stays a point. On failure value may already have been
// overwritten, as "12abc" stores 12 before the end check refuses it.
bool ParseReal(std::string_view text, double& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign, so one is dropped here; a second one, as
  // in "++5", is refused by the next line.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Keeps empty cells and returns at least one cell even for an empty line: "1,,3" gives three cells
// and "1," gives two. PositionList relies on this when it reads the first element.
std::vector<std::string> SplitCommas(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    cells.emplace_back(line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return cells;
    start = comma + 1;
  }
}

// Reads the bytes unchanged, so CR LF line ends survive and are stripped later by ForEachCsvRow.
// An empty file yields an empty string, which the parsers then refuse for having no rows.
std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path.string(), 0, "cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Calls `row(lineNumber, cells)` for every line that is neither blank nor a "#" comment.
template <typename Row>
void ForEachCsvRow(const std::string& text, Row row) {
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(lines, line)) {
    // Counted before blank and comment lines are skipped, so that an error names the line as an
    // editor shows it. Numbering starts at 1; the parsers pass 0 for errors that concern the whole
    // file.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The "#" counts only in the first column; an indented one is passed on as data.
    if (line.find_first_not_of(" \t") == std::string::npos || line.front() == '#') continue;
    row(lineNumber, SplitCommas(line));
  }
}

// The NIST table's (energy keV, mu_en/rho) pairs; a repeated energy marks an absorption edge.
std::vector<std::array<double, 2>> ParseNistMuEn(const std::string& text,
                                                 const std::string& label) {
  // Energies are converted from MeV to keV here, the unit of BinEnergy, so a row at 0.03 MeV is
  // stored as 30. The mu/rho cell must be a number but is not kept.
  std::vector<std::array<double, 2>> table;
  ForEachCsvRow(text, [&](int line, const std::vector<std::string>& cells) {
    double mev = 0.0, mu = 0.0, muEn = 0.0;
    if (cells.size() != 3 || !ParseReal(cells[0], mev) || !ParseReal(cells[1], mu) ||
        !ParseReal(cells[2], muEn) || mev <= 0.0 || muEn <= 0.0) {
      throw InputError(label, line,
                       "expected energy (MeV), mu/rho and mu_en/rho, three positive numbers");
    }
    // Strictly smaller energies are refused but equal ones pass, since an edge needs two rows at
    // the same energy.
    if (!table.empty() && mev * 1000.0 < table.back()[0])
      throw InputError(label, line, "expected energies in increasing order");
    table.push_back({mev * 1000.0, muEn});
  });
  if (table.size() < 2) throw InputError(label, 0, "expected at least two rows of data");
  return table;
}

// Linear attenuation coefficient in 1/cm: xraylib's mass coefficient in cm^2/g times the density
// in g/cm^3. The energy is in keV.
double XraylibLinearMu(int z, double density, double energy) {
  xrl_error* error = nullptr;
  const double massMu = CS_Total(z, energy, &error);
  if (error != nullptr) {
    // The message is copied before xrl_error_free releases the structure that holds it.
    const std::string message = error->message != nullptr ? error->message : "unknown error";
    xrl_error_free(error);
    throw RunError("xraylib CS_Total(" + std::to_string(z) + ", " + std::to_string(energy) +
                   " keV): " + message);
  }
  return massMu * density;
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  // A small negative value rounds to a signed zero: -0.001 with 2 decimals prints as "-0.00". Text
  // made up only of zeros, point and sign loses the sign.
  if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-')
    text.erase(0, 1);  // no "-0.00"
  return text;
}

std::string Scientific(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, decimals);
  return std::string(buffer, result.ptr);
}

// The switch has no default, so a compiler that checks enum coverage can point out an added
// bowtie; "?" is returned only for a value outside the three listed.
const char* BowtieName(Bowtie bowtie) {
  switch (bowtie) {
    case Bowtie::kBody:
      return "body";
    case Bowtie::kHead:
      return "head";
    case Bowtie::kFlat:
      return "flat";
  }
  return "?";
}

}  // namespace

// Rows must step by exactly 1 keV, because a row is later found by position: the coefficients of
// energy E are at index E - firstEnergy. With a first row at 10 keV and three rows read, the next
// must be 13 keV. Cells beyond the announced number of coefficients are ignored.
TasmipTable ParseTasmipTable(const std::string& text, const std::string& label) {
  TasmipTable table;
  ForEachCsvRow(text, [&](int line, const std::vector<std::string>& cells) {
    double energy = 0.0, terms = 0.0;
    // The order of these tests matters: the cell count is checked before cells 0 and 1 are read,
    // and the number of terms is known to be a whole number of at least 1 before it is converted
    // to an unsigned size.
    if (cells.size() < 2 || !ParseReal(cells[0], energy) || !ParseReal(cells[1], terms) ||
        terms < 1 || terms != std::floor(terms) ||
        cells.size() < 2 + static_cast<std::size_t>(terms)) {
      throw InputError(label, line, "expected E_keV, nterms and nterms coefficients");
    }
    const int e = static_cast<int>(energy);
    if (table.coefficients.empty()) {
      table.firstEnergy = e;
    } else if (energy != table.firstEnergy + static_cast<double>(table.coefficients.size())) {
      throw InputError(label, line,
                       "expected the energy " +
                           std::to_string(table.firstEnergy + table.coefficients.size()) + " keV");
    }
    std::vector<double> a(static_cast<std::size_t>(terms));
    for (std::size_t j = 0; j < a.size(); ++j) {
      if (!ParseReal(cells[2 + j], a[j]))
        throw InputError(label, line, "expected coefficient a" + std::to_string(j) + ", a number");
    }
    table.coefficients.push_back(std::move(a));
  });
  if (table.coefficients.empty())
    throw InputError(label, 0, "expected rows of TASMIP coefficients");
  return table;
}

// Straight-line interpolation of log(value) against log(energy), which fits coefficients that
// follow a power law. Outside the table the nearest end row's value is used, with no
// extrapolation. Energies and values must be positive for the logarithms; ParseNistMuEn guarantees
// that for the air table.
double InterpolateLogLog(const std::vector<std::array<double, 2>>& table, double energy) {
  if (energy <= table.front()[0]) return table.front()[1];
  if (energy >= table.back()[0]) return table.back()[1];
  // The segment with table[i][0] < energy <= table[i + 1][0]; at an edge the upper branch is taken
  // only above the edge energy.
  std::size_t i = 0;
  while (table[i + 1][0] < energy) ++i;
  // Suppose rows at 3, 3 and 4 keV. An energy of exactly 3 ends the search on the segment whose
  // upper end is the first 3 keV row and so returns that row's value; 3.5 passes both and
  // interpolates from the second one.
  const auto& lo = table[i];
  const auto& hi = table[i + 1];
  if (hi[0] == lo[0]) return hi[1];
  const double t = std::log(energy / lo[0]) / std::log(hi[0] / lo[0]);
  return std::exp(std::log(lo[1]) + t * std::log(hi[1] / lo[1]));
}

// Tabulates everything that depends only on energy, once per run, so the repeated kerma sums of
// the searches need no xraylib calls or interpolation. Either file being unreadable or malformed
// ends the load with an exception.
SpectrumData LoadSpectrumData(const std::filesystem::path& dataDir) {
  SpectrumData data;
  const std::filesystem::path tasmipPath = dataDir / "tasmip.csv";
  data.tasmip = ParseTasmipTable(ReadTextFile(tasmipPath), tasmipPath.string());
  const std::filesystem::path airPath = dataDir / "nist" / "air_dry.csv";
  const auto air = ParseNistMuEn(ReadTextFile(airPath), airPath.string());
  // Bin 0 has zero energy, for which no cross section can be asked, so it is filled by hand.
  data.aluminiumMu[0] = data.copperMu[0] = data.airMuEn[0] = 0.0;
  for (int k = 1; k <= kEnergyBins; ++k) {
    data.aluminiumMu[k] = XraylibLinearMu(13, kAluminiumDensity, BinEnergy(k));
    data.copperMu[k] = XraylibLinearMu(29, kCopperDensity, BinEnergy(k));
    data.airMuEn[k] = InterpolateLogLog(air, BinEnergy(k));
  }
  return data;
}

double BowtiePathMm(Bowtie bowtie, double position) {
  const double x2 = position * position;
  switch (bowtie) {
    case Bowtie::kBody:
      return std::min(0.36 + 0.130 * x2, 33.3);
    case Bowtie::kHead:
      return std::min(1.37 + 0.180 * x2, 33.0);
    case Bowtie::kFlat:
      return 0.0;
  }
  return 0.0;
}

BinValues TubeSpectrum(const TasmipTable& tasmip, double kV) {
  // phi[E]: TASMIP fluence of the 1-keV interval E - 0.5 .. E + 0.5, for E up to kV + 3 (and the
  // table's end), negative values set to 0.
  const int lastEnergy =
      std::min(static_cast<int>(std::floor(kV)) + 3,
               tasmip.firstEnergy + static_cast<int>(tasmip.coefficients.size()) - 1);
  auto phi = [&](int e) {
    if (e < tasmip.firstEnergy || e > lastEnergy) return 0.0;
    // Each row is a polynomial in the tube voltage: a0 + a1 kV + a2 kV^2 and so on, with power
    // holding the next power of kV. The sum can dip below zero, which a fluence cannot, hence the
    // clamp.
    const std::vector<double>& a = tasmip.coefficients[e - tasmip.firstEnergy];
    double value = 0.0;
    double power = 1.0;
    for (double aj : a) {
      value += aj * power;
      power *= kV;
    }
    return std::max(value, 0.0);
  };

  // Bin k covers 0.5k - 0.25 .. 0.5k + 0.25 keV. For even k it lies inside interval E = k / 2;
  // for odd k it straddles intervals (k - 1) / 2 and (k + 1) / 2, a quarter keV in each.
  BinValues bins{};
  // The weights conserve the fluence of an interval. That of E = 60 goes half to bin 120 and a
  // quarter each to bins 119 and 121, as long as those bins do not exceed the tube voltage; bins
  // above it stay zero.
  for (int k = 1; k <= kEnergyBins; ++k) {
    if (BinEnergy(k) > kV) break;
    bins[k] = k % 2 == 0 ? 0.5 * phi(k / 2) : 0.25 * phi((k - 1) / 2) + 0.25 * phi((k + 1) / 2);
  }
  return bins;
}

// Exponential attenuation in both metals, bin by bin. Exponents add, so applying filters one after
// another gives the same result as applying them together; GenerateSpectrum uses this to apply
// copper first and aluminium per direction.
BinValues Attenuate(const SpectrumData& data, const BinValues& spectrum, double aluminiumMm,
                    double copperMm) {
  BinValues out{};
  for (int k = 1; k <= kEnergyBins; ++k) {
    if (spectrum[k] == 0.0) continue;
    // The 0.1 turns mm into cm: 10 mm at a coefficient of 0.5 per cm gives exp(-0.5).
    out[k] = spectrum[k] *
             std::exp(-(data.aluminiumMu[k] * aluminiumMm + data.copperMu[k] * copperMm) * 0.1);
  }
  return out;
}

// Sums fluence times energy times mu_en/rho, behind an extra aluminium layer. Constants and unit
// conversions are left out, so the result serves for comparing beams and is not a dose in mGy.
double AirKerma(const SpectrumData& data, const BinValues& spectrum, double extraAluminiumMm) {
  double kerma = 0.0;
  for (int k = 1; k <= kEnergyBins; ++k) {
    if (spectrum[k] == 0.0) continue;
    kerma += spectrum[k] * BinEnergy(k) * data.airMuEn[k] *
             std::exp(-data.aluminiumMu[k] * extraAluminiumMm * 0.1);
  }
  return kerma;
}

// Finds the aluminium thickness in mm that halves the air kerma. Doubling first brackets it, then
// bisection narrows the bracket. For a layer of 7.3 mm, hi goes 1, 2, 4, 8 and lo ends at 4; 32
// halvings then bring the 4 mm bracket under 1e-9.
double FirstHalfValueLayer(const SpectrumData& data, const BinValues& spectrum) {
  const double half = 0.5 * AirKerma(data, spectrum, 0.0);
  // Written as a negation so that NaN is refused along with zero. Without the test an empty
  // spectrum would run through the search and return a meaningless thickness.
  if (!(half > 0.0)) throw std::invalid_argument("the spectrum has no air kerma");
  double lo = 0.0;
  double hi = 1.0;
  while (AirKerma(data, spectrum, hi) > half) {
    lo = hi;
    hi *= 2.0;
  }
  // At each step the kerma at lo is above half and the kerma at hi is at or below it. The step
  // limit ends the loop even if rounding keeps the width above the tolerance.
  for (int i = 0; i < 200 && hi - lo > 1e-9; ++i) {
    const double mid = 0.5 * (lo + hi);
    (AirKerma(data, spectrum, mid) > half ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Fluence-weighted mean in keV; a spectrum without photons gives 0 instead of a division by zero.
double MeanEnergy(const BinValues& spectrum) {
  double sum = 0.0, weighted = 0.0;
  for (int k = 1; k <= kEnergyBins; ++k) {
    sum += spectrum[k];
    weighted += spectrum[k] * BinEnergy(k);
  }
  return sum > 0.0 ? weighted / sum : 0.0;
}

// Builds the spectra of all directions and the figures of the central ray. Direction 0 is taken as
// that ray, so the first position has to be 0; this is not checked here but in PositionList. An
// unsuitable voltage or number of directions throws, as does a central beam with no kerma left.
GeneratedSpectrum GenerateSpectrum(const SpectrumData& data, const GeneratorOptions& options) {
  if (!(options.kV >= kMinTubeVoltage && options.kV <= kMaxTubeVoltage))
    throw std::invalid_argument("the tube voltage must be from 30 to 140 kV");
  if (options.positions.empty() ||
      options.positions.size() > static_cast<std::size_t>(kSpectrumDirections)) {
    throw std::invalid_argument("between 1 and 26 directions are needed");
  }
  // The copper is the same for every direction, so it is applied once, before the loop.
  const BinValues tube =
      Attenuate(data, TubeSpectrum(data.tasmip, options.kV), 0.0, options.copperMm);

  GeneratedSpectrum out;
  SpectrumSet& set = out.set;
  set.lastDirection = static_cast<int>(options.positions.size()) - 1;
  for (int c = 0; c <= set.lastDirection; ++c) {
    const double x = options.positions[c];
    set.offAxisPosition[c] = x;
    set.filterPathMm[c] = options.flatAluminiumMm + BowtiePathMm(options.bowtie, x);
    // With the focus at 60 cm, a position of 20 cm gives atan(20 / 60), about 18.43 degrees.
    out.fanAngleDeg[c] = std::atan(x / options.focusToCentre) * 180.0 / kPi;
    const BinValues filtered = Attenuate(data, tube, set.filterPathMm[c], 0.0);
    for (int k = 1; k <= kEnergyBins; ++k) set.fluence[c][k] = filtered[k];
  }
  BinValues central{};
  for (int k = 1; k <= kEnergyBins; ++k) central[k] = set.fluence[0][k];
  set.centralPeak = *std::max_element(central.begin() + 1, central.end());
  out.centralHalfValueLayer = FirstHalfValueLayer(data, central);
  out.centralMeanEnergy = MeanEnergy(central);

  std::string filters = Fixed(options.flatAluminiumMm, 2) + " mm Al";
  if (options.copperMm > 0.0) filters += " + " + Fixed(options.copperMm, 2) + " mm Cu";
  // A whole voltage prints without decimals, "120", and another with one, "80.5". This text
  // becomes the file's first line and is repeated in the tool's closing message.
  set.comment = "TASMIP " + Fixed(options.kV, options.kV == std::round(options.kV) ? 0 : 1) +
                " kV, flat " + filters + ", " + BowtieName(options.bowtie) +
                " bowtie; central ray HVL1 " + Fixed(out.centralHalfValueLayer, 2) +
                " mm Al, mean " + Fixed(out.centralMeanEnergy, 1) +
                " keV; photons/mm^2/mAs at 1 m per 0.5 keV";
  return out;
}

// Inverts the half-value layer by bisection over 0 to 100 mm of flat aluminium. It relies on the
// layer growing with added aluminium, as filtering removes the softer photons first. The options
// are taken by value because the search overwrites their flat thickness.
double FindFlatAluminium(const SpectrumData& data, GeneratorOptions options, double targetMm) {
  auto hvlAt = [&](double flat) {
    options.flatAluminiumMm = flat;
    // The same beam that GenerateSpectrum forms for position 0, central bowtie path and copper
    // included, so the thickness found reproduces the target there.
    const BinValues central = Attenuate(data, TubeSpectrum(data.tasmip, options.kV),
                                        flat + BowtiePathMm(options.bowtie, 0.0), options.copperMm);
    return FirstHalfValueLayer(data, central);
  };
  double lo = 0.0;
  double hi = 100.0;
  // Both ends are tested first, since bisection needs the target between them; otherwise it would
  // just converge on one end.
  if (hvlAt(lo) > targetMm) {
    throw std::invalid_argument("an HVL of " + Fixed(targetMm, 2) + " mm Al is below the " +
                                Fixed(hvlAt(lo), 2) +
                                " mm Al of this beam without added aluminium");
  }
  if (hvlAt(hi) < targetMm)
    throw std::invalid_argument("an HVL of " + Fixed(targetMm, 2) +
                                " mm Al needs more than 100 mm of aluminium");
  // The 100 mm bracket falls under 1e-7 mm after 30 halvings.
  for (int i = 0; i < 200 && hi - lo > 1e-7; ++i) {
    const double mid = 0.5 * (lo + hi);
    (hvlAt(mid) < targetMm ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Layout: comment line, index of the last direction, three labelled rows, then one row per energy
// bin from 0.5 keV up. Bins above the tube voltage are written too, as zeros, so the number of
// rows does not depend on the voltage.
std::string FormatSpectrumFile(const GeneratedSpectrum& spectrum, const GeneratorOptions& options) {
  const SpectrumSet& set = spectrum.set;
  // This is the last index and not the count: 21 directions write 20, and the loops below run
  // through n inclusive.
  const int n = set.lastDirection;
  const std::string eol = "\r\n";
  std::string text = set.comment + eol + std::to_string(n) + eol;
  auto row = [&](const std::string& label, auto cell) {
    text += label;
    for (int c = 0; c <= n; ++c) {
      text += ',';
      text += cell(c);
    }
    text += eol;
  };
  row("Distance from center at SAD (cm)", [&](int c) { return Fixed(set.offAxisPosition[c], 2); });
  row("Fan angle (deg) for focus " + Fixed(options.focusToCentre, 1) + " cm",
      [&](int c) { return Fixed(spectrum.fanAngleDeg[c], 4); });
  row("Total filtration + bowtie path (mm Al)",
      [&](int c) { return Fixed(set.filterPathMm[c], 4); });
  for (int k = 1; k <= kEnergyBins; ++k) {
    text += Fixed(BinEnergy(k), 1);
    for (int c = 0; c <= n; ++c) {
      text += ',';
      text += Scientific(set.fluence[c][k], 5);
    }
    text += eol;
  }
  return text;
}

// ---- command line ----

namespace {

constexpr const char* kDescription =
    "kelvane-spectrum: writes a spectrum CSV file for the set-up screen of Kelvane-1: a TASMIP\n"
    "tungsten-anode spectrum behind a flat aluminium (or the aluminium of a given half-value\n"
    "layer) and copper filter, and its bowtie filter's aluminium path at each off-axis position.";

// Its own type, so that RunSpectrumTool can answer a refused option value with the hint about
// --help, apart from failures while computing or writing.
struct BadArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

double NumberArgument(const std::string& option, const std::string& text) {
  double value = 0.0;
  if (!ParseReal(text, value)) throw BadArgument(option + " " + text + ": expected a number");
  return value;
}

std::vector<double> PositionList(const std::string& text) {
  std::vector<double> positions;
  for (const std::string& cell : SplitCommas(text))
    positions.push_back(NumberArgument("--positions", cell));
  if (positions.size() > static_cast<std::size_t>(kSpectrumDirections)) {
    throw BadArgument("--positions: " + std::to_string(positions.size()) +
                      " directions given, at most 26 (N up to 25) are allowed");
  }
  // GenerateSpectrum derives the central ray's figures from the first entry, so that entry must be
  // on the axis.
  if (positions.front() != 0.0)
    throw BadArgument("--positions: the first position must be 0 (the central ray)");
  for (std::size_t i = 1; i < positions.size(); ++i) {
    // Duplicates are refused as well: "0,5,5" fails. As the list increases, the limit below need
    // only be tested on the last entry.
    if (!(positions[i] > positions[i - 1]))
      throw BadArgument("--positions: positions must increase");
  }
  if (positions.back() > kMaxPosition)
    throw BadArgument("--positions: positions must not exceed 999 cm");
  return positions;
}

}  // namespace

// Works in three stages: parse the command line, check the values, then compute and write. Output
// and messages go to the given streams, and the return value is the exit status.
int RunSpectrumTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  GeneratorOptions options;
  for (int x = 0; x <= 20; ++x) options.positions.push_back(x);
  // A negative value stands for "--hvl not given"; an accepted one is above zero, so later tests
  // compare with 0.
  double targetHvl = -1.0;
  std::filesystem::path output;
  std::filesystem::path dataDir = tools::InstalledDataDir(".");

  // The options are taken as text and checked below, so that a refusal names the option, its
  // value and the range (exit status 1); an option the tool does not have, one without its
  // value and a missing --kv or -o are usage errors (exit status 2).
  CLI::App app{kDescription, "kelvane-spectrum"};
  std::string kv, al, cu, hvl, bowtie, positions, focus, data, outputText;
  CLI::Option* kvOption =
      app.add_option("--kv", kv, "tube voltage, 30 to 140 kV (TASMIP tungsten anode); required");
  CLI::Option* alOption = app.add_option("--al", al, "added flat aluminium filter, mm");
  app.add_option("--hvl", hvl,
                 "instead of --al: find the flat aluminium that gives the central ray this first "
                 "half-value layer (mm Al)");
  app.add_option("--cu", cu, "added copper filter, mm (default 0)");
  app.add_option("--bowtie", bowtie,
                 "body: min(0.36 + 0.130 x^2, 33.3) mm Al; head: min(1.37 + 0.180 x^2, 33.0); "
                 "flat: none (default body)");
  app.add_option("--positions", positions,
                 "off-axis positions in cm at the rotation centre, first 0, increasing, at most 26 "
                 "(default 0,1,...,20)");
  app.add_option("--focus", focus,
                 "focus to rotation-centre distance for the fan-angle row, cm (default 60)");
  app.add_option("--data", data,
                 "folder of tasmip.csv and nist/air_dry.csv (default: the installed "
                 "share/kelvane)");
  CLI::Option* outputOption =
      app.add_option("-o,--output", outputText, "the spectrum CSV file to write; required");
  app.set_version_flag("--version", std::string("kelvane-spectrum ") + KELVANE_VERSION);
  const auto usageError = [&](const std::string& message) {
    err << "kelvane-spectrum: " << message << "\n" << app.help();
    return 2;
  };
  try {
    // This CLI11 overload consumes its vector from the back, so the arguments must be handed over
    // in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help, out, err);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version, out, err);
  } catch (const CLI::ParseError& error) {
    // Help and version requests derive from ParseError too, so their handlers must come before
    // this one or they would be reported as usage errors.
    return usageError(error.what());
  }
  if (!*kvOption) return usageError("--kv is required");
  if (!*outputOption) return usageError("-o FILE is required");

  try {
    options.kV = NumberArgument("--kv", kv);
    if (!(options.kV >= kMinTubeVoltage && options.kV <= kMaxTubeVoltage)) {
      throw BadArgument("--kv " + kv +
                        ": the tube voltage must be from 30 to 140 kV (the range of the TASMIP "
                        "model)");
    }
    if (*alOption) {
      options.flatAluminiumMm = NumberArgument("--al", al);
      if (options.flatAluminiumMm < 0.0)
        throw BadArgument("--al " + al + ": a filter cannot be negative");
    }
    if (app.count("--cu") != 0) {
      options.copperMm = NumberArgument("--cu", cu);
      if (options.copperMm < 0.0) throw BadArgument("--cu " + cu + ": a filter cannot be negative");
    }
    if (app.count("--hvl") != 0) {
      targetHvl = NumberArgument("--hvl", hvl);
      if (!(targetHvl > 0.0))
        throw BadArgument("--hvl " + hvl + ": the half-value layer must be positive");
    }
    if (app.count("--bowtie") != 0) {
      if (bowtie == "body")
        options.bowtie = Bowtie::kBody;
      else if (bowtie == "head")
        options.bowtie = Bowtie::kHead;
      else if (bowtie == "flat")
        options.bowtie = Bowtie::kFlat;
      else
        throw BadArgument("--bowtie " + bowtie + ": expected body, head or flat");
    }
    if (app.count("--positions") != 0) options.positions = PositionList(positions);
    if (app.count("--focus") != 0) {
      options.focusToCentre = NumberArgument("--focus", focus);
      if (!(options.focusToCentre > 0.0))
        throw BadArgument("--focus " + focus + ": the focus distance must be positive");
    }
    if (app.count("--data") != 0) dataDir = data;
    if (outputText.empty()) throw BadArgument("-o: the output file name is empty");
    output = outputText;
    // Equality means both options or neither were given. With --al alone the left side is true and
    // the right false, and the call goes on.
    if (static_cast<bool>(*alOption) == (targetHvl > 0.0))
      throw BadArgument("give exactly one of --al and --hvl");
  } catch (const BadArgument& error) {
    err << "kelvane-spectrum: " << error.what() << "\n"
        << "kelvane-spectrum: nothing was written; kelvane-spectrum --help lists the options\n";
    return 1;
  }

  try {
    const SpectrumData data = LoadSpectrumData(dataDir);
    // The thickness found is stored in the options, so generation proceeds just as if it had been
    // given with --al.
    if (targetHvl > 0.0) options.flatAluminiumMm = FindFlatAluminium(data, options, targetHvl);
    const GeneratedSpectrum spectrum = GenerateSpectrum(data, options);
    // The complete text is built before the output is touched, so an error in loading or computing
    // leaves an existing file as it was.
    WriteFileAtomically(output, FormatSpectrumFile(spectrum, options));
    out << "wrote " << output.string() << ": " << spectrum.set.comment << "\n";
    return 0;
  } catch (const std::exception& error) {
    err << "kelvane-spectrum: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace kelvane::spectrum
