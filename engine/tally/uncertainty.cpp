/*
 * Turns a run's history-by-history sums into relative one-sigma uncertainties in per cent.
 * ComputeUncertainty passes the sums of each cell, and of the target band, to
 * RatioRelativeVariance and takes the square root of what returns. The tally is only read, and its
 * deposits must still be on the same scale as their stored squares.
 */
#include "engine/tally/uncertainty.h"

#include <algorithm>
#include <cmath>

#include "formats/text/errors.h"

namespace kelvane {

double RatioRelativeVariance(double x, double xx, double xk, double k, double kk, std::int64_t n,
                             bool referenceCounted) {
  // The negated test also catches a NaN, and n < 2 would make the divisor n - 1 zero or negative.
  if (!(x > 0.0) || n < 2) return 0.0;
  // If 4 of 100 histories deposit 1 each, x = xx = 4 and the first term is (100 x 4 / 16 - 1) / 99
  // = 0.24, a sigma of about 49 per cent.
  const auto histories = static_cast<double>(n);
  // Each term is (n S2 / (S1 S1') - 1) / (n - 1): the variance (or covariance) of the means
  // relative to their product.
  double variance = (histories * xx / (x * x) - 1.0) / (histories - 1.0);
  if (referenceCounted && k > 0.0) {
    variance += (histories * kk / (k * k) - 1.0) / (histories - 1.0);
    // A deposit strictly proportional to the reference makes the three terms cancel to zero.
    variance -= 2.0 * (histories * xk / (x * k) - 1.0) / (histories - 1.0);
  }
  // Rounding can push such a cancellation just below zero, which would turn the caller's square
  // root into NaN.
  return std::max(variance, 0.0);
}

RunUncertainty ComputeUncertainty(const DoseTally& tally, double countedReference,
                                  bool referenceCounted) {
  const HistorySums* sums = tally.history.get();
  if (sums == nullptr) throw RunError("the run kept no history-by-history sums");
  const std::int64_t n = sums->histories;
  const double k = countedReference;
  const double kk = sums->reference2;
  const auto percent = [](double relativeVariance) { return 100.0 * std::sqrt(relativeVariance); };
  const auto square = [sums](HistorySums::Sum which, std::size_t cell) {
    return sums->Square(which, cell);
  };

  const DoseGrid& grid = tally.grid;
  RunUncertainty result{DoseMap(grid)};
  if (referenceCounted && k > 0.0 && n >= 2) {
    const auto histories = static_cast<double>(n);
    result.referenceSigmaPercent =
        percent(std::max((histories * kk / (k * k) - 1.0) / (histories - 1.0), 0.0));
  }
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      const std::size_t cell = grid.Index(slice, ring);
      const double p = tally.EnergyKeV(1, slice, ring);
      const double s = tally.EnergyKeV(2, slice, ring);
      const double pk = square(HistorySums::kPrimaryReference, cell);
      const double sk = square(HistorySums::kScatteredReference, cell);
      result.sigmaPercent.At(1, slice, ring) = percent(RatioRelativeVariance(
          p, square(HistorySums::kPrimary2, cell), pk, k, kk, n, referenceCounted));
      result.sigmaPercent.At(2, slice, ring) = percent(RatioRelativeVariance(
          s, square(HistorySums::kScattered2, cell), sk, k, kk, n, referenceCounted));
      // Cross sums add, but squares do not: a history with 1 primary and 2 scattered contributes
      // 9, not 5, so the total needs its own sum of squares.
      result.sigmaPercent.At(0, slice, ring) = percent(RatioRelativeVariance(
          p + s, square(HistorySums::kTotal2, cell), pk + sk, k, kk, n, referenceCounted));
    }
  }
  result.bandSigmaPercent = percent(RatioRelativeVariance(
      sums->band, sums->band2, sums->bandReference, k, kk, n, referenceCounted));
  return result;
}

}  // namespace kelvane
