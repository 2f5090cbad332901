/*
 * Turns a run's cell doses into the quoted figures by way of weights: a band of radii becomes a
 * weight per ring, ring weights become a weight per cell, and Evaluate or EvaluateRatio sums
 * weight times dose and propagates the sigma. AnalyseDose drives this: it checks the beam width,
 * the sigma's grid and the lengths, works out the bands and their ring weights, then fills the
 * profiles and indices from them. EquilibriumRatio starts again from those ring weights, so it
 * needs an analysis of the same data. Refused input ends in std::invalid_argument.
 */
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
  // Limits that are reversed or equal give 0, so callers can intersect a ring with a band by max
  // and min and read 0 as no overlap.
  return outer > inner ? outer * outer - inner * inner : 0.0;
}

std::string Cm(double value) {
  return CGeneral(value) + " cm";
}

// Whether a length L (mm) can be integrated over: within the tally's length (400 mm on the
// result file's grid).
void CheckLength(double lengthMm, const DoseGrid& grid) {
  const double most = TallyLengthMm(grid);
  // Written as a negated test so that a NaN length, for which both comparisons fail, is refused
  // too.
  if (!(lengthMm > 0 && lengthMm <= most)) {
    throw std::invalid_argument("a length L of " + CGeneral(lengthMm) + " mm: expected 0 < L <= " +
                                CGeneral(most) + " mm, the phantom's length");
  }
}

}  // namespace

std::optional<double> Estimate::SigmaPercent() const {
  if (!sigma) return std::nullopt;
  if (value == 0) return 0.0;
  return 100 * *sigma / std::fabs(value);
}

void CellWeights::Add(const CellWeights& other, double factor) {
  // The loop below pairs cells by their flat index, which means the same slice and ring only when
  // both grids agree.
  if (!(other.grid_ == grid_)) {
    throw std::invalid_argument("cell weights on " + other.grid_.Describe() +
                                " added to weights on " + grid_.Describe());
  }
  for (std::size_t i = 0; i < weights_.size(); ++i) weights_[i] += factor * other.weights_[i];
}

RingWeightTable RingWeights(RadialBand band, double phantomRadius, const DoseGrid& grid) {
  // The band is cut to what both the phantom and the tally cover, so a band reaching past the
  // surface is averaged over its inner part alone.
  const double limit = std::min(phantomRadius, grid.Radius());
  const double from = std::max(band.from, 0.0);
  const double to = std::min(band.to, limit);
  const double bandArea = AnnulusArea(from, to);
  if (!(bandArea > 0)) {
    throw std::invalid_argument("a band from " + Cm(band.from) + " to " + Cm(band.to) +
                                ": expected one that holds part of the phantom's cross-section "
                                "(radius " +
                                Cm(phantomRadius) + ", the tally's " + Cm(grid.Radius()) +
                                " at most)");
  }
  RingWeightTable weights(static_cast<std::size_t>(grid.Rings() + 1), 0.0);
  for (int ring = 1; ring <= grid.Rings(); ++ring) {
    const double inner = grid.RingEdge(ring - 1);
    const double outer = grid.RingEdge(ring);
    const double inBand = AnnulusArea(std::max(inner, from), std::min(outer, to));
    if (inBand <= 0) continue;
    // inBand is positive here and the band ends within the phantom, so inPhantom cannot be 0.
    // Example: for a ring from 7 to 8 cm, a phantom radius of 7.5 cm and a band of 0 to 7.5 cm,
    // both are 56.25 - 49 = 7.25, and the weight is 7.25 x (15 / 7.25) / 56.25 = 0.267. Such a
    // raised weight makes the table sum to more than 1.
    const double inPhantom = AnnulusArea(inner, std::min(outer, phantomRadius));
    weights[ring] = inBand * (AnnulusArea(inner, outer) / inPhantom) / bandArea;
  }
  return weights;
}

double SliceLengthWithin(int slice, double halfLength, const DoseGrid& grid) {
  const double thickness = grid.SliceWidth();
  // Folded, slice 1 starts at the central plane; along both halves it starts at the grid's first
  // edge, on the -z side. With folded slices of 1 cm and a halfLength of 2.5, slice 2 gives 1,
  // slice 3 gives 2.5 - 2 = 0.5 and slice 4 gives 0.
  const double edge = grid.Folded() ? 0.0 : grid.SliceEdge(0);
  const double from = std::max(edge + thickness * (slice - 1), grid.Folded() ? 0.0 : -halfLength);
  const double to = std::min(edge + thickness * slice, halfLength);
  return to > from ? to - from : 0.0;
}

CellWeights BandMeanWeights(const RingWeightTable& ringWeights, int slice, const DoseGrid& grid) {
  CellWeights weights(grid);
  for (int ring = 1; ring <= grid.Rings(); ++ring) weights.At(slice, ring) = ringWeights[ring];
  return weights;
}

CellWeights BandIntegralWeights(const RingWeightTable& ringWeights, double lengthMm, double divisor,
                                const DoseGrid& grid) {
  CheckLength(lengthMm, grid);
  const double halfLength = lengthMm / 20;  // cm
  CellWeights weights(grid);
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    // Folded, a slice holds both sides of the central plane: its length counts twice.
    const double length = (grid.Folded() ? 2 : 1) * SliceLengthWithin(slice, halfLength, grid);
    if (length == 0) continue;
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      weights.At(slice, ring) = length * ringWeights[ring] / divisor;
    }
  }
  return weights;
}

std::vector<std::pair<int, double>> CentralSlices(const DoseGrid& grid) {
  const int count = grid.SliceCount();
  // The shares add up to 1. An odd count has a middle slice (5 gives slice 3); an even one has the
  // plane on an edge, so its two neighbours count half each (4 gives slices 2 and 3).
  if (grid.Folded()) return {{1, 1.0}};
  if (count % 2 == 1) return {{count / 2 + 1, 1.0}};
  return {{count / 2, 0.5}, {count / 2 + 1, 0.5}};
}

namespace {

void RequireSameGrid(const CellWeights& weights, const DoseData& data) {
  if (!(weights.Grid() == data.Grid())) {
    throw std::invalid_argument("cell weights on " + weights.Grid().Describe() + " for a dose on " +
                                data.Grid().Describe());
  }
}

}  // namespace

Estimate Evaluate(const CellWeights& weights, const DoseData& data, int component) {
  RequireSameGrid(weights, data);
  const DoseGrid& grid = data.Grid();
  double sum = 0;
  double independent = 0;  // sum of (w D)^2 (s^2 - s_ref^2), s relative
  const double reference = data.referenceSigmaPercent / 100;
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      const double w = weights.At(slice, ring);
      if (w == 0) continue;
      const double part = w * data.dose.At(component, slice, ring);
      sum += part;
      if (data.sigmaPercent) {
        const double s = data.sigmaPercent->At(component, slice, ring) / 100;
        // A cell whose sigma is below the reference's adds nothing, since a negative term would
        // lower the other cells' variance.
        independent += part * part * std::max(s * s - reference * reference, 0.0);
      }
    }
  }
  Estimate estimate{sum, std::nullopt};
  if (data.sigmaPercent) {
    // The independent part is divided by the sum squared, the shared part is added whole. Two
    // cells of w D = 1 with 5 % each and a 3 % reference give 2 x (0.0025 - 0.0009) / 4 + 0.0009 =
    // 0.0017, so 4.1 % of the sum of 2, or 0.082.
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
  // The sensitivities below divide by both sums, so a zero in either ends here with a sigma of 0.
  if (top == 0 || bottom == 0) {
    estimate.sigma = 0.0;
    return estimate;
  }
  RequireSameGrid(denominator, data);
  const DoseGrid& grid = data.Grid();
  const double reference = data.referenceSigmaPercent / 100;
  double variance = 0;  // relative
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      const double n = numerator.At(slice, ring);
      const double d = denominator.At(slice, ring);
      if (n == 0 && d == 0) continue;
      const double dose = data.dose.At(component, slice, ring);
      const double s = data.sigmaPercent->At(component, slice, ring) / 100;
      // Relative change of the ratio for a relative change of this cell. Where a cell has the same
      // share of both sums the two terms cancel, so equal numerator and denominator give a ratio
      // of 1 with a sigma of 0.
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
  // Depth is measured inwards from the surface to the band's middle: a radius of 16 cm with depth
  // 1 and width 1 gives 14.5 to 15.5 cm. Only the radius is checked here; RingWeights refuses a
  // band without phantom area.
  const double depth = settings.peripheryDepth;
  const double half = settings.peripheryWidth / 2;
  return {settings.centre, RadialBand{phantomRadius - depth - half, phantomRadius - depth + half},
          RadialBand{0.0, phantomRadius}};
}

namespace {

// The region's mean over the central slice(s).
CellWeights RegionCentralWeights(const std::array<RingWeightTable, 3>& rings, Region region,
                                 const DoseGrid& grid) {
  return RegionWeights(rings, region, grid, [&](const auto& band) {
    CellWeights weights(grid);
    for (const auto& [slice, share] : CentralSlices(grid))
      weights.Add(BandMeanWeights(band, slice, grid), share);
    return weights;
  });
}

}  // namespace

CellWeights RegionIntegralWeights(const std::array<RingWeightTable, 3>& rings, Region region,
                                  double lengthMm, double beamWidth, const DoseGrid& grid) {
  return RegionWeights(rings, region, grid, [&](const auto& band) {
    return BandIntegralWeights(band, lengthMm, beamWidth, grid);
  });
}

DoseAnalysis AnalyseDose(const DoseData& data, const ReportSettings& settings) {
  const double beamWidth = data.header.beamWidthAxial;
  if (!(beamWidth > 0)) {
    throw std::invalid_argument("an axial beam width of " + Cm(beamWidth) +
                                ": expected a positive width to divide the integrals by");
  }
  const DoseGrid& grid = data.Grid();
  // Evaluate checks the weights' grid against the dose but indexes the sigma map unchecked, so the
  // sigma's grid has to be settled here.
  if (data.sigmaPercent && !(data.sigmaPercent->Grid() == grid)) {
    throw std::invalid_argument("a sigma on " + data.sigmaPercent->Grid().Describe() +
                                " for a dose on " + grid.Describe());
  }
  for (const double length : settings.lengthsMm) CheckLength(length, grid);
  const double tallyLength = TallyLengthMm(grid);

  DoseAnalysis analysis;
  analysis.bands = RegionBands(settings, data.PhantomRadius());
  for (int band = 0; band < 3; ++band) {
    analysis.ringWeights[band] = RingWeights(analysis.bands[band], data.PhantomRadius(), grid);
  }
  const auto& rings = analysis.ringWeights;

  for (int band = 0; band < 3; ++band) {
    AxialProfile& profile = analysis.profiles[band];
    for (int component = 0; component < 3; ++component) {
      for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
        profile.bySlice[component].push_back(
            Evaluate(BandMeanWeights(rings[band], slice, grid), data, component));
      }
    }
  }

  DoseIndices& indices = analysis.indices;
  // The integral over the whole phantom, by region: an index of its own and the denominator of
  // every length's equilibrium ratio.
  std::array<CellWeights, kRegions> phantomWeights;
  for (int region = 0; region < kRegions; ++region) {
    const auto r = static_cast<Region>(region);
    phantomWeights[region] = RegionIntegralWeights(rings, r, tallyLength, beamWidth, grid);
    // The 100 mm go through the same length check as the settings' lengths, so a tally shorter
    // than that makes the whole analysis throw.
    indices.ctdi100[region] =
        Evaluate(RegionIntegralWeights(rings, r, kChamberLengthMm, beamWidth, grid), data, 0);
    indices.ctdiPhantom[region] = Evaluate(phantomWeights[region], data, 0);
    indices.centralSlice[region] = Evaluate(RegionCentralWeights(rings, r, grid), data, 0);
  }
  for (const double length : settings.lengthsMm) {
    LengthIndices row;
    row.lengthMm = length;
    for (int region = 0; region < kRegions; ++region) {
      const auto r = static_cast<Region>(region);
      const CellWeights weights = RegionIntegralWeights(rings, r, length, beamWidth, grid);
      row.ctdi[region] = Evaluate(weights, data, 0);
      row.equilibrium[region] = EvaluateRatio(weights, phantomWeights[region], data, 0);
    }
    indices.lengths.push_back(row);
  }

  const double radius = std::min(data.PhantomRadius(), grid.Radius());
  // The ring that the surface crosses is kept: a radius of 7.5 rings gives 8. The 1e-9 stops
  // rounding from turning an exact 16 into 17, and the clamp keeps at least one ring and none past
  // the grid.
  const int lastRing = std::clamp(
      static_cast<int>(std::ceil(radius * grid.InverseRingWidth() - 1e-9)), 1, grid.Rings());
  const std::vector<std::pair<int, double>> central = CentralSlices(grid);
  for (int component = 0; component < 3; ++component) {
    for (int ring = 1; ring <= lastRing; ++ring) {
      if (central.size() == 1) {
        const int slice = central.front().first;
        const double dose = data.dose.At(component, slice, ring);
        Estimate cell{dose, std::nullopt};
        if (data.sigmaPercent) {
          cell.sigma = std::fabs(dose) * data.sigmaPercent->At(component, slice, ring) / 100;
        }
        analysis.radialCentralSlice[component].push_back(cell);
        continue;
      }
      // The mean of the two slices about the central plane.
      CellWeights weights(grid);
      for (const auto& [slice, share] : central) weights.At(slice, ring) = share;
      analysis.radialCentralSlice[component].push_back(Evaluate(weights, data, component));
    }
  }
  return analysis;
}

Estimate EquilibriumRatio(const DoseData& data, const DoseAnalysis& analysis, Region region,
                          double lengthMm) {
  const double beamWidth = data.header.beamWidthAxial;
  const DoseGrid& grid = data.Grid();
  // The beam width divides both integrals and drops out of the ratio. A length outside the tally's
  // throws, and both weight sets are rebuilt at each call.
  return EvaluateRatio(
      RegionIntegralWeights(analysis.ringWeights, region, lengthMm, beamWidth, grid),
      RegionIntegralWeights(analysis.ringWeights, region, TallyLengthMm(grid), beamWidth, grid),
      data, 0);
}

}  // namespace kelvane::report
