/*
 * Builds the dose of a whole scan from the dose of one rotation by linear weighting of its cells.
 * For a series, SliceShare says how much of a slice reaches a position or range, SeriesDoseWeights
 * spreads that over a band's rings, and Evaluate turns the weights into a dose with its sigma.
 * AnalyseProtocol runs the chain and takes in what its callers prepare: the single rotation's
 * analysis, the scaling to mGy and, for a wide beam, the result of WideBeamCtdi. Lengths arrive in
 * mm but grid and beam width are in cm, hence the factors of 10 and 20.
 */
#include "report/protocol.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "formats/text/number_format.h"

namespace kelvane::report {

namespace {

bool PositiveFinite(double value) {
  return std::isfinite(value) && value > 0;
}

// The length of [a, b] within [c, d].
double Overlap(double a, double b, double c, double d) {
  return std::max(0.0, std::min(b, d) - std::max(a, c));
}

// The integral of the ramp max(x, 0): max(x, 0)^2 / 2.
double RampIntegral(double x) {
  return x > 0 ? 0.5 * x * x : 0.0;
}

// The integral over s in [s0, s1] of the length of [a, b] within [c + s, d + s]. The overlap is
// R(b - c - s) - R(a - c - s) - R(b - d - s) + R(a - d - s), R(x) = max(x, 0), each term of which
// integrates in closed form.
double SweptOverlap(double a, double b, double c, double d, double s0, double s1) {
  // term(x) is the integral of R(x - s) over s in [s0, s1]. For [0, 1] within [s, 1 + s] and s
  // from -1 to 1 the four terms are 2, 0.5, 0.5 and 0, so the result is 2 - 0.5 - 0.5 + 0 = 1, the
  // area of the triangle that the overlap traces.
  const auto term = [&](double x) { return RampIntegral(x - s0) - RampIntegral(x - s1); };
  return term(b - c) - term(a - c) - term(b - d) + term(a - d);
}

// The intervals along z (cm) of a slice: one, or two mirrored ones for a folded grid.
int SliceIntervals(const DoseGrid& grid, int slice, double (&from)[2], double (&to)[2]) {
  // The mirrored interval swaps its ends to keep from below to: a folded slice from 0 to 0.5 also
  // covers -0.5 to 0.
  from[0] = grid.SliceEdge(slice - 1);
  to[0] = grid.SliceEdge(slice);
  if (!grid.Folded()) return 1;
  from[1] = -to[0];
  to[1] = -from[0];
  return 2;
}

// The share of slice `slice` of f in the series' dose over [a, b] (a mean) or at a == b.
double SliceShare(const ScanSeries& series, double beamWidthCm, int slice, double a, double b,
                  const DoseGrid& grid) {
  double from[2], to[2];
  const int intervals = SliceIntervals(grid, slice, from, to);
  const double travel = series.TravelCm(beamWidthCm);
  // An equal or reversed range counts as a point, so the divisions by b - a below see a positive
  // length only.
  const bool point = !(b > a);
  double share = 0;
  for (int i = 0; i < intervals; ++i) {
    const double c = from[i], d = to[i];
    if (series.kind == ScanSeries::Kind::kHelical) {
      const double half = series.scanLengthMm / 20;
      // A source shift s carries the slice over the point a when c + s <= a <= d + s, that is for
      // s from a - d to a - c; the length of that range within the scan is the slice's share
      // before the division by the travel.
      share += point ? Overlap(a - d, a - c, -half, half)
                     : SweptOverlap(a, b, c, d, -half, half) / (b - a);
    } else {
      for (int k = 0; k < series.rotations; ++k) {
        // The shifts are symmetric about z = 0: three rotations 4 cm apart stand at -4, 0 and 4,
        // two at -2 and 2.
        const double shift = (k - 0.5 * (series.rotations - 1)) * travel;
        if (point) {
          const double at = a - shift;
          // The half-open tests give 1 inside the slice and 0.5 on either edge, so two slices that
          // meet at the point share it equally. At z = 0 the two mirrored halves of a folded first
          // slice add up to 1.
          share += 0.5 * ((c <= at && at < d ? 1.0 : 0.0) + (c < at && at <= d ? 1.0 : 0.0));
        } else {
          share += Overlap(a, b, c + shift, d + shift) / (b - a);
        }
      }
    }
  }
  // A helical share is still a length of travel in cm here; dividing by the travel per rotation
  // makes it a number of rotations, as the axial sum is already.
  return series.kind == ScanSeries::Kind::kHelical ? share / travel : share;
}

// The value (no sigma) of a region's integral of f over |z| <= L/2 (mm), from the profiles.
double IntegralValue(const DoseAnalysis& analysis, Region region, double lengthMm,
                     const DoseGrid& grid) {
  const auto band = [&](int b) {
    double sum = 0;
    const std::vector<Estimate>& profile = analysis.profiles[b].bySlice[0];
    for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
      const double length = (grid.Folded() ? 2 : 1) * SliceLengthWithin(slice, lengthMm / 20, grid);
      sum += length * profile[slice - 1].value;
    }
    return sum;
  };
  if (region == kWeighted) return band(kCentre) / 3 + 2 * band(kPeriphery) / 3;
  // Profiles are stored as centre, periphery and mean, with no weighted one, so the mean's region
  // number cannot serve as its index.
  return band(region == kMean ? 2 : region);
}

}  // namespace

ScanSeries ScanSeries::Helical(double pitch, double scanLengthMm) {
  ScanSeries series;
  series.kind = Kind::kHelical;
  series.pitch = pitch;
  series.scanLengthMm = scanLengthMm;
  return series;
}

ScanSeries ScanSeries::Axial(double incrementMm, int rotations) {
  ScanSeries series;
  series.kind = Kind::kAxial;
  series.incrementMm = incrementMm;
  series.rotations = rotations;
  return series;
}

double ScanSeries::TravelCm(double beamWidthCm) const {
  return kind == Kind::kHelical ? pitch * beamWidthCm : incrementMm / 10;
}

// For an axial series the stored pitch is left at its default, so it is worked out here: 40 mm
// over a 2 cm beam is 4 / 2 = 2.
double ScanSeries::Pitch(double beamWidthCm) const {
  return kind == Kind::kHelical ? pitch : incrementMm / 10 / beamWidthCm;
}

// An axial series counts N increments, not the N - 1 gaps between its rotations: 10 rotations at
// 40 mm are 40 cm.
double ScanSeries::ScanLengthCm(double beamWidthCm) const {
  return kind == Kind::kHelical ? scanLengthMm / 10 : rotations * TravelCm(beamWidthCm);
}

std::string ScanSeries::Describe() const {
  if (kind == Kind::kHelical) {
    return "helical, pitch " + CGeneral(pitch) + ", scan length " + CGeneral(scanLengthMm) + " mm";
  }
  return "axial, " + std::to_string(rotations) + " rotations at " + CGeneral(incrementMm) +
         " mm increments";
}

void ScanSeries::Check() const {
  if (kind == Kind::kHelical) {
    if (!PositiveFinite(pitch)) {
      throw std::invalid_argument("a pitch of " + CGeneral(pitch) + ": expected a positive number");
    }
    if (!PositiveFinite(scanLengthMm)) {
      throw std::invalid_argument("a scan length of " + CGeneral(scanLengthMm) +
                                  " mm: expected a positive length");
    }
    // A helical series must leave here, as its increment and rotation count of 0 would fail the
    // axial tests.
    return;
  }
  if (!PositiveFinite(incrementMm)) {
    throw std::invalid_argument("a table increment of " + CGeneral(incrementMm) +
                                " mm: expected a positive length");
  }
  if (rotations < 1) {
    throw std::invalid_argument("a series of " + std::to_string(rotations) +
                                " rotations: expected 1 or more");
  }
}

// A weight is the product of a slice's share and a ring's weight, so the share is worked out once
// per slice, and a slice that contributes nothing is skipped before the ring loop.
CellWeights SeriesDoseWeights(const RingWeightTable& ringWeights, const ScanSeries& series,
                              double beamWidthCm, double from, double to, const DoseGrid& grid) {
  CellWeights weights(grid);
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    const double share = SliceShare(series, beamWidthCm, slice, from, to, grid);
    if (share == 0) continue;
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      weights.At(slice, ring) = share * ringWeights[ring];
    }
  }
  return weights;
}

Estimate Scaled(const Estimate& estimate, double factor) {
  Estimate scaled{estimate.value * factor, std::nullopt};
  // Sigma is absolute, so it grows with the size of the factor and its per cent of the value stays
  // the same; an estimate without sigma stays without.
  if (estimate.sigma) scaled.sigma = *estimate.sigma * std::fabs(factor);
  return scaled;
}

EquilibriumResult AnalyseEquilibrium(const DoseData& data, const DoseAnalysis& analysis,
                                     const std::vector<double>& lengthsMm) {
  EquilibriumResult result;
  const DoseGrid& grid = data.Grid();
  const double beamWidth = data.header.beamWidthAxial;
  // A phantom shorter than its grid (a CTDI phantom on the result file's) ends the integrals.
  const double tally = std::min(TallyLengthMm(grid), 10 * data.phantomLengthCm);
  result.plateauLengthMm = tally - kEndMarginMm;
  const auto& rings = analysis.ringWeights;
  // A tally of 300 mm is the shortest that passes: less the 100 mm margin it leaves 200, enough to
  // compare D_L(0) at L and at L - 100 mm. Below that the result goes back with only the plateau
  // length and the reason filled in.
  if (result.plateauLengthMm < 200) {
    result.method = "D_eq is not reached: the phantom's " + CGeneral(tally) +
                    " mm leave no plateau beyond the " + CGeneral(kEndMarginMm) +
                    " mm margin at its ends";
    return result;
  }
  const double plateau = result.plateauLengthMm;
  double worst = 0;
  for (int region = 0; region < kRegions; ++region) {
    const auto r = static_cast<Region>(region);
    // The factor 1/b is left out because it cancels in the rise. With 50 at the plateau and 49.6
    // at 100 mm less, the rise is 100 x 0.4 / 50 = 0.8 %, under the limit of 1; a region without
    // dose counts as no rise, which avoids 0 / 0.
    const double top = IntegralValue(analysis, r, plateau, grid);
    const double before = IntegralValue(analysis, r, plateau - 100, grid);
    result.increasePercent[region] = top == 0 ? 0.0 : 100 * (top - before) / top;
    worst = std::max(worst, result.increasePercent[region]);
  }
  result.reached = worst < kPlateauPercent;
  const std::string how =
      "D_eq is D_L(0) = (1/b) x integral of f over |z| <= L/2 at L = " + CGeneral(plateau) +
      " mm (the phantom's " + CGeneral(tally) + " mm less a margin of " + CGeneral(kEndMarginMm) +
      " mm at its ends), quoted for b = T (pitch 1); it is taken as "
      "reached when D_L(0) rises by less than " +
      CGeneral(kPlateauPercent) + " % over the last 100 mm of L (here at most " +
      CGeneral(worst, 3) + " %)";
  // On this path deq, h and leqMm keep their initial values, so a reader must test reached first,
  // as ProtocolJson does.
  if (!result.reached) {
    result.method = how +
                    ": D_eq is not reached in this phantom, and h(L) is not given; h400 "
                    "is the ratio of the integral over L to that over the phantom's length";
    return result;
  }
  result.method = how + ". h(L) = D_L(0) / D_eq; L_eq is the L at which h(L) first reaches " +
                  CGeneral(kLeqFraction) + " (linear between steps of a slice)";
  for (int region = 0; region < kRegions; ++region) {
    const auto r = static_cast<Region>(region);
    result.deq[region] =
        Evaluate(RegionIntegralWeights(rings, r, plateau, beamWidth, grid), data, 0);
  }
  for (const double length : lengthsMm) {
    std::array<Estimate, kRegions> row;
    for (int region = 0; region < kRegions; ++region) {
      const auto r = static_cast<Region>(region);
      // Both integrals go into one ratio rather than being divided afterwards, because they share
      // cells and the air-kerma reference, whose sigma divides out.
      row[region] =
          EvaluateRatio(RegionIntegralWeights(rings, r, length, beamWidth, grid),
                        RegionIntegralWeights(rings, r, plateau, beamWidth, grid), data, 0);
    }
    result.h.push_back(row);
  }
  const double step = 10 * grid.SliceWidth();  // mm
  for (int region = 0; region < kRegions; ++region) {
    const auto r = static_cast<Region>(region);
    const double deq = IntegralValue(analysis, r, plateau, grid);
    if (!(deq > 0)) continue;
    double previousLength = 0, previous = 0;
    // The small allowance keeps the last step, L = plateau, when repeated addition lands a little
    // above it.
    for (double length = step; length <= plateau + 1e-9; length += step) {
      const double h = IntegralValue(analysis, r, length, grid) / deq;
      if (h >= kLeqFraction) {
        // Linear between the last two steps: h of 0.97 at 250 mm and 0.99 at 255 mm give 250 +
        // 0.01 / 0.02 x 5 = 252.5 mm. previous is below the fraction and h is not, so the divisor
        // is above zero.
        result.leqMm[region] =
            previousLength + (kLeqFraction - previous) / (h - previous) * (length - previousLength);
        break;
      }
      previousLength = length;
      previous = h;
    }
  }
  return result;
}

WideBeamResult WideBeamCtdi(const DoseData& data, const DoseData& reference,
                            const ReportSettings& settings, const std::string& referenceFile,
                            std::optional<double> referenceFreeInAir) {
  const ResultHeader& a = data.header;
  const ResultHeader& b = reference.header;
  const auto refuse = [&](const std::string& what) {
    throw std::invalid_argument(referenceFile + ": " + what);
  };
  // A width of exactly 40 mm is refused here but accepted for the reference below.
  if (!(a.beamWidthAxial * 10 > kWideBeamMm)) {
    refuse("a reference width result for a beam of " + CGeneral(a.beamWidthAxial * 10) +
           " mm: expected a beam wider than " + CGeneral(kWideBeamMm) +
           " mm, whose CTDI100 the reference width method gives");
  }
  if (!(b.beamWidthAxial > 0 && b.beamWidthAxial * 10 <= kWideBeamMm)) {
    refuse("a reference beam width of " + CGeneral(b.beamWidthAxial * 10) +
           " mm: expected a width within 0 to " + CGeneral(kWideBeamMm) + " mm");
  }
  if (b.phantomDiameter != a.phantomDiameter) {
    refuse("a phantom " + CGeneral(b.phantomDiameter) + " cm across: expected the " +
           CGeneral(a.phantomDiameter) + " cm of the result");
  }
  if (b.focusToCentre != a.focusToCentre) {
    refuse("a focus " + CGeneral(b.focusToCentre) + " cm from the centre: expected the " +
           CGeneral(a.focusToCentre) + " cm of the result");
  }
  if (b.spectrumName != a.spectrumName) {
    refuse("the spectrum '" + b.spectrumName + "': expected the result's '" + a.spectrumName + "'");
  }
  ReportSettings narrow = settings;
  // Only CTDI100 is taken from this analysis, so the other lengths are dropped; the rest of the
  // settings stay those of the wide beam's report.
  narrow.lengthsMm = {kChamberLengthMm};
  const DoseAnalysis analysis = AnalyseDose(reference, narrow);
  WideBeamResult result;
  result.referenceWidthCm = b.beamWidthAxial;
  result.referenceFile = referenceFile;
  if (referenceFreeInAir && *referenceFreeInAir > 0) {
    // The record gives the reference's CTDIfree-air in K_air, which is the divisor of the method:
    // 0.8 gives a factor of 1.25. Without a usable record the factor keeps its default of 1.
    result.freeInAirRatio = 1 / *referenceFreeInAir;
    result.freeInAirNote =
        "CTDIfree-air of the reference from its pencil chamber record (" +
        CGeneral(*referenceFreeInAir, 4) +
        " K_air); that of the wide beam over its whole width is K_air (a flat primary profile)";
  } else {
    result.freeInAirNote =
        "CTDIfree-air over a length that covers the whole beam taken as K_air for both widths (a "
        "flat primary profile: (1/T) integral K dz = K(0)), each result being a ratio to its own "
        "K_air";
  }
  for (int region = 0; region < kRegions; ++region) {
    result.ctdi100[region] = Scaled(analysis.indices.ctdi100[region], result.freeInAirRatio);
  }
  return result;
}

AbsoluteDose AbsoluteFromKair(double kairPer100mAs, double mAs) {
  if (!PositiveFinite(kairPer100mAs)) {
    throw std::invalid_argument("an air kerma of " + CGeneral(kairPer100mAs) +
                                " mGy per 100 mAs: expected a positive number");
  }
  if (!PositiveFinite(mAs)) {
    throw std::invalid_argument("a tube load of " + CGeneral(mAs) +
                                " mAs: expected a positive number");
  }
  AbsoluteDose dose;
  dose.kairPer100mAs = kairPer100mAs;
  dose.mAs = mAs;
  dose.source =
      "K_air at the rotation centre given as " + CGeneral(kairPer100mAs) + " mGy per 100 mAs";
  return dose;
}

AbsoluteDose AbsoluteFromCtdiAir(double ctdiAirPer100mAs, double mAs,
                                 std::optional<double> freeInAirRatio) {
  if (!PositiveFinite(ctdiAirPer100mAs)) {
    throw std::invalid_argument("a free-in-air CTDI100 of " + CGeneral(ctdiAirPer100mAs) +
                                " mGy per 100 mAs: expected a positive number");
  }
  const double ratio = freeInAirRatio && *freeInAirRatio > 0 ? *freeInAirRatio : 1.0;
  // 20 mGy per 100 mAs with a ratio of 0.8 gives a K_air of 25. The CTDI is checked before the
  // division so that a refusal names the figure that was given; AbsoluteFromKair checks the mAs.
  AbsoluteDose dose = AbsoluteFromKair(ctdiAirPer100mAs / ratio, mAs);
  dose.source = "K_air = CTDIfree-air / " + CGeneral(ratio, 4) + " with CTDIfree-air " +
                CGeneral(ctdiAirPer100mAs) + " mGy per 100 mAs" +
                (freeInAirRatio ? " (the ratio CTDIfree-air / K_air of the pencil chamber record)"
                                : " (CTDIfree-air taken as K_air: a flat beam within the 100 mm "
                                  "chamber; no pencil chamber record)");
  return dose;
}

ProtocolAnalysis AnalyseProtocol(const DoseData& data, const DoseAnalysis& analysis,
                                 const ReportSettings& settings, const ProtocolSettings& protocol,
                                 const std::optional<WideBeamResult>& wideBeam) {
  ProtocolAnalysis result;
  result.absolute = protocol.absolute;
  result.wideBeam = wideBeam;
  const DoseGrid& grid = data.Grid();
  const double beamWidth = data.header.beamWidthAxial;
  const auto& rings = analysis.ringWeights;
  const double tally = TallyLengthMm(grid);
  result.ctdi100 = wideBeam ? wideBeam->ctdi100 : analysis.indices.ctdi100;
  result.wideBeamWarning = beamWidth * 10 > kWideBeamMm && !wideBeam;
  for (int region = 0; region < kRegions; ++region) {
    const auto r = static_cast<Region>(region);
    result.ctdi100CapturedFraction[region] =
        EvaluateRatio(RegionIntegralWeights(rings, r, kChamberLengthMm, beamWidth, grid),
                      RegionIntegralWeights(rings, r, tally, beamWidth, grid), data, 0);
  }
  result.equilibrium = AnalyseEquilibrium(data, analysis, settings.lengthsMm);

  for (const ScanSeries& series : protocol.series) {
    // Checked before anything is computed from the series, since the travel is a divisor in the
    // weights and the pitch in CTDIvol.
    series.Check();
    SeriesResult out;
    out.series = series;
    out.pitch = series.Pitch(beamWidth);
    out.travelCm = series.TravelCm(beamWidth);
    out.scanLengthCm = series.ScanLengthCm(beamWidth);
    for (int band = 0; band < 3; ++band) {
      for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
        out.profile[band].push_back(
            Evaluate(SeriesDoseWeights(rings[band], series, beamWidth, grid.SliceEdge(slice - 1),
                                       grid.SliceEdge(slice), grid),
                     data, 0));
      }
    }
    for (int region = 0; region < kRegions; ++region) {
      const auto r = static_cast<Region>(region);
      out.middle[region] =
          Evaluate(RegionWeights(rings, r, grid,
                                 [&](const RingWeightTable& band) {
                                   return SeriesDoseWeights(band, series, beamWidth, 0, 0, grid);
                                 }),
                   data, 0);
      out.ctdivol[region] = Scaled(result.ctdi100[region], 1 / out.pitch);
    }
    // With a CTDIw of 0.6, pitch 1.5 and 30 cm, CTDIvol is 0.4 and DLP 12 cm, still a ratio to
    // K_air.
    out.dlp = Scaled(out.ctdivol[kWeighted], out.scanLengthCm);
    for (const double length : settings.lengthsMm) {
      std::array<Estimate, kRegions> row;
      for (int region = 0; region < kRegions; ++region) {
        const auto r = static_cast<Region>(region);
        // The travel per rotation replaces the beam width as the divisor, which gives D_L(0) at
        // this series' pitch.
        row[region] =
            Evaluate(RegionIntegralWeights(rings, r, length, out.travelCm, grid), data, 0);
      }
      out.middleByLength.push_back(row);
    }
    result.series.push_back(std::move(out));
  }
  return result;
}

}  // namespace kelvane::report
