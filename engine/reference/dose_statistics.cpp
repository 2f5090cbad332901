/*
 * Turns the per-batch tallies of a run into means and standard errors, carries them through a text
 * form and tests two such summaries against each other. SummariseBatches builds a summary,
 * FormatDoseSummary and ParseDoseSummary are the two ends of the text, and CompareDoseSummaries
 * feeds pairs of items through AddItem into ZStatistics, which CheckStatistics then turns into
 * failures and notes for FormatComparison to print. There is no global mutable state; what the
 * steps share is the flat cell index (slice - 1) * kTallyRings + ring - 1, with slices and rings
 * counted from 1, so writer, reader and comparison must change it together.
 */
#include "engine/reference/dose_statistics.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace kelvane::stats {

// The values 1, 2, 3 give mean 2, a sum of squares of 2 and the error sqrt(2 / 2 / 3) = 0.577.
MeanAndError BatchMeanAndError(std::span<const double> values) {
  MeanAndError result;
  const auto n = static_cast<double>(values.size());
  // No values give mean 0 and error 0 instead of a division by zero.
  if (values.empty()) return result;
  double sum = 0.0;
  for (double v : values) sum += v;
  result.mean = sum / n;
  // A single batch has a mean but no measurable spread. Its error stays 0, where the formula below
  // would compute 0 / 0.
  if (values.size() < 2) return result;
  double squares = 0.0;
  for (double v : values) squares += (v - result.mean) * (v - result.mean);
  result.error = std::sqrt(squares / (n - 1.0) / n);
  return result;
}

// The counter doubles as the index of the next slice's inner face, at thickness * slices. With
// slices 0.5 thick and a half width of 5 the faces 0 to 4.5 pass and 5.0 does not, because the
// test is strict, so the result is 10. A half width of 0 gives 0, and the grid's slice count is
// the upper bound.
int BeamSlices(const BeamGeometry& geometry, const DoseGrid& grid) {
  int slices = 0;
  // The width is rounded to single precision before it is multiplied. Where a face falls almost on
  // the beam edge, leaving out the rounding can change the count by one.
  const auto thickness = static_cast<double>(static_cast<float>(grid.SliceWidth()));
  while (slices < grid.SliceCount() && thickness * slices < geometry.halfWidthAxial) ++slices;
  return slices;
}

// Same counting as BeamSlices, with the rings' inner radii against the phantom radius: a ring that
// the surface cuts through is counted, one that starts exactly on the surface is not.
int PhantomRings(const BeamGeometry& geometry, const DoseGrid& grid) {
  int rings = 0;
  // Rounded to single precision for the same reason as the slice width in BeamSlices.
  const auto width = static_cast<double>(static_cast<float>(grid.RingWidth()));
  while (rings < grid.Rings() && width * rings < geometry.phantomRadius) ++rings;
  return rings;
}

// Expects tallies that are already normalised and one air-kerma reference for each of them. Every
// figure is first formed within each batch and only then averaged over the batches, so that its
// error comes from the spread of the finished figure.
DoseSummary SummariseBatches(const BatchRun& run, int beamSlices, int phantomRings) {
  for (const DoseTally& tally : run.tallies) {
    // Checked for every tally before any work, because the loops below run over the fixed
    // kTallySlices by kTallyRings layout and not over the tally's own grid.
    if (!tally.grid.FitsResultFile()) {
      throw std::invalid_argument("a batch summary holds " + DoseGrid().Describe() + ", not " +
                                  tally.grid.Describe());
    }
  }
  DoseSummary summary;
  summary.histories = run.histories;
  summary.batches = static_cast<int>(run.tallies.size());
  summary.beamSlices = beamSlices;
  summary.phantomRings = phantomRings;
  const std::size_t batches = run.tallies.size();
  std::vector<double> values(batches);
  // Components count from 0 here but from 1 in DosePerAirKerma. The total is added up within one
  // batch, so the correlation between primary and scattered dose enters its standard error;
  // combining the two finished errors afterwards would lose it.
  auto dose = [&run](std::size_t b, int component, int slice, int ring) -> double {
    const DoseTally& t = run.tallies[b];
    if (component < 2) return t.DosePerAirKerma(component + 1, slice, ring);
    return t.DosePerAirKerma(1, slice, ring) + t.DosePerAirKerma(2, slice, ring);
  };
  for (int c = 0; c < kComponents; ++c) {
    summary.cells[static_cast<std::size_t>(c)].resize(kCells);
    for (int slice = 1; slice <= kTallySlices; ++slice) {
      for (int ring = 1; ring <= kTallyRings; ++ring) {
        // The one buffer serves every figure in turn, so all its entries must be overwritten
        // before each call of BatchMeanAndError.
        for (std::size_t b = 0; b < batches; ++b) values[b] = dose(b, c, slice, ring);
        summary.cells[static_cast<std::size_t>(c)]
                     [static_cast<std::size_t>((slice - 1) * kTallyRings + ring - 1)] =
            BatchMeanAndError(values);
      }
    }
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      // The slices are summed batch by batch, not from the cell errors, since the cells of a batch
      // are correlated. With beamSlices 0 each sum is 0 with error 0.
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
      // With two rings the weights are 1 and 3. If the dose is 4 in the inner ring and 2 in the
      // outer one in every slice, the mean is (1 * 4 + 3 * 2) / 4 = 2.5.
      double weighted = 0.0;
      double weights = 0.0;
      for (int ring = 1; ring <= phantomRings; ++ring) {
        const double w = 2.0 * ring - 1.0;
        for (int slice = 1; slice <= kTallySlices; ++slice) weighted += w * dose(b, c, slice, ring);
        weights += w * kTallySlices;
      }
      // With phantomRings 0 no weight is collected, and the mean is set to 0 to avoid 0 / 0.
      values[b] = weights > 0.0 ? weighted / weights : 0.0;
    }
    summary.phantom[static_cast<std::size_t>(c)] = BatchMeanAndError(values);
  }
  for (std::size_t b = 0; b < batches; ++b) values[b] = run.airKermaReferences[b];
  summary.reference = BatchMeanAndError(values);
  return summary;
}

// Numbers are written with 11 significant digits, so a summary read back can differ from the one
// in memory beyond them. Two summaries that both come from text are equal when their digits are.
std::string FormatDoseSummary(const DoseSummary& s) {
  std::string text;
  // Room for about 120 characters a line. The longest cell lines need a little less: six numbers
  // of some 17 characters each after the key and its indices.
  text.reserve(static_cast<std::size_t>(kCells + kTallyRings + 16) * 120);
  char buffer[256];
  // Writes mean and error for each component and ends the line, so the caller must have appended
  // the key and any indices before.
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

// Lines are told apart by their key and may come in any order. The indices in cell and ring lines,
// not their position in the text, decide where the values go.
DoseSummary ParseDoseSummary(std::string_view text, const std::string& label) {
  DoseSummary s;
  // The cells are vectors and start empty; they need their full size before the indexed
  // assignments below.
  for (auto& c : s.cells) c.resize(kCells);
  std::istringstream in{std::string(text)};
  std::string line;
  int lineNumber = 0;
  int cellsRead = 0;
  int ringsRead = 0;
  bool phantomRead = false;
  bool referenceRead = false;
  // Throws and so does not return: the code after a failed test runs only with values that passed
  // it. It reads lineNumber by reference and therefore names the line in hand.
  auto fail = [&](const std::string& expected) {
    throw std::runtime_error(label + ":" + std::to_string(lineNumber) + ": expected " + expected);
  };
  auto readValues = [&](std::istringstream& fields, MeanAndError* v) {
    for (int c = 0; c < kComponents; ++c) {
      if (!(fields >> v[c].mean >> v[c].error))
        fail("six numbers: mean and standard error of three doses");
    }
    std::string rest;
    // Extra text is refused, so a line with too many columns is not taken for a valid one.
    if (fields >> rest) fail("nothing after the six numbers");
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    // Skipped lines are still counted, which keeps the line numbers in messages equal to those of
    // the text.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "histories") {
      if (!(fields >> s.histories)) fail("the number of histories");
    } else if (key == "batches") {
      // Refusing 0 here lets the final check read batches == 0 as "no such line was seen".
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
      // The range is tested before the index is formed from it. Slice 2, ring 1 becomes (2 - 1) *
      // 200 + 1 - 1 = 200, the first entry after the 200 rings of slice 1.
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
  // A text that was cut short ends here. The histories, beam-slices and phantom-rings lines are
  // not required, and their values stay 0 without them.
  if (cellsRead != kCells || ringsRead != kTallyRings || !phantomRead || !referenceRead ||
      s.batches == 0) {
    throw std::runtime_error(
        label +
        ": incomplete: expected 8000 cell lines, 200 ring lines, a phantom and a reference line");
  }
  return s;
}

// Pulls t towards 0 to allow for the heavier tails of few degrees of freedom: t = 3 at nu = 9
// gives 73 / 75 * sqrt(9 * ln 2) = 2.43. The square drops the sign of t, so the return restores
// it. nu must be above 0.
double NormalScoreOfT(double t, double nu) {
  const double z = (8.0 * nu + 1.0) / (8.0 * nu + 3.0) * std::sqrt(nu * std::log1p(t * t / nu));
  return t < 0.0 ? -z : z;
}

// Equal errors give the largest result, 2 (B - 1), and one error of 0 the smallest, B - 1: 18 and
// 9 for 10 batches. With both 0 it would be 0 / 0, so callers test a + b first.
double WelchDegrees(double a, double b, int batches) {
  const double sum = a + b;
  return sum * sum * (batches - 1) / (a * a + b * b);
}

namespace {

// rO and rN: the relative errors of the two runs' air-kerma references.
void AddItem(ZStatistics& statistics, const MeanAndError& older, const MeanAndError& newer,
             int batches, double rO, double rN, int slice, int ring) {
  const double a = older.error * older.error;
  const double b = newer.error * newer.error;
  // Without any noise z has no denominator. Equal items are then left out altogether, and unequal
  // ones are only counted, for CheckStatistics to report.
  if (a + b > 0.0) {
    const double S = std::sqrt(a + b);
    const double z = (newer.mean - older.mean) / S;
    // Add divides by nu - 2 and nu - 4. The minimum of 10 batches in CompareDoseSummaries keeps nu
    // at 9 or more, so both stay positive. The last two arguments are the parts of the item's
    // noise that come from the references and are common to all items.
    statistics.Add(z, WelchDegrees(a, b, batches), slice, ring, newer.mean * rN / S,
                   older.mean * rO / S);
  } else if (newer.mean != older.mean) {
    ++statistics.noiselessDifferences;
  }
}

// Slice 0 marks a ring sum, which belongs to no single slice.
std::string Where(int slice, int ring) {
  if (slice == 0) return "ring " + std::to_string(ring);
  return "slice " + std::to_string(slice) + " ring " + std::to_string(ring);
}

// Adds its findings to `result` and leaves the statistics alone. `limit` is in normal scores and
// applies to the single worst item; the sum of z^2 catches small differences spread over many
// items.
void CheckStatistics(Comparison& result, const ZStatistics& s, const std::string& what,
                     double limit) {
  char buffer[256];
  // Comes before the return on an empty count, because noiseless items are not in that count and
  // may be the only ones there are.
  if (s.noiselessDifferences > 0) {
    result.failures.push_back(what + ": " + std::to_string(s.noiselessDifferences) +
                              " differ where neither run has any noise");
  }
  if (s.count == 0) return;
  // The message pairs the score with its own z, since with differing degrees of freedom the
  // largest |z| need not have the largest score.
  if (s.largestScore > limit) {
    std::snprintf(buffer, sizeof buffer, "%s: |z| = %.2f at %s (normal score %.2f > %.1f)",
                  what.c_str(), std::fabs(s.largestScoreZ),
                  Where(s.largestSlice, s.largestRing).c_str(), s.largestScore, limit);
    result.failures.emplace_back(buffer);
  }
  const double sd = s.Chi2Sd();
  const double excess = (s.chi2 - s.expectedChi2) / sd;
  // Too large a sum fails in either case. Too small a sum fails only for independent runs;
  // otherwise it falls through to the note below.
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

}  // namespace

// Order matters: the batch checks come first because the statistics rely on them, then all figures
// are filled in, and the limits are applied last.
Comparison CompareDoseSummaries(const DoseSummary& older, const DoseSummary& newer,
                                bool independent) {
  Comparison result;
  result.independent = independent;
  result.oldHistories = older.histories;
  result.newHistories = newer.histories;
  result.batches = older.batches;
  // WelchDegrees takes one batch count for both runs, so unequal counts end the comparison with
  // the figures still at their defaults.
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
  // The loop stops at the first component that differs. std::equal takes its length from the older
  // run, so the newer vectors must be at least as long; SummariseBatches and ParseDoseSummary both
  // size them to kCells.
  for (int c = 0; c < kComponents && result.identical; ++c) {
    const auto k = static_cast<std::size_t>(c);
    result.identical =
        std::equal(older.cells[k].begin(), older.cells[k].end(), newer.cells[k].begin(), same) &&
        std::equal(older.rings[k].begin(), older.rings[k].end(), newer.rings[k].begin(), same);
  }
  // The larger count keeps a ring in the comparison when it lies in only one run's phantom.
  const int rings = std::max(older.phantomRings, newer.phantomRings);
  const int batches = older.batches;
  // A mean of 0 has no relative error; 0 then removes the reference's common term from every item.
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
        AddItem(result.cells[k], older.cells[k][i], newer.cells[k][i], batches, rO, rN, slice,
                ring);
      }
    }
    for (int ring = 1; ring <= rings; ++ring) {
      const auto i = static_cast<std::size_t>(ring - 1);
      // Slice 0 tells Where to name the ring alone.
      AddItem(result.rings[k], older.rings[k][i], newer.rings[k][i], batches, rO, rN, 0, ring);
    }
    const MeanAndError& o = older.phantom[k];
    const MeanAndError& n = newer.phantom[k];
    // A ratio of 0 also stands for an older mean of 0, where no ratio exists.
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
  // Returns only after the figures are filled in, so that FormatComparison can still print them;
  // the limits and notes below are skipped.
  if (result.identical) return result;
  if (std::fabs(result.referenceScore) > kPhantomLimit) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "air-kerma reference: ratio %.5f, z = %.2f",
                  result.referenceRatio, result.referenceZ);
    result.failures.emplace_back(buffer);
  }
  // Only a note, because each z is built from both runs' own standard errors and allows for
  // unequal histories.
  if (older.histories != newer.histories) {
    result.notes.push_back("the runs ran different numbers of histories (" +
                           std::to_string(older.histories) + " and " +
                           std::to_string(newer.histories) + ")");
  }
  for (int c = 0; c < kComponents; ++c) {
    const auto k = static_cast<std::size_t>(c);
    const std::string name = kComponentNames[c];
    // Only the total dose must have noisy cells. Primary or scattered dose may have none, and
    // CheckStatistics then skips their limits.
    if (c == 2 && result.cells[k].count == 0)
      result.failures.push_back("no cell has any noise to compare");
    CheckStatistics(result, result.cells[k], name + " dose of the cells", kCellLimit);
    CheckStatistics(result, result.rings[k], name + " dose of the ring sums", kRingLimit);
    // The limit applies to the score while the message shows z. With 18 degrees of freedom z = 5
    // scores 3.91 and still passes the limit of 4.0.
    if (std::fabs(result.phantomScore[k]) > kPhantomLimit) {
      char buffer[200];
      std::snprintf(buffer, sizeof buffer, "%s mean dose of the phantom: ratio %.5f, z = %.2f",
                    name.c_str(), result.phantomRatio[k], result.phantomZ[k]);
      result.failures.emplace_back(buffer);
    }
  }
  return result;
}

// Works for a comparison that ended early too: its figures are zeros and its failures say why.
std::string FormatComparison(const Comparison& r) {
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
      // At least 1, so that an empty set prints fractions of 0 instead of 0 / 0.
      const double n = s.count > 0 ? s.count : 1;
      // largestRing stays 0 when no item was added or every z is 0, and a dash then replaces the
      // place. The string from Where lives until the call ends, so its pointer is valid inside it.
      std::snprintf(buffer, sizeof buffer,
                    "%-5s %-9s n=%5d  chi^2/dof %.4f (independent runs: %.4f +- %.4f)  |z|<2 %.4f  "
                    "|z|<3 %.4f  "
                    "max |z| %.2f  max score %.2f at %s\n",
                    kind, kComponentNames[c], s.count, s.Chi2PerDegree(), s.ExpectedPerDegree(),
                    s.SdPerDegree(), s.within2 / n, s.within3 / n, std::fabs(s.largestZ),
                    s.largestScore,
                    s.largestRing > 0 ? Where(s.largestSlice, s.largestRing).c_str() : "-");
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
  // Notes do not affect the verdict; a single failure does.
  text += r.Passed() ? "comparison: pass\n" : "comparison: FAIL\n";
  return text;
}

}  // namespace kelvane::stats
