// Batch statistics of the dose tally, for comparing two versions of the transport, or the
// engine with the plain reference transport.
//
// A run sends history h (counted over the whole run) to batch h mod B; every batch keeps its own
// tally and its own air-kerma reference and is normalised by it. The B normalised tallies are
// B estimates of the same dose, so their mean is the dose and their standard deviation over
// sqrt(B) its standard error. Two such summaries are compared cell by cell with
// z = (new - old) / sqrt(se_new^2 + se_old^2).
//
// z is not normal: its errors are estimated from B batches each, so it follows Student's t with
// the Welch-Satterthwaite degrees of freedom (B - 1 to 2(B - 1)). The limits are therefore
// applied to the normal score of the same tail probability (Wallace's approximation), and the
// sum of z^2 is compared with its expectation under t, nu / (nu - 2) per cell, not with 1.
//
// The summary's text is the format kelvane-batch-dose writes and kelvane-dose-compare reads; it
// must stay readable from the files of earlier versions' batch tools.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "formats/constants.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane::stats {

inline constexpr int kCells = kTallySlices * kTallyRings;
inline constexpr int kComponents = 3;  // primary, scattered, total
inline constexpr const char* kComponentNames[kComponents] = {"primary", "scattered", "total"};
inline constexpr int kMinimumBatches = 10;  // below this the t correction of the limits is poor

// ---- Running the histories in batches ----

struct BatchRun {
  std::vector<DoseTally> tallies;          // one per batch, normalised by RunInBatches
  std::vector<double> airKermaReferences;  // one per batch
  std::int64_t histories = 0;
};

// Runs every bin and history in the engine's order on one stream, history h into batch
// h mod batches, then normalises every batch by its own reference. `source(bin, stream,
// reference)` starts a photon and `transport(photon, stream, tally)` follows it; `normalise` is
// the engine's NormaliseTally unless given.
template <class Stream, class Source, class Transport>
BatchRun RunInBatches(const RunConditions& conditions, const BeamGeometry& geometry, Stream& stream,
                      int batches, Source source, Transport transport,
                      void (*normalise)(DoseTally&, double) = NormaliseTally) {
  if (batches < 1) throw std::invalid_argument("at least one batch is needed");
  BatchRun run;
  run.tallies.resize(static_cast<std::size_t>(batches));
  run.airKermaReferences.assign(static_cast<std::size_t>(batches), 0.0);
  std::size_t batch = 0;
  run.histories = ForEachHistory(
      conditions, geometry, [](std::int32_t) {},
      [&](std::int32_t bin) {
        Photon photon = source(bin, stream, run.airKermaReferences[batch]);
        transport(photon, stream, run.tallies[batch]);
        if (++batch == run.tallies.size()) batch = 0;
      });
  for (std::size_t b = 0; b < run.tallies.size(); ++b)
    normalise(run.tallies[b], run.airKermaReferences[b]);
  return run;
}

// ---- Batch means and standard errors ----

struct MeanAndError {
  double mean = 0.0;
  double error = 0.0;  // standard error of the mean: sd / sqrt(B), sd with B - 1
};

MeanAndError BatchMeanAndError(std::span<const double> values);

// The summary of a batch run: per cell, per ring (summed over the slices of the beam) and for
// the whole phantom (the volume-weighted mean dose), the batch mean and its standard error of
// the primary, scattered and total dose.
struct DoseSummary {
  std::int64_t histories = 0;
  int batches = 0;
  int beamSlices = 0;    // slices 1..beamSlices lie in the beam at the rotation centre
  int phantomRings = 0;  // rings 1..phantomRings lie (at least partly) inside the phantom
  // [component][(slice - 1) * kTallyRings + ring - 1]
  std::array<std::vector<MeanAndError>, kComponents> cells;
  std::array<std::array<MeanAndError, kTallyRings>, kComponents> rings{};
  std::array<MeanAndError, kComponents> phantom{};
  MeanAndError reference;  // the air-kerma reference of a batch
};

// Slices of `grid` whose inner face lies within the axial half width of the beam at the centre.
int BeamSlices(const BeamGeometry& geometry, const DoseGrid& grid = DoseGrid());

// Rings of `grid` whose inner radius lies inside the phantom.
int PhantomRings(const BeamGeometry& geometry, const DoseGrid& grid = DoseGrid());

// The summary is of tallies on the result file's grid (std::invalid_argument for others), in the
// format below.
DoseSummary SummariseBatches(const BatchRun& run, int beamSlices, int phantomRings);

// ---- The summary as text ----
//
//   histories N
//   batches B
//   beam-slices S
//   phantom-rings R
//   # cell slice ring  primary mean se  scattered mean se  total mean se
//   cell 1 1 ...                        (40 x 200 lines)
//   # ring ring  primary mean se  scattered mean se  total mean se, summed over slices 1..S
//   ring 1 ...                          (200 lines)
//   phantom ...                         (the volume-weighted mean dose of the phantom)
//   reference mean se                   (the air-kerma reference of a batch)

std::string FormatDoseSummary(const DoseSummary& s);

// Reads FormatDoseSummary's text back. Throws std::runtime_error naming `label`, the line and
// what was expected.
DoseSummary ParseDoseSummary(std::string_view text, const std::string& label);

// ---- Comparison ----

// The normal score with the tail probability of Student's t = `t` on `nu` degrees of freedom
// (Wallace 1959; within about 0.02 of the exact score for nu >= 9 and |t| <= 8).
double NormalScoreOfT(double t, double nu);

// Welch-Satterthwaite degrees of freedom of the difference of two batch means with B batches
// each and squared standard errors a and b (not both 0).
double WelchDegrees(double a, double b, int batches);

// The z values of one kind of item (cells or rings) of one component.
//
// The items are not independent: every item of a batch is divided by the batch's air-kerma
// reference, whose noise moves them all together. With relative errors rO and rN of the two
// runs' references, item i's z carries the common terms c_i = new_i rN / S_i and
// d_i = old_i rO / S_i (S_i its denominator), so items i and j correlate by
// rho_ij = c_i c_j + d_i d_j, and each pair adds 2 rho_ij^2 to the variance of the sum of z^2.
// That is what keeps the ring sums, whose own noise is small, from looking too quiet or too
// noisy when the references happen to agree or not.
struct ZStatistics {
  int count = 0;
  double chi2 = 0.0;          // sum of z^2
  double expectedChi2 = 0.0;  // its expectation for independent runs: sum of nu / (nu - 2)
  double chi2Variance = 0.0;  // and its variance: sum of 2 nu^2 (nu - 1) / ((nu - 2)^2 (nu - 4))
                              // plus the pair terms, in Chi2Sd()
  double sumCC = 0.0;
  double sumDD = 0.0;
  double sumCD = 0.0;
  double sumOwn = 0.0;  // sum of (c_i^2 + d_i^2)^2, the i = j terms to leave out
  int within2 = 0;
  int within3 = 0;
  double largestZ = 0.0;       // the z of largest |z|
  double largestScore = 0.0;   // its normal score
  double largestScoreZ = 0.0;  // the z of the largest normal score (not always the largest |z|)
  int largestSlice = 0;        // where the largest normal score is (slice 0 for a ring sum)
  int largestRing = 0;
  int noiselessDifferences = 0;  // items that differ where neither run has any noise

  void Add(double z, double nu, int slice, int ring, double c = 0.0, double d = 0.0) {
    ++count;
    sumCC += c * c;
    sumDD += d * d;
    sumCD += c * d;
    sumOwn += (c * c + d * d) * (c * c + d * d);
    chi2 += z * z;
    expectedChi2 += nu / (nu - 2.0);
    chi2Variance += 2.0 * nu * nu * (nu - 1.0) / ((nu - 2.0) * (nu - 2.0) * (nu - 4.0));
    if (std::fabs(z) < 2.0) ++within2;
    if (std::fabs(z) < 3.0) ++within3;
    if (std::fabs(z) > std::fabs(largestZ)) largestZ = z;
    const double score = std::fabs(NormalScoreOfT(z, nu));
    if (score > largestScore) {
      largestScore = score;
      largestScoreZ = z;
      largestSlice = slice;
      largestRing = ring;
    }
  }
  double Chi2PerDegree() const { return count > 0 ? chi2 / count : 0.0; }
  double ExpectedPerDegree() const { return count > 0 ? expectedChi2 / count : 0.0; }
  double Chi2Sd() const {
    const double pairs = sumCC * sumCC + sumDD * sumDD + 2.0 * sumCD * sumCD - sumOwn;
    return std::sqrt(chi2Variance + 2.0 * std::max(pairs, 0.0));
  }
  double SdPerDegree() const { return count > 0 ? Chi2Sd() / count : 0.0; }
};

// Limits, in normal scores: a single cell and a single ring sum (three components each: about
// 18000 cells and 450 ring sums in the default case, so that independent runs of one physics
// exceed them with a probability of about 0.1 % and 0.3 %), the whole-phantom mean dose and the
// air-kerma reference, and the sum of z^2 in standard deviations of its expectation.
inline constexpr double kCellLimit = 5.5;
inline constexpr double kRingLimit = 4.5;
inline constexpr double kPhantomLimit = 4.0;
inline constexpr double kChi2Limit = 5.0;

struct Comparison {
  bool identical = false;    // every mean and error equal: nothing to test
  bool independent = false;  // the runs drew independent random numbers
  std::int64_t oldHistories = 0;
  std::int64_t newHistories = 0;
  int batches = 0;
  std::array<ZStatistics, kComponents> cells{};
  std::array<ZStatistics, kComponents> rings{};
  std::array<double, kComponents> phantomRatio{};
  std::array<double, kComponents> phantomZ{};
  std::array<double, kComponents> phantomScore{};
  double referenceRatio = 0.0;  // the air-kerma reference of a batch, new / old
  double referenceZ = 0.0;
  double referenceScore = 0.0;
  std::vector<std::string> failures;
  std::vector<std::string> notes;
  bool Passed() const { return failures.empty(); }
};

// Compares `newer` with `older` over the cells inside the phantom (of either run) whose errors
// are not both 0, the ring sums and the phantom mean dose. `independent` says that the two runs
// drew independent random numbers; only then is a sum of z^2 far below its expectation a
// failure (errors estimated too large): runs that share the random stream share histories, and
// that makes every z smaller.
Comparison CompareDoseSummaries(const DoseSummary& older, const DoseSummary& newer,
                                bool independent);

// The figures of a comparison; the last line is "comparison: pass" or "comparison: FAIL".
std::string FormatComparison(const Comparison& r);

}  // namespace kelvane::stats
