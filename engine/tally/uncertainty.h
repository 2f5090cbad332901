// The statistical uncertainty of a run's dose, from its history-by-history sums.
//
// A cell's dose is the ratio of two means over the run's n histories: the mean deposit x in the
// cell and the mean share k of the air-kerma reference, both Monte Carlo estimates from the same
// histories. Its relative variance, to first order, is
//
//   var(x)/x^2 + var(k)/k^2 - 2 cov(x, k)/(x k),
//
// each term estimated from the sums of x, x^2, x k, k and k^2 over the histories. With the
// reference computed instead of counted, only the first term remains. The histories of a bin all
// have the bin's energy and the bins have fixed counts; treating the histories as one sample of
// the whole spectrum overstates the variance by the spread between the bins' means, which is of
// the order of a cell's (or the reference region's) chance to be hit by a history and so small.
#pragma once

#include <cstdint>

#include "engine/tally/dose_tally.h"
#include "formats/grid/dose_map.h"

namespace kelvane {

// The relative variance (not per cent) of the ratio of means of x and k over n histories, from
// their sums: x = sum x, xx = sum x^2, xk = sum x k, k = sum k, kk = sum k^2. With referenceCounted
// false, k is taken as exact. 0 for x = 0 or n < 2; never negative.
double RatioRelativeVariance(double x, double xx, double xk, double k, double kk, std::int64_t n,
                             bool referenceCounted);

struct RunUncertainty {
  DoseMap sigmaPercent;              // every cell's relative 1 sigma, per cent (0 for no dose)
  double referenceSigmaPercent = 0;  // the counted reference's own relative 1 sigma (0 computed)
  double bandSigmaPercent = 0;       // the total dose of the tally's target band
};

// The uncertainty of the run whose sums `tally` holds (before its normalisation, with its
// history-by-history sums) with the counted reference `countedReference` (its sum over the
// histories). Throws RunError for a tally without history-by-history sums.
RunUncertainty ComputeUncertainty(const DoseTally& tally, double countedReference,
                                  bool referenceCounted);

}  // namespace kelvane
