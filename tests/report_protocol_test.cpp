// The protocol beyond one rotation: scan series by superposition against sums of shifted profiles
// computed here by sampling, CTDIvol and DLP by hand, the approach to equilibrium on a profile of
// known closed form, the wide-beam CTDI100 of two results, and the scaling to mGy of the files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/text/number_format.h"
#include "report/protocol.h"
#include "report/report.h"

namespace kelvane::report {
namespace {

DoseData Data(double beamWidthCm, double diameter, const DoseGrid& grid,
              const std::function<double(int, int)>& dose) {
  DoseData data;
  data.header.beamWidthAxial = beamWidthCm;
  data.header.phantomDiameter = diameter;
  data.header.focusToCentre = 60;
  data.header.spectrumName = "s120_body.csv";
  data.dose = DoseMap(grid);
  data.phantomLengthCm = TallyLengthMm(grid) / 10;  // a phantom as long as its grid
  for (int s = 1; s <= grid.SliceCount(); ++s) {
    for (int r = 1; r <= grid.Rings(); ++r) {
      for (int c = 0; c < 3; ++c) data.dose.At(c, s, r) = dose(s, r);
    }
  }
  return data;
}

// The band means of the single rotation, slice by slice, read from the cells.
std::vector<double> BandProfile(const DoseData& data, const RingWeightTable& rings) {
  std::vector<double> profile;
  for (int s = 1; s <= data.Grid().SliceCount(); ++s) {
    double sum = 0;
    for (int r = 1; r <= data.Grid().Rings(); ++r) sum += rings[r] * data.dose.At(0, s, r);
    profile.push_back(sum);
  }
  return profile;
}

// f at z (cm): f(|z|) on a folded grid, 0 beyond the slices.
double ProfileAt(const DoseGrid& grid, const std::vector<double>& profile, double z) {
  const double at = grid.Folded() ? std::fabs(z) : z;
  const int slice = static_cast<int>(std::floor((at - grid.SliceEdge(0)) / grid.SliceWidth())) + 1;
  return slice < 1 || slice > grid.SliceCount() ? 0.0 : profile[slice - 1];
}

// The series' dose averaged over [a, b] by sampling the shifted profiles at many points, and
// (helical) the table's travel at many positions.
double SampledSeriesDose(const DoseData& data, const RingWeightTable& rings,
                         const ScanSeries& series, double a, double b) {
  const double width = data.header.beamWidthAxial;
  const std::vector<double> profile = BandProfile(data, rings);
  const DoseGrid& grid = data.Grid();
  constexpr int kPoints = 200;
  double sum = 0;
  for (int i = 0; i < kPoints; ++i) {
    const double z = a + (i + 0.5) * (b - a) / kPoints;
    if (series.kind == ScanSeries::Kind::kAxial) {
      for (int k = 0; k < series.rotations; ++k) {
        sum += ProfileAt(grid, profile,
                         z - (k - 0.5 * (series.rotations - 1)) * series.incrementMm / 10);
      }
    } else {
      constexpr int kSteps = 1000;
      const double length = series.scanLengthMm / 10, travel = series.pitch * width;
      for (int j = 0; j < kSteps; ++j) {
        const double s = -length / 2 + (j + 0.5) * length / kSteps;
        sum += ProfileAt(grid, profile, z - s) * (length / kSteps) / travel;
      }
    }
  }
  return sum / kPoints;
}

// Every cell differs: the dose falls along z from one end and along r, so no shift or mirror
// of the profile gives the same sums.
double AllDiffer(int slice, int ring) {
  return (1.0 + 0.37 * slice + 0.011 * slice * slice) * (3.0 - 0.1 * ring);
}

TEST(ReportProtocol, SeriesDoseIsTheSumOfShiftedSingleRotationProfiles) {
  const DoseGrid bothHalves(12, 0.5, 24, 0.5, DoseGrid::Slices::kBothHalves);
  const DoseGrid folded(12, 0.5, 12, 0.5, DoseGrid::Slices::kFoldedByAbsoluteZ);
  const std::vector<ScanSeries> cases = {
      ScanSeries::Axial(10, 3),   // whole slices: two slices per step
      ScanSeries::Axial(7.5, 4),  // a slice and a half per step
      ScanSeries::Helical(1.0, 30),
      ScanSeries::Helical(1.375, 42),
  };
  for (const DoseGrid& grid : {bothHalves, folded}) {
    const DoseData data = Data(1.0, 10.0, grid, AllDiffer);
    ReportSettings settings;
    settings.lengthsMm = {50, 100};
    const DoseAnalysis analysis = AnalyseDose(data, settings);
    ProtocolSettings protocol;
    protocol.series = cases;
    const ProtocolAnalysis result = AnalyseProtocol(data, analysis, settings, protocol, {});
    ASSERT_EQ(result.series.size(), cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
      SCOPED_TRACE(cases[c].Describe() + " on " + grid.Describe());
      for (int band = 0; band < 3; ++band) {
        for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
          const double expected =
              SampledSeriesDose(data, analysis.ringWeights[band], cases[c],
                                grid.SliceEdge(slice - 1), grid.SliceEdge(slice));
          ASSERT_NEAR(result.series[c].profile[band][slice - 1].value, expected,
                      2e-3 * std::fabs(expected) + 1e-9)
              << "band " << band << ", slice " << slice;
        }
        // The middle of the scan: the mean of the limits either side of z = 0.
        const double eps = 1e-6;
        const double middle =
            0.5 * (SampledSeriesDose(data, analysis.ringWeights[band], cases[c], -eps, 0) +
                   SampledSeriesDose(data, analysis.ringWeights[band], cases[c], 0, eps));
        const Region region = band == 2 ? kMean : static_cast<Region>(band);
        EXPECT_NEAR(result.series[c].middle[region].value, middle, 2e-3 * middle);
      }
    }
  }
}

TEST(ReportProtocol, CtdivolAndDlpOfAUniformDoseByHand) {
  // A dose of 1 everywhere in the 40 cm phantom, T = 1 cm: CTDI100 = 10 in every region.
  const DoseData data =
      Data(1.0, 30.0, DoseGrid(), [](int, int r) { return r <= 150 ? 1.0 : 0.0; });
  ReportSettings settings;
  const DoseAnalysis analysis = AnalyseDose(data, settings);
  ProtocolSettings protocol;
  protocol.series = {ScanSeries::Helical(1.5, 300), ScanSeries::Axial(20, 10)};
  const ProtocolAnalysis result = AnalyseProtocol(data, analysis, settings, protocol, {});
  struct Expected {
    double pitch, ctdivol, dlp, middle;
  };
  // Helical: p = 1.5, CTDIvol = 10 / 1.5, DLP = that x 30 cm, D(0) = 30 cm / 1.5 cm.
  // Axial: b = 2 cm, p = 2, CTDIvol = 5, DLP = 5 x 20 cm, D(0) = the one rotation at 0 (the
  // others' beams at |z| >= 1 cm still give 1 each within the 20 cm half-length): 10 rotations
  // at -9, -7, ..., 9 cm all cover z = 0 with f = 1, so D(0) = 10.
  const Expected expected[] = {{1.5, 10 / 1.5, 200, 20}, {2, 5, 100, 10}};
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(protocol.series[c].Describe());
    const SeriesResult& series = result.series[c];
    EXPECT_NEAR(series.pitch, expected[c].pitch, 1e-12);
    for (int region = 0; region < kRegions; ++region) {
      EXPECT_NEAR(series.ctdivol[region].value, expected[c].ctdivol, 1e-9);
    }
    EXPECT_NEAR(series.dlp.value, expected[c].dlp, 1e-9);
    EXPECT_NEAR(series.middle[kCentre].value, expected[c].middle, 1e-9);
    // D_L(0) at this pitch for L = 50 mm: 5 cm of f = 1 over b.
    EXPECT_NEAR(series.middleByLength[0][kMean].value, 5 / series.travelCm, 1e-9);
  }
}

TEST(ReportProtocol, ApproachToEquilibriumOfAnExponentialProfile) {
  // f(z) = exp(-|z| / lambda) along a 100 cm phantom, each slice its mean: D_L(0) is
  // proportional to 1 - exp(-L / (2 lambda)) and its plateau at L = 900 mm is reached.
  const double lambda = 5.0;  // cm
  const DoseGrid grid(20, 0.5, 200, 0.5, DoseGrid::Slices::kBothHalves);
  const auto mean = [&](int slice, int) {
    const double a = grid.SliceEdge(slice - 1), b = grid.SliceEdge(slice);
    const auto primitive = [&](double z) {  // of exp(-|z| / lambda)
      return z < 0 ? lambda * std::exp(z / lambda) : 2 * lambda - lambda * std::exp(-z / lambda);
    };
    return (primitive(b) - primitive(a)) / (b - a);
  };
  const DoseData data = Data(1.0, 20.0, grid, mean);
  ReportSettings settings;
  settings.lengthsMm = {50, 200, 390, 600};
  const DoseAnalysis analysis = AnalyseDose(data, settings);
  const EquilibriumResult eq = AnalyseEquilibrium(data, analysis, settings.lengthsMm);
  ASSERT_TRUE(eq.reached) << eq.method;
  EXPECT_EQ(eq.plateauLengthMm, 900);
  const double plateau = 1 - std::exp(-45 / lambda);
  EXPECT_NEAR(eq.deq[kCentre].value, 2 * lambda * plateau, 1e-9);
  for (std::size_t i = 0; i < settings.lengthsMm.size(); ++i) {
    const double l = settings.lengthsMm[i] / 10;
    EXPECT_NEAR(eq.h[i][kMean].value, (1 - std::exp(-l / (2 * lambda))) / plateau, 1e-9) << l;
  }
  // h = 0.98 at L = -2 lambda ln(1 - 0.98 plateau).
  ASSERT_TRUE(eq.leqMm[kWeighted]);
  EXPECT_NEAR(*eq.leqMm[kWeighted], -20 * lambda * std::log(1 - 0.98 * plateau), 1.0);

  // In the 40 cm phantom, a tail of 10 cm still rises at 300 mm: not reached.
  const DoseGrid shortGrid(20, 0.5, 80, 0.5, DoseGrid::Slices::kBothHalves);
  const DoseData shortData = Data(1.0, 20.0, shortGrid, [&](int slice, int) {
    const double z = 0.5 * (shortGrid.SliceEdge(slice - 1) + shortGrid.SliceEdge(slice));
    return std::exp(-std::fabs(z) / 10);
  });
  settings.lengthsMm = {50, 400};
  const EquilibriumResult open =
      AnalyseEquilibrium(shortData, AnalyseDose(shortData, settings), settings.lengthsMm);
  EXPECT_FALSE(open.reached);
  EXPECT_TRUE(open.h.empty());
  EXPECT_NE(open.method.find("not reached"), std::string::npos) << open.method;

  // A 15 cm CTDI phantom on the result file's 40 cm grid: the cells beyond its ends hold nothing,
  // so D_L(0) stops rising at 150 mm; that is the phantom's end, not equilibrium.
  const DoseGrid resultGrid;
  DoseData ctdi = Data(1.0, 32.0, resultGrid, [&](int slice, int) {
    const double z = 0.5 * (resultGrid.SliceEdge(slice - 1) + resultGrid.SliceEdge(slice));
    return z < 7.5 ? std::exp(-z / 10) : 0.0;
  });
  ctdi.phantomLengthCm = 15;
  const EquilibriumResult ends = AnalyseEquilibrium(ctdi, AnalyseDose(ctdi, settings), {});
  EXPECT_FALSE(ends.reached);
  EXPECT_EQ(ends.plateauLengthMm, 50);
  EXPECT_NE(ends.method.find("phantom's 150 mm"), std::string::npos) << ends.method;
}

TEST(ReportProtocol, WideBeamCtdi100ScalesTheReferenceWidthsByTheFreeInAirRatio) {
  const DoseGrid grid;
  const DoseData wide =
      Data(8.0, 32.0, grid, [](int s, int r) { return r <= 160 ? 1.0 / s : 0.0; });
  const DoseData narrow =
      Data(2.0, 32.0, grid, [](int s, int r) { return r <= 160 ? (s <= 2 ? 1.0 : 0.1) : 0.0; });
  ReportSettings settings;
  // The reference's CTDI100: (2 x (2 x 0.5 x 1 + 8 x 0.5 x 0.1)) / 2 cm = 1.4.
  const WideBeamResult plain = WideBeamCtdi(wide, narrow, settings, "narrow.dose", std::nullopt);
  const WideBeamResult chamber = WideBeamCtdi(wide, narrow, settings, "narrow.dose", 0.875);
  for (int region = 0; region < kRegions; ++region) {
    EXPECT_NEAR(plain.ctdi100[region].value, 1.4, 1e-12);
    EXPECT_NEAR(chamber.ctdi100[region].value, 1.4 / 0.875, 1e-12);
  }
  // A protocol's CTDIvol divides the method's CTDIw, and no warning is given.
  ProtocolSettings protocol;
  protocol.series = {ScanSeries::Helical(1, 160)};
  const DoseAnalysis analysis = AnalyseDose(wide, settings);
  EXPECT_NEAR(
      AnalyseProtocol(wide, analysis, settings, protocol, plain).series[0].ctdivol[kWeighted].value,
      1.4, 1e-12);
  const ProtocolAnalysis warned = AnalyseProtocol(wide, analysis, settings, protocol, {});
  EXPECT_TRUE(warned.wideBeamWarning);
  EXPECT_NEAR(warned.series[0].ctdivol[kWeighted].value, analysis.indices.ctdi100[kWeighted].value,
              1e-12);

  DoseData other = narrow;
  other.header.phantomDiameter = 16;
  try {
    WideBeamCtdi(wide, other, settings, "head.dose", std::nullopt);
    FAIL() << "a reference of another phantom";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("head.dose"), std::string::npos) << error.what();
  }
  EXPECT_THROW(WideBeamCtdi(narrow, narrow, settings, "n.dose", std::nullopt),
               std::invalid_argument);
}

TEST(ReportProtocol, EveryDoseOfTheFilesAlsoInMilligray) {
  ReportInput input;
  input.resultPath = "run.dose";
  input.data = Data(1.0, 30.0, DoseGrid(), [](int s, int r) { return r <= 150 ? 2.0 / s : 0.0; });
  ProtocolOptions options;
  options.series = {ScanSeries::Helical(0.8, 250)};
  options.kairPer100mAs = 12.5;
  options.mAs = 240;
  const Report report = BuildReport(input, ReportSettings(), options);
  const double unit = 12.5 * 240 / 100;
  const nlohmann::json json = nlohmann::json::parse(FormatReportJson(report));
  EXPECT_DOUBLE_EQ(json["protocol"]["absolute"]["mgy_per_kair_ratio"].get<double>(), unit);
  const nlohmann::json& series = json["series"][0];
  for (const char* key : {"ctdivol", "dose_at_middle"}) {
    for (const char* region : {"centre", "weighted", "mean"}) {
      const double ratio = series[key][region]["value"].get<double>();
      EXPECT_NEAR(series[key][region]["mgy"]["value"].get<double>(), ratio * unit,
                  1e-6 * ratio * unit)
          << key << " " << region;
    }
  }
  EXPECT_NEAR(series["dlp"]["mgy_cm"]["value"].get<double>(),
              series["ctdivol"]["weighted"]["value"].get<double>() * 25 * unit, 1e-6 * 5492);
  // The series table: each row's mGy is its ratio times the unit.
  const std::string table = FormatSeriesTable(report);
  std::size_t at = table.find('\n') + 1;
  const std::string row = table.substr(at, table.find('\n', at) - at);
  const std::size_t last = row.rfind(','), before = row.rfind(',', row.rfind(',', last - 1) - 1);
  double ratio = 0.0;
  double mgy = 0.0;
  ASSERT_TRUE(ParseCNumber(row.substr(before + 1, row.find(',', before + 1) - before - 1), ratio))
      << row;
  ASSERT_TRUE(ParseCNumber(row.substr(last + 1), mgy)) << row;
  EXPECT_NEAR(mgy, ratio * unit, 1e-5 * ratio * unit) << row;

  // Through the free-in-air CTDI100 without a chamber record, K_air is taken as it.
  ProtocolOptions fromCtdi = options;
  fromCtdi.kairPer100mAs.reset();
  fromCtdi.ctdiAirPer100mAs = 12.5;
  EXPECT_DOUBLE_EQ(
      BuildReport(input, ReportSettings(), fromCtdi).protocol.absolute->MilliGrayPerUnit(), unit);
  ProtocolOptions loadOnly;
  loadOnly.mAs = 100;
  EXPECT_THROW(BuildReport(input, ReportSettings(), loadOnly), std::invalid_argument);
}

}  // namespace
}  // namespace kelvane::report
