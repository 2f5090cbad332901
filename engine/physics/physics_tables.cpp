#include "engine/physics/physics_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string>

#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/record_reader.h"
#include "formats/text/text_file.h"

namespace kelvane {
namespace {

// The highest photon energy the engine asks the tissue table for: bin 300 x 0.5 keV.
constexpr float kHighestBinEnergy = 150.0f;
// The scattering sampler looks S(x) up only below this momentum transfer.
constexpr float kIncoherentLookupLimit = 10.0f;

std::string Number(float value) {
  return CGeneral(static_cast<double>(value));
}

std::size_t Row(int i) {
  return static_cast<std::size_t>(i);
}

// The largest momentum transfer of a photon at the 5 keV cut-off: sin(90 deg) x 5 / 12.4.
constexpr float kLowestEnergyMomentumTransfer = 5.0f / 12.4f;

// Refuses a value that is not a positive finite number; `what` names it in the message.
void RequirePositive(const RecordReader& reader, float value, const std::string& what) {
  if (!(value > 0.0f) || !std::isfinite(value)) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected a positive " + what + ", found " + Number(value));
  }
}

void RequireFinite(const RecordReader& reader, float value, const std::string& what) {
  if (!std::isfinite(value)) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected a finite " + what + ", found " + Number(value));
  }
}

void RequireIncreasing(const RecordReader& reader, float previous, float value,
                       const std::string& what) {
  if (!(value > previous)) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected " + what + " to increase from row to row, found " + Number(value) +
                         " after " + Number(previous));
  }
}

// The reader of data file `name` in `directory`, over the bytes read once; their FNV-1a hash goes
// into `hash`, so that what a run records is what it parsed, whatever the file holds later.
RecordReader ReadHashed(const std::filesystem::path& directory, const std::string& name,
                        std::string& hash) {
  std::string bytes = ReadBoundedFile(directory / name, name, kInputFileLimits);
  hash = Fnv1a64Hex(bytes);
  return RecordReader(name, std::move(bytes));
}

constexpr const char* kDefaultMaterialFile = "ICRUSoft.dat";

// Line 2's density (g/cm3), which must be a positive finite number.
float ReadDensity(RecordReader& reader) {
  const float density = reader.ReadFreeReal("the density in g/cm3");
  if (!(density > 0.0f) || !std::isfinite(density)) {
    throw InputError(
        reader.label(), reader.lineNumber(),
        "expected a density above 0 g/cm3, found " + CGeneral(static_cast<double>(density)));
  }
  return density;
}

void ReadTissueFile(const std::filesystem::path& directory, PhysicsData& data) {
  RecordReader reader = ReadHashed(directory, data.materialFile, data.dataHashes[0]);

  const int rowCount = reader.ReadFreeInteger("the number of tissue rows");
  if (rowCount < 2 || rowCount > kTissueCapacity) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected a number of tissue rows from 2 to " +
                         std::to_string(kTissueCapacity) + ", found " + std::to_string(rowCount));
  }
  // The density of ICRUSoft.dat is read and ignored (AirMUtr.dat is made for it); another
  // material's scales the air coefficients. A "material = NAME" after it names the material.
  if (data.materialFile == kDefaultMaterialFile) {
    reader.SkipFreeNumber("the density");
  } else {
    data.materialDensity = ReadDensity(reader);
  }
  std::string_view line = reader.lastLine();
  if (const std::size_t at = line.find("material = "); at != std::string_view::npos) {
    line.remove_prefix(at + 11);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    data.material = std::string(line);
  }

  TissueCoefficients& tissue = data.tissue;
  tissue.rowCount = rowCount;
  const FixedLayout tissueLayout("(E9.3,3E10.3)");
  for (int i = 1; i <= rowCount; ++i) {
    std::array<float, 4> fields{};
    reader.ReadFixed(tissueLayout, fields, "a tissue row \"(E9.3,3E10.3)\"");
    const std::size_t row = Row(i);
    tissue.rowEnergy[row] = fields[0] * 1000.0f;
    tissue.coherent[row] = fields[1];
    tissue.incoherent[row] = fields[2];
    tissue.photoelectric[row] = fields[3];
    RequirePositive(reader, tissue.rowEnergy[row], "energy in columns 1-9");
    if (i > 1) {
      RequireIncreasing(reader, tissue.rowEnergy[row - 1], tissue.rowEnergy[row],
                        "the tissue energy (keV)");
    }
    RequirePositive(reader, tissue.coherent[row], "coherent coefficient in columns 10-19");
    RequirePositive(reader, tissue.incoherent[row], "incoherent coefficient in columns 20-29");
    RequirePositive(reader, tissue.photoelectric[row],
                    "photoelectric coefficient in columns 30-39");
  }
  if (!(tissue.rowEnergy[Row(rowCount)] > kHighestBinEnergy)) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected the last tissue energy above 150 keV, found " +
                         Number(tissue.rowEnergy[Row(rowCount)]) + " keV");
  }

  ScatterFunctions& scatter = data.scatter;
  const FixedLayout scatterLayout("(E10.3,2E12.5)");
  for (int i = 1; i <= kScatterRows; ++i) {
    std::array<float, 3> fields{};
    reader.ReadFixed(scatterLayout, fields, "a scattering row \"(E10.3,2E12.5)\"");
    const std::size_t row = Row(i);
    scatter.momentumTransfer[row] = fields[0];
    scatter.coherentCumulative[row] = fields[1];
    scatter.incoherentFunction[row] = fields[2];
    RequireFinite(reader, fields[0], "momentum transfer in columns 1-10");
    RequireFinite(reader, fields[1], "coherent cumulative in columns 11-22");
    RequireFinite(reader, fields[2], "incoherent function in columns 23-34");
    // S(x) is a number of electrons that scatter incoherently: the binding test takes its ratio
    // to the last row as a probability.
    if (fields[2] < 0.0f) {
      throw InputError(reader.label(), reader.lineNumber(),
                       "expected an incoherent function of 0 or more in columns 23-34, found " +
                           Number(fields[2]));
    }
    if (i == 1) {
      // The momentum transfer sin(theta / 2) / lambda is 0 or more; the lookups search from 0.
      if (fields[0] < 0.0f) {
        throw InputError(reader.label(), reader.lineNumber(),
                         "expected a first momentum transfer of 0 or more in columns 1-10, found " +
                             Number(fields[0]));
      }
      if (fields[1] < 0.0f) {
        throw InputError(reader.label(), reader.lineNumber(),
                         "expected a coherent cumulative of 0 or more in columns 11-22, found " +
                             Number(fields[1]));
      }
      // A coherent trial is redrawn while its momentum transfer is beyond what the photon's
      // energy allows; a table that starts beyond a 5 keV photon's largest transfer would make
      // the sampler redraw forever.
      if (!(fields[0] < kLowestEnergyMomentumTransfer)) {
        throw InputError(reader.label(), reader.lineNumber(),
                         "expected the first momentum transfer to lie below " +
                             Number(kLowestEnergyMomentumTransfer) +
                             " 1/angstrom (the largest at 5 keV), found " + Number(fields[0]));
      }
    } else {
      RequireIncreasing(reader, scatter.momentumTransfer[row - 1], scatter.momentumTransfer[row],
                        "the momentum transfer");
      RequireIncreasing(reader, scatter.coherentCumulative[row - 1],
                        scatter.coherentCumulative[row], "the coherent cumulative");
    }
  }
  if (!(scatter.momentumTransfer[kScatterRows] >= kIncoherentLookupLimit)) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected the last momentum transfer to be at least 10 1/angstrom, found " +
                         Number(scatter.momentumTransfer[kScatterRows]));
  }
  // The binding correction divides S(x) by its last value.
  RequirePositive(reader, scatter.incoherentFunction[kScatterRows],
                  "last incoherent function in columns 23-34");
  // The binding correction accepts a Compton sample with probability S(x) / S(45); if S vanished
  // over every transfer a 5 keV photon can reach, its sampling would never end.
  std::size_t i = 2;
  while (i < kScatterRows && !(scatter.momentumTransfer[i] > kLowestEnergyMomentumTransfer)) ++i;
  const float x0 = scatter.momentumTransfer[i - 1];
  const float x1 = scatter.momentumTransfer[i];
  const float s0 = scatter.incoherentFunction[i - 1];
  const float s1 = scatter.incoherentFunction[i];
  const float reachable =
      std::max(s0, s0 + (s1 - s0) / (x1 - x0) * (kLowestEnergyMomentumTransfer - x0));
  bool positive = reachable > 0.0f;
  for (std::size_t row = 1; row < i && !positive; ++row)
    positive = scatter.incoherentFunction[row] > 0.0f;
  if (!positive) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected the incoherent function to be positive somewhere below " +
                         Number(kLowestEnergyMomentumTransfer) +
                         " 1/angstrom (the largest momentum transfer at 5 keV), found none");
  }
}

// A bin's energy in keV as messages give it: "28.5", "29.0", "28.52".
std::string KeV(double keV) {
  std::string text = Number(static_cast<float>(keV));
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// Refuses a row whose energy (field 1, in MeV) is not that of the bin it fills, bin x 0.5 keV,
// to the digits the field prints: "Ew.d" gives d.dd..E+xx, d + 1 significant digits, which
// hold every bin energy exactly, so that only their rounding is allowed. A row left out or put
// in the wrong place is found on its own line rather than shifting every bin above it.
void RequireBinEnergy(const RecordReader& reader, const FixedField& field, float found, int bin) {
  const double expected = bin * 0.5e-3;  // MeV
  double unit = 1.0;                     // 10^(the exponent of the expected energy's first digit)
  while (unit > expected) unit *= 0.1;
  for (int d = 0; d < field.decimals; ++d) unit *= 0.1;
  if (!(std::abs(static_cast<double>(found) - expected) <= 0.5 * unit)) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected the row of " + KeV(bin * 0.5) + " keV (bin " + std::to_string(bin) +
                         "), found " + KeV(static_cast<double>(found) * 1000.0) + " keV");
  }
}

// Reads one value per energy bin from field `stored` of each of the file's first 300 lines; the
// first field of line i must give the energy of bin i.
void ReadBinFile(const std::filesystem::path& directory, const char* name, const char* layoutText,
                 std::size_t stored, const std::string& what,
                 std::array<float, kEnergyBins + 1>& values, std::string& hash) {
  RecordReader reader = ReadHashed(directory, name, hash);
  const FixedLayout layout(layoutText);
  std::array<float, 5> fields{};
  const std::span<float> line(fields.data(), layout.fields().size());
  const std::string expected = std::string("a line \"") + layoutText + "\"";
  constexpr std::size_t kEnergy = 0;
  const std::uint32_t ignored = ((1u << line.size()) - 1u) & ~(1u << stored) & ~(1u << kEnergy);
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    reader.ReadFixed(layout, line, expected, ignored);
    RequireBinEnergy(reader, layout.fields()[kEnergy], line[kEnergy], bin);
    values[Row(bin)] = line[stored];
    // Bins 1 to 9 (below 5 keV) never run a history, so their values are never used.
    if (bin >= kFirstRunBin) {
      RequirePositive(reader, line[stored], what);
    } else {
      RequireFinite(reader, line[stored], what);
    }
  }
}

}  // namespace

namespace {

// The natural logarithms of the tissue columns in double precision, for the flight nodes.
struct RowLogarithms {
  std::array<double, kTissueCapacity + 1> energy{};
  std::array<double, kTissueCapacity + 1> coherent{};
  std::array<double, kTissueCapacity + 1> incoherent{};
  std::array<double, kTissueCapacity + 1> photoelectric{};
};

RowLogarithms LogarithmsOf(const TissueCoefficients& t) {
  RowLogarithms logs;
  for (int i = 1; i <= t.rowCount; ++i) {
    const std::size_t row = Row(i);
    logs.energy[row] = std::log(static_cast<double>(t.rowEnergy[row]));
    logs.coherent[row] = std::log(static_cast<double>(t.coherent[row]));
    logs.incoherent[row] = std::log(static_cast<double>(t.incoherent[row]));
    logs.photoelectric[row] = std::log(static_cast<double>(t.photoelectric[row]));
  }
  return logs;
}

// The flight coefficients of the log-log interpolation between rows j and j + 1 at E keV, in
// double precision on the single-precision row values.
FlightCoefficients ExactFlightCoefficients(const RowLogarithms& logs, std::size_t j, double E) {
  const std::size_t i = j + 1;
  const double f = (std::log(E) - logs.energy[j]) / (logs.energy[i] - logs.energy[j]);
  auto at = [&](const std::array<double, kTissueCapacity + 1>& column) {
    return std::exp(column[j] + (column[i] - column[j]) * f);
  };
  const double pe = at(logs.photoelectric);
  const double inc = at(logs.incoherent);
  const double coh = at(logs.coherent);
  const double mu = pe + inc + coh;
  return FlightCoefficients{static_cast<float>(1.0 / mu), static_cast<float>(pe / mu),
                            static_cast<float>((pe + coh) / mu)};
}

// The first stream entry whose number exceeds `value` (16384 if none does): the numbers grow
// with the entry.
std::uint16_t FirstEntryAbove(float value) {
  std::int32_t below = 0;
  std::int32_t count = kRandomModulus;
  while (count > 0) {
    const std::int32_t half = count / 2;
    if (UniformFromEntry(below + half) <= value) {
      below += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return static_cast<std::uint16_t>(below);
}

// The bounds of the binding test over each cell of x. Every step of IncoherentAcceptance on an
// interval between rows (a subtraction, a multiplication by the row's slope, an addition) is a
// monotonic function of x in IEEE arithmetic, so on each piece of a cell that one interval
// holds, the acceptance lies between its values at the piece's first and last float. The
// pieces end where x reaches a row's momentum transfer, as the row search does.
void TabulateAcceptanceBounds(PhysicsTables& tables) {
  const ScatterFunctions& s = tables.scatter;
  for (std::size_t c = 0; c < tables.acceptanceBounds.size(); ++c) {
    const float start = static_cast<float>(c) / kScatterSearchScale;
    const float end = static_cast<float>(c + 1) / kScatterSearchScale;
    float lowest = IncoherentAcceptance(tables, start);
    float highest = lowest;
    auto include = [&](float x) {
      const float keep = IncoherentAcceptance(tables, x);
      lowest = std::min(lowest, keep);
      highest = std::max(highest, keep);
    };
    for (std::size_t row = 1; row <= kScatterRows; ++row) {
      const float boundary = s.momentumTransfer[row];
      if (boundary > start && boundary < end) {
        include(std::nextafter(boundary, start));
        include(boundary);
      }
    }
    include(std::nextafter(end, start));
    // Entries whose number is at most the lowest acceptance keep the sample; those whose
    // number exceeds the highest reject it.
    tables.acceptanceBounds[c] =
        AcceptanceBounds{FirstEntryAbove(lowest), FirstEntryAbove(highest)};
  }
}

}  // namespace

PhysicsTables BuildPhysicsTables(const PhysicsData& data) {
  const TissueCoefficients& t = data.tissue;
  if (t.rowCount < 2 || t.rowCount > kTissueCapacity) {
    throw std::invalid_argument("BuildPhysicsTables: " + std::to_string(t.rowCount) +
                                " tissue rows, not 2 to 35");
  }
  PhysicsTables tables;
  static_cast<PhysicsData&>(tables) = data;
  for (int i = 1; i <= t.rowCount; ++i) {
    const std::size_t row = Row(i);
    tables.logEnergy[row] = std::log(t.rowEnergy[row]);
    tables.logCoherent[row] = std::log(t.coherent[row]);
    tables.logIncoherent[row] = std::log(t.incoherent[row]);
    tables.logPhotoelectric[row] = std::log(t.photoelectric[row]);
  }
  const ScatterFunctions& s = data.scatter;
  tables.coherentTotal = s.coherentCumulative[kScatterRows];
  tables.incoherentLimit = s.incoherentFunction[kScatterRows];
  for (std::size_t j = 1; j <= kScatterRows; ++j) {
    tables.incoherentRatio[j] = s.incoherentFunction[j] / tables.incoherentLimit;
    tables.incoherentRatioSlope[j] = j < kScatterRows
                                         ? (s.incoherentFunction[j + 1] - s.incoherentFunction[j]) /
                                               (s.momentumTransfer[j + 1] - s.momentumTransfer[j]) /
                                               tables.incoherentLimit
                                         : 0.0f;
  }

  // Starting rows: the plain search from row 2 at the lowest argument of each cell. Every
  // argument in the cell is at least that (for the cumulative, u >= c / 512 gives
  // u x coherentTotal >= (c / 512) x coherentTotal in single precision too, as rounding keeps
  // the order), so its row is at least the one found there.
  const auto last = static_cast<std::size_t>(t.rowCount);
  for (std::size_t c = 0; c < tables.tissueSearchFrom.size(); ++c) {
    const float E = static_cast<float>(c) / kTissueSearchScale;
    std::size_t i = 2;
    while (i < last && !(t.rowEnergy[i] > E)) ++i;
    tables.tissueSearchFrom[c] = static_cast<std::uint8_t>(i - 2);
  }
  for (std::size_t c = 0; c < tables.momentumSearchFrom.size(); ++c) {
    const float x = static_cast<float>(c) / kScatterSearchScale;
    std::size_t i = 2;
    while (i < kScatterRows && !(s.momentumTransfer[i] > x)) ++i;
    tables.momentumSearchFrom[c] = static_cast<std::uint8_t>(i - 2);
  }
  for (std::size_t c = 0; c < tables.cumulativeSearchFrom.size(); ++c) {
    const float lowest = (static_cast<float>(c) / kCoherentSearchScale) * tables.coherentTotal;
    std::size_t i = 2;
    while (i < kScatterRows && !(s.coherentCumulative[i] > lowest)) ++i;
    tables.cumulativeSearchFrom[c] = static_cast<std::uint8_t>(i - 2);
  }

  TabulateAcceptanceBounds(tables);

  // The flight coefficient nodes, each in the row interval that the lookups' search gives it
  // (the first or the last beyond the rows).
  const RowLogarithms logs = LogarithmsOf(t);
  auto exact = [&](double E) {
    std::size_t i = 2;
    while (i < last && !(static_cast<double>(t.rowEnergy[i]) > E)) ++i;
    return ExactFlightCoefficients(logs, i - 1, E);
  };
  for (std::uint32_t n = 0; n <= kFlightCells; ++n) {
    const double octave = std::ldexp(static_cast<double>(kFlightLowestEnergy),
                                     static_cast<int>(n >> kFlightMantissaBits));
    const double fraction =
        static_cast<double>(n & ((1u << kFlightMantissaBits) - 1u)) / (1u << kFlightMantissaBits);
    tables.flightNodes[n] = exact(octave * (1.0 + fraction));
  }
  return tables;
}

PhysicsData ReadPhysicsData(const std::filesystem::path& directory,
                            const std::string& materialFile) {
  PhysicsData data;
  data.materialFile = materialFile;
  ReadTissueFile(directory, data);
  ReadBinFile(directory, "AirMUtr.dat", "(E9.3,E12.4)", 1,
              "air energy-transfer coefficient in columns 10-21", data.airEnergyTransfer,
              data.dataHashes[1]);
  ReadBinFile(directory, "Mus.dat", "(E10.3,4E13.5)", 2,
              "filter attenuation coefficient in columns 24-36", data.filterAttenuation,
              data.dataHashes[2]);
  if (data.materialFile != kDefaultMaterialFile) {
    // AirMUtr.dat holds the air's coefficient times the density of ICRUSoft.dat beside it, so
    // that a deposit per cm^3 over the air kerma is dose per gram of that phantom; another
    // phantom's dose per gram is its deposit per cm^3 over its own density.
    RecordReader reader = RecordReader::FromFile(
        directory / kDefaultMaterialFile,
        std::string(kDefaultMaterialFile) + " (whose density AirMUtr.dat is made for)");
    reader.ReadFreeInteger("the number of tissue rows");
    data.airFileDensity = ReadDensity(reader);
    const float scale = data.materialDensity / data.airFileDensity;
    for (float& coefficient : data.airEnergyTransfer) coefficient *= scale;
  }
  return data;
}

PhysicsTables LoadPhysicsTables(const std::filesystem::path& directory,
                                const std::string& materialFile) {
  return BuildPhysicsTables(ReadPhysicsData(directory, materialFile));
}

}  // namespace kelvane
