#include "report/dose_indices.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "formats/text/number_format.h"

namespace kelvane::report {

namespace {

// The area between two radii, without the factor pi (which divides out of every weight).
double AnnulusArea(double inner, double outer) {
  return outer > inner ? outer * outer - inner * inner : 0.0;
}

std::string Cm(double value) {
  return CGeneral(value) + " cm";
}

// Whether a length L (mm) can be integrated over: within the tally's 400 mm.
void CheckLength(double lengthMm) {
  if (!(lengthMm > 0 && lengthMm <= kPhantomLengthMm)) {
    throw std::invalid_argument("a length L of " + CGeneral(lengthMm) +
                                " mm: expected 0 < L <= 400 mm, the phantom's length");
  }
}

}  // namespace

std::optional<double> Estimate::SigmaPercent() const {
  if (!sigma) return std::nullopt;
  if (value == 0) return 0.0;
  return 100 * *sigma / std::fabs(value);
}

void CellWeights::Add(const CellWeights& other, double factor) {
  for (std::size_t i = 0; i < weights_.size(); ++i) weights_[i] += factor * other.weights_[i];
}

std::array<double, kTallyRings + 1> RingWeights(RadialBand band, double phantomRadius) {
  const double limit = std::min(phantomRadius, kTallyRings * 0.1);
  const double from = std::max(band.from, 0.0);
  const double to = std::min(band.to, limit);
  const double bandArea = AnnulusArea(from, to);
  if (!(bandArea > 0)) {
    throw std::invalid_argument("a band from " + Cm(band.from) + " to " + Cm(band.to) +
                                ": expected one that holds part of the phantom's cross-section "
                                "(radius " +
                                Cm(phantomRadius) + ", the tally's 20 cm at most)");
  }
  std::array<double, kTallyRings + 1> weights{};
  for (int ring = 1; ring <= kTallyRings; ++ring) {
    const double inner = 0.1 * (ring - 1);
    const double outer = 0.1 * ring;
    const double inBand = AnnulusArea(std::max(inner, from), std::min(outer, to));
    if (inBand <= 0) continue;
    const double inPhantom = AnnulusArea(inner, std::min(outer, phantomRadius));
    weights[ring] = inBand * (AnnulusArea(inner, outer) / inPhantom) / bandArea;
  }
  return weights;
}

double SliceLengthWithin(int slice, double halfLength) {
  const double from = kSliceThickness * (slice - 1);
  const double to = std::min(static_cast<double>(kSliceThickness) * slice, halfLength);
  return to > from ? to - from : 0.0;
}

CellWeights BandMeanWeights(const std::array<double, kTallyRings + 1>& ringWeights, int slice) {
  CellWeights weights;
  for (int ring = 1; ring <= kTallyRings; ++ring) weights.At(slice, ring) = ringWeights[ring];
  return weights;
}

CellWeights BandIntegralWeights(const std::array<double, kTallyRings + 1>& ringWeights,
                                double lengthMm, double divisor) {
  CheckLength(lengthMm);
  const double halfLength = lengthMm / 20;  // cm
  CellWeights weights;
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    // Both sides of the central plane: the slice's length counts twice.
    const double length = 2 * SliceLengthWithin(slice, halfLength);
    if (length == 0) continue;
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      weights.At(slice, ring) = length * ringWeights[ring] / divisor;
    }
  }
  return weights;
}

Estimate Evaluate(const CellWeights& weights, const DoseData& data, int component) {
  double sum = 0;
  double independent = 0;  // sum of (w D)^2 (s^2 - s_ref^2), s relative
  const double reference = data.referenceSigmaPercent / 100;
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      const double w = weights.At(slice, ring);
      if (w == 0) continue;
      const double part = w * data.dose.At(component, slice, ring);
      sum += part;
      if (data.sigmaPercent) {
        const double s = data.sigmaPercent->At(component, slice, ring) / 100;
        independent += part * part * std::max(s * s - reference * reference, 0.0);
      }
    }
  }
  Estimate estimate{sum, std::nullopt};
  if (data.sigmaPercent) {
    const double relative =
        sum == 0 ? 0.0 : std::sqrt(independent / (sum * sum) + reference * reference);
    estimate.sigma = relative * std::fabs(sum);
  }
  return estimate;
}

Estimate EvaluateRatio(const CellWeights& numerator, const CellWeights& denominator,
                       const DoseData& data, int component) {
  const double top = Evaluate(numerator, data, component).value;
  const double bottom = Evaluate(denominator, data, component).value;
  Estimate estimate{bottom == 0 ? 0.0 : top / bottom, std::nullopt};
  if (!data.sigmaPercent) return estimate;
  if (top == 0 || bottom == 0) {
    estimate.sigma = 0.0;
    return estimate;
  }
  const double reference = data.referenceSigmaPercent / 100;
  double variance = 0;  // relative
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      const double n = numerator.At(slice, ring);
      const double d = denominator.At(slice, ring);
      if (n == 0 && d == 0) continue;
      const double dose = data.dose.At(component, slice, ring);
      const double s = data.sigmaPercent->At(component, slice, ring) / 100;
      const double sensitivity = (n / top - d / bottom) * dose;
      variance += sensitivity * sensitivity * std::max(s * s - reference * reference, 0.0);
    }
  }
  estimate.sigma = std::sqrt(variance) * std::fabs(estimate.value);
  return estimate;
}

std::array<RadialBand, 3> RegionBands(const ReportSettings& settings, double phantomRadius) {
  if (!(phantomRadius > 0)) {
    throw std::invalid_argument("a phantom diameter of " + Cm(2 * phantomRadius) +
                                ": expected a positive diameter");
  }
  const double depth = settings.peripheryDepth;
  const double half = settings.peripheryWidth / 2;
  return {settings.centre, RadialBand{phantomRadius - depth - half, phantomRadius - depth + half},
          RadialBand{0.0, phantomRadius}};
}

namespace {

// The weights of a region from those of its bands, `bandWeights(rings)` for a band's ring
// weights: the weighted index a third of the centre's and two thirds of the periphery's.
template <class BandWeights>
CellWeights RegionWeights(const std::array<std::array<double, kTallyRings + 1>, 3>& rings,
                          Region region, BandWeights&& bandWeights) {
  if (region == kWeighted) {
    CellWeights weights;
    weights.Add(bandWeights(rings[kCentre]), 1.0 / 3.0);
    weights.Add(bandWeights(rings[kPeriphery]), 2.0 / 3.0);
    return weights;
  }
  return bandWeights(rings[region == kMean ? 2 : region]);
}

CellWeights RegionSliceWeights(const std::array<std::array<double, kTallyRings + 1>, 3>& rings,
                               Region region, int slice) {
  return RegionWeights(rings, region,
                       [&](const auto& band) { return BandMeanWeights(band, slice); });
}

}  // namespace

CellWeights RegionIntegralWeights(const std::array<std::array<double, kTallyRings + 1>, 3>& rings,
                                  Region region, double lengthMm, double beamWidth) {
  return RegionWeights(rings, region, [&](const auto& band) {
    return BandIntegralWeights(band, lengthMm, beamWidth);
  });
}

DoseAnalysis AnalyseDose(const DoseData& data, const ReportSettings& settings) {
  const double beamWidth = data.header.beamWidthAxial;
  if (!(beamWidth > 0)) {
    throw std::invalid_argument("an axial beam width of " + Cm(beamWidth) +
                                ": expected a positive width to divide the integrals by");
  }
  for (const double length : settings.lengthsMm) CheckLength(length);

  DoseAnalysis analysis;
  analysis.bands = RegionBands(settings, data.PhantomRadius());
  for (int band = 0; band < 3; ++band) {
    analysis.ringWeights[band] = RingWeights(analysis.bands[band], data.PhantomRadius());
  }
  const auto& rings = analysis.ringWeights;

  for (int band = 0; band < 3; ++band) {
    AxialProfile& profile = analysis.profiles[band];
    for (int component = 0; component < 3; ++component) {
      for (int slice = 1; slice <= kTallySlices; ++slice) {
        profile.bySlice[component].push_back(
            Evaluate(BandMeanWeights(rings[band], slice), data, component));
      }
    }
  }

  DoseIndices& indices = analysis.indices;
  // The integral over the whole phantom, by region: an index of its own and the denominator of
  // every length's equilibrium ratio.
  std::array<CellWeights, kRegions> phantomWeights;
  for (int region = 0; region < kRegions; ++region) {
    const auto r = static_cast<Region>(region);
    phantomWeights[region] = RegionIntegralWeights(rings, r, kPhantomLengthMm, beamWidth);
    indices.ctdi100[region] =
        Evaluate(RegionIntegralWeights(rings, r, kChamberLengthMm, beamWidth), data, 0);
    indices.ctdiPhantom[region] = Evaluate(phantomWeights[region], data, 0);
    indices.centralSlice[region] = Evaluate(RegionSliceWeights(rings, r, 1), data, 0);
  }
  for (const double length : settings.lengthsMm) {
    LengthIndices row;
    row.lengthMm = length;
    for (int region = 0; region < kRegions; ++region) {
      const auto r = static_cast<Region>(region);
      const CellWeights weights = RegionIntegralWeights(rings, r, length, beamWidth);
      row.ctdi[region] = Evaluate(weights, data, 0);
      row.equilibrium[region] = EvaluateRatio(weights, phantomWeights[region], data, 0);
    }
    indices.lengths.push_back(row);
  }

  const double radius = std::min(data.PhantomRadius(), kTallyRings * 0.1);
  const int lastRing = std::clamp(static_cast<int>(std::ceil(radius * 10 - 1e-9)), 1, kTallyRings);
  for (int component = 0; component < 3; ++component) {
    for (int ring = 1; ring <= lastRing; ++ring) {
      const double dose = data.dose.At(component, 1, ring);
      Estimate cell{dose, std::nullopt};
      if (data.sigmaPercent) {
        cell.sigma = std::fabs(dose) * data.sigmaPercent->At(component, 1, ring) / 100;
      }
      analysis.radialCentralSlice[component].push_back(cell);
    }
  }
  return analysis;
}

Estimate EquilibriumRatio(const DoseData& data, const DoseAnalysis& analysis, Region region,
                          double lengthMm) {
  const double beamWidth = data.header.beamWidthAxial;
  return EvaluateRatio(
      RegionIntegralWeights(analysis.ringWeights, region, lengthMm, beamWidth),
      RegionIntegralWeights(analysis.ringWeights, region, kPhantomLengthMm, beamWidth), data, 0);
}

}  // namespace kelvane::report
