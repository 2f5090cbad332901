// Batch statistics of the dose tally, for comparing two versions of the transport.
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
// Uses only the engine interfaces that every version of it keeps (the source, the transport,
// the tally and its normalisation), so that one copy builds against an old tree and a new one.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane::stats {

inline constexpr int kCells = kTallySlices * kTallyRings;
inline constexpr int kComponents = 3;  // primary, scattered, total
inline constexpr const char* kComponentNames[kComponents] = {"primary", "scattered", "total"};
inline constexpr int kMinimumBatches = 10;  // below this the t correction of the limits is poor

// ---- Running the histories in batches ----

// The engine's stream filled from another seed by the same rule, warm-up included. A run on it
// is independent of a run on the engine's stream. Starting the engine's stream a number of draws
// later is not: the two runs soon fall into step on the same numbers, histories apart, and stay
// strongly correlated. The filling is InitialiseRandomStream's with another seed, written out
// here because this header is also built against earlier engine versions
// (bench/compare-versions.sh), whose stream takes no seed.
inline RandomStream SeededStream(std::int32_t seed) {
  RandomStream stream;
  stream.seedTable[1] = seed % kRandomModulus;
  for (std::int32_t i = 2; i <= 55; ++i) {
    stream.seedTable[static_cast<std::size_t>(i)] =
        (2 * stream.seedTable[static_cast<std::size_t>(i - 1)] + i) % kRandomModulus;
  }
  stream.lagLow = 24;
  stream.lagHigh = 55;
  for (int step = 0; step < 1000; ++step) NextUniform(stream);
  return stream;
}

struct BatchRun {
  std::vector<DoseTally> tallies;          // one per batch, normalised by RunInBatches
  std::vector<double> airKermaReferences;  // one per batch
  std::int64_t histories = 0;
};

// Runs every bin and history in the engine's order on one stream, history h into batch
// h mod batches, then normalises every batch by its own reference. `source(bin, stream,
// reference)` starts a photon and `transport(photon, stream, tally)` follows it.
template <class Source, class Transport>
BatchRun RunInBatches(const RunConditions& conditions, const BeamGeometry& geometry,
                      RandomStream& stream, int batches, Source source, Transport transport) {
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
    NormaliseTally(run.tallies[b], run.airKermaReferences[b]);
  return run;
}

// ---- Batch means and standard errors ----

struct MeanAndError {
  double mean = 0.0;
  double error = 0.0;  // standard error of the mean: sd / sqrt(B), sd with B - 1
};

inline MeanAndError BatchMeanAndError(std::span<const double> values) {
  MeanAndError result;
  const auto n = static_cast<double>(values.size());
  if (values.empty()) return result;
  double sum = 0.0;
  for (double v : values) sum += v;
  result.mean = sum / n;
  if (values.size() < 2) return result;
  double squares = 0.0;
  for (double v : values) squares += (v - result.mean) * (v - result.mean);
  result.error = std::sqrt(squares / (n - 1.0) / n);
  return result;
}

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

// Slices whose inner face lies within the axial half width of the beam at the centre.
inline int BeamSlices(const BeamGeometry& geometry) {
  int slices = 0;
  while (slices < kTallySlices &&
         static_cast<double>(kSliceThickness) * slices < geometry.halfWidthAxial)
    ++slices;
  return slices;
}

// Rings whose inner radius lies inside the phantom.
inline int PhantomRings(const BeamGeometry& geometry) {
  int rings = 0;
  while (rings < kTallyRings && static_cast<double>(kRingWidth) * rings < geometry.phantomRadius)
    ++rings;
  return rings;
}

inline DoseSummary SummariseBatches(const BatchRun& run, int beamSlices, int phantomRings) {
  DoseSummary summary;
  summary.histories = run.histories;
  summary.batches = static_cast<int>(run.tallies.size());
  summary.beamSlices = beamSlices;
  summary.phantomRings = phantomRings;
  const std::size_t batches = run.tallies.size();
  std::vector<double> values(batches);
  auto dose = [&run](std::size_t b, int component, int slice, int ring) -> double {
    const DoseTally& t = run.tallies[b];
    if (component < 2) return t.At(component + 1, slice, ring);
    return static_cast<double>(t.At(1, slice, ring)) + static_cast<double>(t.At(2, slice, ring));
  };
  for (int c = 0; c < kComponents; ++c) {
    summary.cells[static_cast<std::size_t>(c)].resize(kCells);
    for (int slice = 1; slice <= kTallySlices; ++slice) {
      for (int ring = 1; ring <= kTallyRings; ++ring) {
        for (std::size_t b = 0; b < batches; ++b) values[b] = dose(b, c, slice, ring);
        summary.cells[static_cast<std::size_t>(c)]
                     [static_cast<std::size_t>((slice - 1) * kTallyRings + ring - 1)] =
            BatchMeanAndError(values);
      }
    }
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      for (std::size_t b = 0; b < batches; ++b) {
        double sum = 0.0;
        for (int slice = 1; slice <= beamSlices; ++slice) sum += dose(b, c, slice, ring);
        values[b] = sum;
      }
      summary.rings[static_cast<std::size_t>(c)][static_cast<std::size_t>(ring - 1)] =
          BatchMeanAndError(values);
    }
    // Ring r has a volume proportional to 2r - 1; every slice has the same thickness.
    for (std::size_t b = 0; b < batches; ++b) {
      double weighted = 0.0;
      double weights = 0.0;
      for (int ring = 1; ring <= phantomRings; ++ring) {
        const double w = 2.0 * ring - 1.0;
        for (int slice = 1; slice <= kTallySlices; ++slice) weighted += w * dose(b, c, slice, ring);
        weights += w * kTallySlices;
      }
      values[b] = weights > 0.0 ? weighted / weights : 0.0;
    }
    summary.phantom[static_cast<std::size_t>(c)] = BatchMeanAndError(values);
  }
  for (std::size_t b = 0; b < batches; ++b) values[b] = run.airKermaReferences[b];
  summary.reference = BatchMeanAndError(values);
  return summary;
}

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

inline std::string FormatDoseSummary(const DoseSummary& s) {
  std::string text;
  text.reserve(static_cast<std::size_t>(kCells + kTallyRings + 16) * 120);
  char buffer[256];
  auto values = [&](const MeanAndError* v, std::size_t stride) {
    for (int c = 0; c < kComponents; ++c) {
      const MeanAndError& m = v[static_cast<std::size_t>(c) * stride];
      std::snprintf(buffer, sizeof buffer, " %.10e %.10e", m.mean, m.error);
      text += buffer;
    }
    text += '\n';
  };
  text += "histories " + std::to_string(s.histories) + '\n';
  text += "batches " + std::to_string(s.batches) + '\n';
  text += "beam-slices " + std::to_string(s.beamSlices) + '\n';
  text += "phantom-rings " + std::to_string(s.phantomRings) + '\n';
  text +=
      "# cell slice ring, then mean and standard error of the primary, scattered and total dose\n";
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      std::snprintf(buffer, sizeof buffer, "cell %d %d", slice, ring);
      text += buffer;
      MeanAndError v[kComponents];
      for (int c = 0; c < kComponents; ++c) {
        v[c] = s.cells[static_cast<std::size_t>(c)]
                      [static_cast<std::size_t>((slice - 1) * kTallyRings + ring - 1)];
      }
      values(v, 1);
    }
  }
  text += "# ring ring, the same for the dose summed over slices 1.." +
          std::to_string(s.beamSlices) + '\n';
  for (int ring = 1; ring <= kTallyRings; ++ring) {
    text += "ring " + std::to_string(ring);
    MeanAndError v[kComponents];
    for (int c = 0; c < kComponents; ++c)
      v[c] = s.rings[static_cast<std::size_t>(c)][static_cast<std::size_t>(ring - 1)];
    values(v, 1);
  }
  text += "# phantom, the same for the volume-weighted mean dose over rings 1.." +
          std::to_string(s.phantomRings) + " and all slices\n";
  text += "phantom";
  values(s.phantom.data(), 1);
  std::snprintf(buffer, sizeof buffer, "reference %.10e %.10e\n", s.reference.mean,
                s.reference.error);
  text += buffer;
  return text;
}

// Reads FormatDoseSummary's text back. Throws std::runtime_error naming `label`, the line and
// what was expected.
inline DoseSummary ParseDoseSummary(std::string_view text, const std::string& label) {
  DoseSummary s;
  for (auto& c : s.cells) c.resize(kCells);
  std::istringstream in{std::string(text)};
  std::string line;
  int lineNumber = 0;
  int cellsRead = 0;
  int ringsRead = 0;
  bool phantomRead = false;
  bool referenceRead = false;
  auto fail = [&](const std::string& expected) {
    throw std::runtime_error(label + ":" + std::to_string(lineNumber) + ": expected " + expected);
  };
  auto readValues = [&](std::istringstream& fields, MeanAndError* v) {
    for (int c = 0; c < kComponents; ++c) {
      if (!(fields >> v[c].mean >> v[c].error))
        fail("six numbers: mean and standard error of three doses");
    }
    std::string rest;
    if (fields >> rest) fail("nothing after the six numbers");
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "histories") {
      if (!(fields >> s.histories)) fail("the number of histories");
    } else if (key == "batches") {
      if (!(fields >> s.batches) || s.batches < 1) fail("a positive number of batches");
    } else if (key == "beam-slices") {
      if (!(fields >> s.beamSlices) || s.beamSlices < 0 || s.beamSlices > kTallySlices)
        fail("a slice count 0 to 40");
    } else if (key == "phantom-rings") {
      if (!(fields >> s.phantomRings) || s.phantomRings < 0 || s.phantomRings > kTallyRings) {
        fail("a ring count 0 to 200");
      }
    } else if (key == "cell") {
      int slice = 0;
      int ring = 0;
      if (!(fields >> slice >> ring) || slice < 1 || slice > kTallySlices || ring < 1 ||
          ring > kTallyRings) {
        fail("a slice 1 to 40 and a ring 1 to 200");
      }
      MeanAndError v[kComponents];
      readValues(fields, v);
      for (int c = 0; c < kComponents; ++c) {
        s.cells[static_cast<std::size_t>(c)]
               [static_cast<std::size_t>((slice - 1) * kTallyRings + ring - 1)] = v[c];
      }
      ++cellsRead;
    } else if (key == "ring") {
      int ring = 0;
      if (!(fields >> ring) || ring < 1 || ring > kTallyRings) fail("a ring 1 to 200");
      MeanAndError v[kComponents];
      readValues(fields, v);
      for (int c = 0; c < kComponents; ++c)
        s.rings[static_cast<std::size_t>(c)][static_cast<std::size_t>(ring - 1)] = v[c];
      ++ringsRead;
    } else if (key == "phantom") {
      readValues(fields, s.phantom.data());
      phantomRead = true;
    } else if (key == "reference") {
      std::string rest;
      if (!(fields >> s.reference.mean >> s.reference.error) || (fields >> rest)) {
        fail("the mean and standard error of the air-kerma reference");
      }
      referenceRead = true;
    } else {
      fail("histories, batches, beam-slices, phantom-rings, cell, ring, phantom or reference");
    }
  }
  if (cellsRead != kCells || ringsRead != kTallyRings || !phantomRead || !referenceRead ||
      s.batches == 0) {
    throw std::runtime_error(
        label +
        ": incomplete: expected 8000 cell lines, 200 ring lines, a phantom and a reference line");
  }
  return s;
}

// ---- Comparison ----

// The normal score with the tail probability of Student's t = `t` on `nu` degrees of freedom
// (Wallace 1959; within about 0.02 of the exact score for nu >= 9 and |t| <= 8).
inline double NormalScoreOfT(double t, double nu) {
  const double z = (8.0 * nu + 1.0) / (8.0 * nu + 3.0) * std::sqrt(nu * std::log1p(t * t / nu));
  return t < 0.0 ? -z : z;
}

// Welch-Satterthwaite degrees of freedom of the difference of two batch means with B batches
// each and squared standard errors a and b (not both 0).
inline double WelchDegrees(double a, double b, int batches) {
  const double sum = a + b;
  return sum * sum * (batches - 1) / (a * a + b * b);
}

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

namespace detail {

// rO and rN: the relative errors of the two runs' air-kerma references.
inline void AddItem(ZStatistics& statistics, const MeanAndError& older, const MeanAndError& newer,
                    int batches, double rO, double rN, int slice, int ring) {
  const double a = older.error * older.error;
  const double b = newer.error * newer.error;
  if (a + b > 0.0) {
    const double S = std::sqrt(a + b);
    const double z = (newer.mean - older.mean) / S;
    statistics.Add(z, WelchDegrees(a, b, batches), slice, ring, newer.mean * rN / S,
                   older.mean * rO / S);
  } else if (newer.mean != older.mean) {
    ++statistics.noiselessDifferences;
  }
}

inline std::string Where(int slice, int ring) {
  if (slice == 0) return "ring " + std::to_string(ring);
  return "slice " + std::to_string(slice) + " ring " + std::to_string(ring);
}

inline void CheckStatistics(Comparison& result, const ZStatistics& s, const std::string& what,
                            double limit) {
  char buffer[256];
  if (s.noiselessDifferences > 0) {
    result.failures.push_back(what + ": " + std::to_string(s.noiselessDifferences) +
                              " differ where neither run has any noise");
  }
  if (s.count == 0) return;
  if (s.largestScore > limit) {
    std::snprintf(buffer, sizeof buffer, "%s: |z| = %.2f at %s (normal score %.2f > %.1f)",
                  what.c_str(), std::fabs(s.largestScoreZ),
                  Where(s.largestSlice, s.largestRing).c_str(), s.largestScore, limit);
    result.failures.emplace_back(buffer);
  }
  const double sd = s.Chi2Sd();
  const double excess = (s.chi2 - s.expectedChi2) / sd;
  if (excess > kChi2Limit || (result.independent && excess < -kChi2Limit)) {
    std::snprintf(buffer, sizeof buffer, "%s: chi^2/dof = %.4f, expected %.4f +- %.4f (%+.1f sd)",
                  what.c_str(), s.Chi2PerDegree(), s.ExpectedPerDegree(), s.SdPerDegree(), excess);
    result.failures.emplace_back(buffer);
  } else if (excess < -kChi2Limit) {
    std::snprintf(buffer, sizeof buffer,
                  "%s: chi^2/dof = %.4f, below the %.4f +- %.4f of independent runs: the runs "
                  "share histories",
                  what.c_str(), s.Chi2PerDegree(), s.ExpectedPerDegree(), s.SdPerDegree());
    result.notes.emplace_back(buffer);
  }
}

}  // namespace detail

// Compares `newer` with `older` over the cells inside the phantom (of either run) whose errors
// are not both 0, the ring sums and the phantom mean dose. `independent` says that the two runs
// drew independent random numbers; only then is a sum of z^2 far below its expectation a
// failure (errors estimated too large): runs that share the random stream share histories, and
// that makes every z smaller.
inline Comparison CompareDoseSummaries(const DoseSummary& older, const DoseSummary& newer,
                                       bool independent) {
  Comparison result;
  result.independent = independent;
  result.oldHistories = older.histories;
  result.newHistories = newer.histories;
  result.batches = older.batches;
  if (older.batches != newer.batches) {
    result.failures.push_back("the runs have different batch counts (" +
                              std::to_string(older.batches) + " and " +
                              std::to_string(newer.batches) + ")");
    return result;
  }
  if (older.batches < kMinimumBatches) {
    result.failures.push_back("at least " + std::to_string(kMinimumBatches) +
                              " batches are needed");
    return result;
  }
  auto same = [](const MeanAndError& x, const MeanAndError& y) {
    return x.mean == y.mean && x.error == y.error;
  };
  result.identical = older.histories == newer.histories;
  for (int c = 0; c < kComponents && result.identical; ++c) {
    const auto k = static_cast<std::size_t>(c);
    result.identical =
        std::equal(older.cells[k].begin(), older.cells[k].end(), newer.cells[k].begin(), same) &&
        std::equal(older.rings[k].begin(), older.rings[k].end(), newer.rings[k].begin(), same);
  }
  const int rings = std::max(older.phantomRings, newer.phantomRings);
  const int batches = older.batches;
  auto relative = [](const MeanAndError& m) {
    return m.mean != 0.0 ? m.error / std::fabs(m.mean) : 0.0;
  };
  const double rO = relative(older.reference);
  const double rN = relative(newer.reference);
  for (int c = 0; c < kComponents; ++c) {
    const auto k = static_cast<std::size_t>(c);
    for (int slice = 1; slice <= kTallySlices; ++slice) {
      for (int ring = 1; ring <= rings; ++ring) {
        const auto i = static_cast<std::size_t>((slice - 1) * kTallyRings + ring - 1);
        detail::AddItem(result.cells[k], older.cells[k][i], newer.cells[k][i], batches, rO, rN,
                        slice, ring);
      }
    }
    for (int ring = 1; ring <= rings; ++ring) {
      const auto i = static_cast<std::size_t>(ring - 1);
      detail::AddItem(result.rings[k], older.rings[k][i], newer.rings[k][i], batches, rO, rN, 0,
                      ring);
    }
    const MeanAndError& o = older.phantom[k];
    const MeanAndError& n = newer.phantom[k];
    result.phantomRatio[k] = o.mean != 0.0 ? n.mean / o.mean : 0.0;
    const double a = o.error * o.error;
    const double b = n.error * n.error;
    if (a + b > 0.0) {
      result.phantomZ[k] = (n.mean - o.mean) / std::sqrt(a + b);
      result.phantomScore[k] = NormalScoreOfT(result.phantomZ[k], WelchDegrees(a, b, batches));
    }
  }
  {
    const double a = older.reference.error * older.reference.error;
    const double b = newer.reference.error * newer.reference.error;
    result.referenceRatio =
        older.reference.mean != 0.0 ? newer.reference.mean / older.reference.mean : 0.0;
    if (a + b > 0.0) {
      result.referenceZ = (newer.reference.mean - older.reference.mean) / std::sqrt(a + b);
      result.referenceScore = NormalScoreOfT(result.referenceZ, WelchDegrees(a, b, batches));
    }
  }
  if (result.identical) return result;
  if (std::fabs(result.referenceScore) > kPhantomLimit) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "air-kerma reference: ratio %.5f, z = %.2f",
                  result.referenceRatio, result.referenceZ);
    result.failures.emplace_back(buffer);
  }
  if (older.histories != newer.histories) {
    result.notes.push_back("the runs ran different numbers of histories (" +
                           std::to_string(older.histories) + " and " +
                           std::to_string(newer.histories) + ")");
  }
  for (int c = 0; c < kComponents; ++c) {
    const auto k = static_cast<std::size_t>(c);
    const std::string name = kComponentNames[c];
    if (c == 2 && result.cells[k].count == 0)
      result.failures.push_back("no cell has any noise to compare");
    detail::CheckStatistics(result, result.cells[k], name + " dose of the cells", kCellLimit);
    detail::CheckStatistics(result, result.rings[k], name + " dose of the ring sums", kRingLimit);
    if (std::fabs(result.phantomScore[k]) > kPhantomLimit) {
      char buffer[200];
      std::snprintf(buffer, sizeof buffer, "%s mean dose of the phantom: ratio %.5f, z = %.2f",
                    name.c_str(), result.phantomRatio[k], result.phantomZ[k]);
      result.failures.emplace_back(buffer);
    }
  }
  return result;
}

// The figures of a comparison; the last line is "comparison: pass" or "comparison: FAIL".
inline std::string FormatComparison(const Comparison& r) {
  std::string text;
  char buffer[320];
  std::snprintf(buffer, sizeof buffer, "histories: old %lld, new %lld; batches: %d\n",
                static_cast<long long>(r.oldHistories), static_cast<long long>(r.newHistories),
                r.batches);
  text += buffer;
  if (r.identical) text += "the two results are identical: every z is 0\n";
  auto block = [&](const char* kind, const std::array<ZStatistics, kComponents>& all) {
    for (int c = 0; c < kComponents; ++c) {
      const ZStatistics& s = all[static_cast<std::size_t>(c)];
      const double n = s.count > 0 ? s.count : 1;
      std::snprintf(buffer, sizeof buffer,
                    "%-5s %-9s n=%5d  chi^2/dof %.4f (independent runs: %.4f +- %.4f)  |z|<2 %.4f  "
                    "|z|<3 %.4f  "
                    "max |z| %.2f  max score %.2f at %s\n",
                    kind, kComponentNames[c], s.count, s.Chi2PerDegree(), s.ExpectedPerDegree(),
                    s.SdPerDegree(), s.within2 / n, s.within3 / n, std::fabs(s.largestZ),
                    s.largestScore,
                    s.largestRing > 0 ? detail::Where(s.largestSlice, s.largestRing).c_str() : "-");
      text += buffer;
    }
  };
  block("cells", r.cells);
  block("rings", r.rings);
  for (int c = 0; c < kComponents; ++c) {
    std::snprintf(buffer, sizeof buffer, "phantom mean dose %-9s new/old %.6f  z %.2f\n",
                  kComponentNames[c], r.phantomRatio[static_cast<std::size_t>(c)],
                  r.phantomZ[static_cast<std::size_t>(c)]);
    text += buffer;
  }
  std::snprintf(buffer, sizeof buffer, "air-kerma reference      new/old %.6f  z %.2f\n",
                r.referenceRatio, r.referenceZ);
  text += buffer;
  for (const std::string& note : r.notes) text += "note: " + note + '\n';
  for (const std::string& failure : r.failures) text += "failed: " + failure + '\n';
  text += r.Passed() ? "comparison: pass\n" : "comparison: FAIL\n";
  return text;
}

}  // namespace kelvane::stats
