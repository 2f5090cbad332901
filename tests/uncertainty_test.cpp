// The uncertainty of the dose: its side file, whether the reported sigma is honest over runs of
// independent seeds, merged runs, the computed air-kerma reference and the stop at a target.
#include "engine/tally/uncertainty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/parallel/chunk_plan.h"
#include "engine/parallel/exact_tally.h"
#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "engine/source/beam_source.h"
#include "engine/source/reference_kerma.h"
#include "engine/tally/dose_tally.h"
#include "formats/result/result_file.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/run_conditions.h"
#include "tests/report_test_support.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::CopyPhysicsData;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WithCrLfLine;
using testing::WriteFile;

// ---------------------------------------------------------------------------------------------
// The relative variance of a ratio of means, on sums whose answer is known.

TEST(RatioRelativeVariance, FollowsTheRatioOfTwoMeans) {
  // Four histories: x = 1, 0, 3, 0 and k = 2, 0, 6, 0: x is k / 2 history by history, so the
  // ratio has no noise at all when the reference is counted, and the noise of x alone when it is
  // computed.
  const double x = 4, xx = 10, k = 8, kk = 40, xk = 20;
  EXPECT_NEAR(RatioRelativeVariance(x, xx, xk, k, kk, 4, true), 0.0, 1e-15);
  // var(mean x) / mean^2 = (n xx / x^2 - 1) / (n - 1) = (40 / 16 - 1) / 3 = 0.5.
  EXPECT_NEAR(RatioRelativeVariance(x, xx, xk, k, kk, 4, false), 0.5, 1e-15);
  // Uncorrelated: x = 1, 0, 3, 0 against k = 0, 2, 0, 6 (xk = 0): both shares add, and the
  // covariance term, -1 / (n - 1), pushes the other way: 0.5 + 0.5 + 2/3.
  EXPECT_NEAR(RatioRelativeVariance(x, xx, 0.0, k, kk, 4, true), 0.5 + 0.5 + 2.0 / 3.0, 1e-15);
  EXPECT_EQ(RatioRelativeVariance(0.0, 0.0, 0.0, k, kk, 4, true), 0.0);
  EXPECT_EQ(RatioRelativeVariance(x, xx, xk, k, kk, 1, true), 0.0);
}

// A history that deposits twice in one cell counts once, with its whole deposit, in the squares;
// a deposit in another cell is another cell's.
TEST(HistorySums, SquareEachHistorysWholeDepositInACell) {
  DoseTally tally;
  EnableHistorySums(tally);
  BeginHistory(tally, 0.5);
  ScoreDeposit(tally, 1, 0.05f, 0.0f, 0.1f, 2.0f);   // ring 1, slice 1, primary
  ScoreDeposit(tally, 2, 0.05f, 0.0f, 0.1f, 3.0f);   // the same cell, scattered
  ScoreDeposit(tally, 2, 0.0f, 0.05f, -0.2f, 1.0f);  // the same cell again
  ScoreDeposit(tally, 2, 1.05f, 0.0f, 0.1f, 5.0f);   // ring 11
  EndHistory(tally);
  BeginHistory(tally, 0.0);
  ScoreDeposit(tally, 1, 0.05f, 0.0f, 0.1f, 1.0f);
  EndHistory(tally);
  BeginHistory(tally, 0.0);
  EndHistory(tally);  // a history that deposits nothing still counts
  SettleTally(tally);

  const HistorySums& sums = *tally.history;
  const auto square = [&](HistorySums::Sum which, int ring) {
    return sums.Square(which, static_cast<std::size_t>(ring - 1));
  };
  EXPECT_EQ(sums.histories, 3);
  EXPECT_EQ(square(HistorySums::kPrimary2, 1), 2.0 * 2.0 + 1.0);
  EXPECT_EQ(square(HistorySums::kScattered2, 1), 4.0 * 4.0);
  EXPECT_EQ(square(HistorySums::kTotal2, 1), 6.0 * 6.0 + 1.0);
  EXPECT_EQ(square(HistorySums::kPrimaryReference, 1), 2.0 * 0.5);
  EXPECT_EQ(square(HistorySums::kScatteredReference, 1), 4.0 * 0.5);
  EXPECT_EQ(square(HistorySums::kScattered2, 11), 25.0);
  EXPECT_EQ(sums.reference2, 0.25);
  // The default band is rings 1 to 5 of slice 1: ring 11 is outside it.
  EXPECT_EQ(sums.band, 7.0);
  EXPECT_EQ(sums.band2, 36.0 + 1.0);
  EXPECT_EQ(sums.bandReference, 6.0 * 0.5);
  // The cells themselves are summed as without the history sums.
  EXPECT_EQ(tally.EnergyKeV(1, 1, 1), 3.0);
  EXPECT_EQ(tally.EnergyKeV(2, 1, 1), 4.0);
}

// Histories are numbered within the cells by 16 bits: a cell that one history deposits in and a
// history 65535 or 65536 later deposits in again, with none between, holds two histories'
// deposits, squared one by one, and not one deposit of both.
TEST(HistorySums, KeepHistoriesApartWhenTheirNumbersStartAgain) {
  for (const int apart : {65535, 65536}) {
    DoseTally tally;
    EnableHistorySums(tally);
    for (int h = 0; h <= apart + 1; ++h) {
      BeginHistory(tally, 0.0);
      if (h == 0 || h == apart) {
        ScoreDeposit(tally, 1, 0.05f, 0.0f, 0.1f, h == 0 ? 1.0f : 2.0f);  // ring 1
      } else {
        ScoreDeposit(tally, 1, 1.05f, 0.0f, 0.1f, 1.0f);  // ring 11
      }
      EndHistory(tally);
    }
    SettleTally(tally);
    EXPECT_EQ(tally.history->histories, apart + 2) << apart;
    EXPECT_EQ(tally.history->Square(HistorySums::kPrimary2, 0), 1.0 + 4.0) << apart;
    EXPECT_EQ(tally.history->Square(HistorySums::kPrimary2, 10), static_cast<double>(apart))
        << apart;
    EXPECT_EQ(tally.EnergyKeV(1, 1, 1), 3.0) << apart;
  }
}

TEST(ParseTallyBand, ReadsRingsThenSlicesWithinTheGrid) {
  const struct {
    const char* text;
    std::optional<TallyBand> band;
  } cases[] = {
      {"1-5,1", TallyBand{1, 5, 1, 1}},
      {"7,2-4", TallyBand{7, 7, 2, 4}},
      {"1-200,1-40", TallyBand{1, 200, 1, 40}},
      {"0-5,1", std::nullopt},
      {"1-201,1", std::nullopt},
      {"5-1,1", std::nullopt},
      {"1-5,41", std::nullopt},
      {"1-5", std::nullopt},
      {"a-5,1", std::nullopt},
      {"1-5,1,", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<TallyBand> band = ParseTallyBand(c.text);
    ASSERT_EQ(band.has_value(), c.band.has_value()) << c.text;
    if (!band) continue;
    EXPECT_EQ(std::tie(band->ringFirst, band->ringLast, band->sliceFirst, band->sliceLast),
              std::tie(c.band->ringFirst, c.band->ringLast, c.band->sliceFirst, c.band->sliceLast))
        << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Runs of the engine on the 60 keV sample conditions.

struct EngineResult {
  std::unique_ptr<ResultFileContents> dose;
  std::unique_ptr<UncertaintyFileContents> uncertainty;
  std::string doseBytes;
  std::string uncertaintyBytes;
  std::string console;
  RunSums sums;
};

class EngineCase {
 public:
  explicit EngineCase(const std::string& histories) {
    CopyPhysicsData(dir_.path());
    const std::string sample = ReadFile(testing::DataFile("samples/joken.dat"));
    WriteFile(dir_ / "joken.dat", WithCrLfLine(sample, 7, histories));
  }

  EngineResult Run(const EngineOptions& options) const {
    std::istringstream input("\n\n");
    std::ostringstream console;
    EngineRun(
        input, console, dir_.path(), [] { return ClockTime{}; }, options);
    EngineResult result;
    result.console = console.str();
    result.doseBytes = ReadFile(dir_ / "sample60.dose");
    result.uncertaintyBytes = ReadFile(dir_ / "sample60.unc");
    result.dose = ReadResultFile(dir_ / "sample60.dose", "sample60.dose");
    result.uncertainty = ReadUncertaintyFile(dir_ / "sample60.unc", "sample60.unc");
    result.sums = ReadRunSums(dir_ / "sample60.sums", "sample60.sums");
    return result;
  }

  const fs::path& path() const { return dir_.path(); }

 private:
  ScratchDirectory dir_;
};

EngineOptions Seeded(std::uint64_t seed) {
  EngineOptions options;
  options.seed = seed;
  options.threads = 2;
  return options;
}

// Runs of 2 x 10^5 histories with the seeds of kSeedList, from both kinds of seed (chunks 2^36
// apart below 16, 2^31 apart from 16 up): the first `count` of them, each run once for the tests
// of this process that need it.
constexpr std::uint64_t kSeedList[] = {0,  16, 4095, 1,   2,   3,    4,    5,    6,    15,
                                       17, 31, 128,  255, 256, 1000, 2047, 2048, 3000, 4094};
constexpr std::size_t kSeeds = std::size(kSeedList);
const std::vector<EngineResult>& SeedRuns(std::size_t count) {
  static std::vector<EngineResult> runs;
  static const EngineCase small("2.000E+05");
  while (runs.size() < count) runs.push_back(small.Run(Seeded(kSeedList[runs.size()])));
  return runs;
}

// The total dose and its absolute 1 sigma of every cell of a run.
double Dose(const EngineResult& run, int slice, int ring) {
  return run.dose->grid.At(0, slice, ring);
}
double Sigma(const EngineResult& run, int slice, int ring, double scale = 1.0) {
  return scale * run.uncertainty->sigmaPercent.At(0, slice, ring) / 100.0 * Dose(run, slice, ring);
}

struct Band {
  int ringFirst, ringLast, sliceFirst, sliceLast;
};
// Bands of the 32 cm phantom: the beam's slice and the slices beside and beyond it, from the
// centre to the surface.
constexpr Band kBands[] = {
    {1, 20, 1, 1},   {21, 80, 1, 1},   {81, 150, 1, 1}, {151, 160, 1, 1}, {1, 40, 2, 4},
    {41, 120, 2, 4}, {121, 160, 2, 4}, {1, 80, 5, 20},  {81, 160, 5, 20},
};

// How the spread of the dose over the seeds compares with the reported sigma: per band, the
// ratio of the root mean square spread to the root mean square reported sigma, and over all
// cells the fraction of runs more than 2 sigma from the cells' mean. Cells whose reported
// uncertainty is above 25 % (a handful of hits, far from normal) are left out.
struct Honesty {
  std::vector<double> bandRatios;
  double beyondTwoSigma = 0;
  int cells = 0;
};

Honesty Compare(const std::vector<EngineResult>& runs, double sigmaScale) {
  Honesty honesty;
  const auto n = static_cast<double>(runs.size());
  long beyond = 0;
  long counted = 0;
  for (const Band& band : kBands) {
    double spread2 = 0;
    double sigma2 = 0;
    for (int slice = band.sliceFirst; slice <= band.sliceLast; ++slice) {
      for (int ring = band.ringFirst; ring <= band.ringLast; ++ring) {
        double mean = 0;
        double meanSigma2 = 0;
        bool usable = true;
        for (const EngineResult& run : runs) {
          usable = usable && Dose(run, slice, ring) > 0 &&
                   run.uncertainty->sigmaPercent.At(0, slice, ring) <= 25.0;
          mean += Dose(run, slice, ring) / n;
          meanSigma2 += std::pow(Sigma(run, slice, ring, sigmaScale), 2) / n;
        }
        if (!usable) continue;
        ++honesty.cells;
        double variance = 0;
        for (const EngineResult& run : runs) {
          const double deviation = Dose(run, slice, ring) - mean;
          variance += deviation * deviation / (n - 1);
          // The deviation from a mean of n runs that includes the run itself has variance
          // sigma^2 (1 - 1/n).
          beyond += std::fabs(deviation) >
                            2.0 * Sigma(run, slice, ring, sigmaScale) * std::sqrt(1.0 - 1.0 / n)
                        ? 1
                        : 0;
          ++counted;
        }
        spread2 += variance;
        sigma2 += meanSigma2;
      }
    }
    honesty.bandRatios.push_back(sigma2 > 0 ? std::sqrt(spread2 / sigma2) : 0.0);
  }
  honesty.beyondTwoSigma = counted > 0 ? static_cast<double>(beyond) / counted : 0.0;
  return honesty;
}

bool Honest(const Honesty& honesty) {
  bool honest = honesty.beyondTwoSigma >= 0.04 && honesty.beyondTwoSigma <= 0.06;
  for (const double ratio : honesty.bandRatios) honest = honest && std::fabs(ratio - 1.0) <= 0.15;
  return honest;
}

std::string Describe(const Honesty& honesty) {
  std::ostringstream text;
  text << honesty.cells << " cells; beyond 2 sigma " << 100 * honesty.beyondTwoSigma
       << " %; spread / sigma per band:";
  for (const double ratio : honesty.bandRatios) text << ' ' << ratio;
  return text.str();
}

TEST(UncertaintyOverSeeds, TheSpreadOfIndependentRunsIsTheReportedSigma) {
  const std::vector<EngineResult>& runs = SeedRuns(kSeeds);
  // Independent runs: no two drew on the same numbers, and no two results are alike.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].sums.streams.size(), 1u);
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(Overlap(runs[i].sums.streams[0], runs[j].sums.streams[0]))
          << kSeedList[i] << " " << kSeedList[j];
      EXPECT_FALSE(runs[i].doseBytes == runs[j].doseBytes)
          << "seeds " << kSeedList[i] << " and " << kSeedList[j] << " gave the same result";
    }
  }
  const Honesty honesty = Compare(runs, 1.0);
  EXPECT_GT(honesty.cells, 1500);
  EXPECT_TRUE(Honest(honesty)) << Describe(honesty);
  // The check tells a sigma a fifth too small or too large (as when a history's deposits in a
  // cell are squared one by one, or the reference's share is counted twice).
  for (const double planted : {0.8, 1.25}) {
    const Honesty wrong = Compare(runs, planted);
    EXPECT_FALSE(Honest(wrong)) << "sigma x " << planted << ": " << Describe(wrong);
  }
}

TEST(UncertaintyOverSeeds, TheSideFileBelongsToItsResultAndSaysHowItWasFound) {
  const EngineResult& run = SeedRuns(1).front();
  EXPECT_EQ(run.uncertainty->headerLines,
            run.doseBytes.substr(0, run.uncertainty->headerLines.size()));
  EXPECT_EQ(run.uncertainty->info.doseHash, Fnv1a64Hex(run.doseBytes));
  EXPECT_EQ(run.uncertainty->info.method, "history by history; air-kerma reference counted");
  EXPECT_EQ(run.uncertainty->info.stop, "history count reached");
  EXPECT_EQ(run.uncertainty->info.histories, run.sums.sums.Histories());
  // The part of the random sequence it drew from: seed 0's first 2^36-number chunks.
  EXPECT_EQ(run.uncertainty->info.streams, "0 0 " + std::to_string(4ull << 36));
  ASSERT_EQ(run.sums.streams.size(), 1u);
  EXPECT_TRUE(run.sums.streams[0] == SeedStreamRange(0, 4));
  EXPECT_EQ(run.sums.doseHash, Fnv1a64Hex(run.doseBytes));
  EXPECT_GT(run.uncertainty->info.histories, 190000);
  EXPECT_LE(run.uncertainty->info.histories, 200000);
  EXPECT_EQ(run.uncertainty->info.dataHashes.size(), 3u);
  EXPECT_GT(run.uncertainty->info.referenceSigmaPercent, 0.5);
  EXPECT_LT(run.uncertainty->info.referenceSigmaPercent, 10.0);
  // A cell without dose has no uncertainty.
  EXPECT_EQ(run.dose->grid.At(0, 1, 200), 0.0);
  EXPECT_EQ(run.uncertainty->sigmaPercent.At(0, 1, 200), 0.0);
}

// Four runs merged give the dose of one run of four times the histories within its noise, and
// half the uncertainty of one run.
TEST(MergedRuns, AreOneRunOfAllTheirHistories) {
  const std::vector<EngineResult>& runs = SeedRuns(4);
  RunSums merged = runs[0].sums;
  for (int i = 1; i < 4; ++i) {
    ASSERT_EQ(MergeProblem(merged, "a", runs[static_cast<std::size_t>(i)].sums, "b"), "");
    merged = MergeRuns(merged, runs[static_cast<std::size_t>(i)].sums);
  }
  ScratchDirectory out;
  RunConditions conditions = RunSumsConditions(merged, "merged");
  conditions.historyCount = static_cast<float>(merged.requestedHistories);
  WriteRunResult(merged, merged.sums.Tally(merged.band), merged.sums.AirKermaReference(),
                 conditions, out / "merged.dose");
  const auto dose = ReadResultFile(out / "merged.dose", "merged.dose");
  const auto unc = ReadUncertaintyFile(out / "merged.unc", "merged.unc");
  EXPECT_EQ(unc->info.seeds, "0 16 4095 1");
  EXPECT_EQ(unc->info.streams, StreamRangesText(merged.streams));
  EXPECT_EQ(ReadRunSums(out / "merged.sums", "merged.sums").streams.size(), 4u);
  EXPECT_EQ(unc->info.histories, 4 * runs[0].uncertainty->info.histories);
  EXPECT_EQ(dose->header.historyCount, 8.0e5);

  EngineCase large("8.000E+05");
  const EngineResult one = large.Run(Seeded(100));  // a seed none of the four ran
  std::vector<double> toOne;     // sigma of the merged run / sigma of the one large run
  std::vector<double> toSingle;  // sigma of one small run / sigma of the merged run
  long beyond = 0;
  long cells = 0;
  for (int slice = 1; slice <= 20; ++slice) {
    for (int ring = 1; ring <= 160; ++ring) {
      const double sm = unc->sigmaPercent.At(0, slice, ring) / 100 * dose->grid.At(0, slice, ring);
      const double so = Sigma(one, slice, ring);
      const double ss = Sigma(runs[0], slice, ring);
      if (!(sm > 0 && so > 0 && ss > 0) || unc->sigmaPercent.At(0, slice, ring) > 10.0) continue;
      toOne.push_back(sm / so);
      toSingle.push_back(ss / sm);
      ++cells;
      beyond += std::fabs(dose->grid.At(0, slice, ring) - Dose(one, slice, ring)) >
                        2.0 * std::hypot(sm, so)
                    ? 1
                    : 0;
    }
  }
  const auto median = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  ASSERT_GT(cells, 1000);
  EXPECT_NEAR(median(toOne), 1.0, 0.1);
  EXPECT_NEAR(median(toSingle), 2.0, 0.2);
  const double fraction = static_cast<double>(beyond) / static_cast<double>(cells);
  EXPECT_GT(fraction, 0.02);
  EXPECT_LT(fraction, 0.08);
}

// ---------------------------------------------------------------------------------------------
// kelvane-merge on the command line.

class MergeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyPhysicsData(dir_.path());
    const std::string sample = ReadFile(testing::DataFile("samples/joken.dat"));
    joken_ = WithCrLfLine(sample, 7, "2.000E+04");
  }

  // Runs the engine with `seed` (and `more` options) on `joken` and keeps its result and sums as
  // `name`.dose and `name`.sums.
  void RunSeed(int seed, const std::string& joken, const std::string& name,
               const std::vector<std::string>& more = {}) {
    WriteFile(dir_ / "joken.dat", joken);
    std::vector<std::string> arguments = {"--seed", std::to_string(seed), "--threads", "2"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const testing::ProgramRun run =
        testing::RunProgram(testing::Halvrun1(), arguments, dir_.path(), {"\n\n"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    fs::rename(dir_ / "sample60.sums", dir_ / (name + ".sums"));
    fs::rename(dir_ / "sample60.dose", dir_ / (name + ".dose"));
  }

  testing::ProgramRun Merge(const std::vector<std::string>& arguments) {
    testing::ProgramOptions options;
    options.separateErrors = true;
    return testing::RunProgram(testing::BuiltProgram("tools/merge/kelvane-merge"), arguments,
                               dir_.path(), options);
  }

  // A merge into m.dose that must be refused with each of `messages` in its error: nothing is
  // written.
  void ExpectRefused(const std::vector<std::string>& runs, const std::vector<std::string>& messages,
                     const std::string& what) {
    std::vector<std::string> arguments = {"-o", "m.dose"};
    arguments.insert(arguments.end(), runs.begin(), runs.end());
    const testing::ProgramRun run = Merge(arguments);
    EXPECT_EQ(run.exitStatus, 1) << what << ": " << run.errors;
    for (const std::string& message : messages) {
      EXPECT_NE(run.errors.find(message), std::string::npos) << what << ": " << run.errors;
    }
    for (const char* written : {"m.dose", "m.unc", "m.sums"}) {
      EXPECT_FALSE(fs::exists(dir_ / written)) << what << ": " << written;
    }
  }

  ScratchDirectory dir_;
  std::string joken_;
};

// The CR LF lines of a sums file, and the file again from them with its checksum made anew: a
// file edited so that only the checks behind the checksum can tell it.
std::vector<std::string> SumsLines(const std::string& text) {
  std::vector<std::string> lines = testing::CrLfLines(text);
  if (!lines.empty() && lines.back().starts_with("checksum fnv1a64 = ")) lines.pop_back();
  return lines;
}
std::string Resealed(const std::vector<std::string>& lines) {
  return WithRunSumsChecksum(testing::JoinLines(lines, "\r\n"));
}
// The lines with the one that starts with `key` replaced by `replacement`, or removed without one.
std::vector<std::string> WithKeyLine(std::vector<std::string> lines, const std::string& key,
                                     const std::optional<std::string>& replacement) {
  const auto at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.starts_with(key); });
  if (at == lines.end()) throw std::runtime_error("no line " + key);
  if (replacement) {
    *at = *replacement;
  } else {
    lines.erase(at);
  }
  return lines;
}

TEST_F(MergeTool, WritesTheMergedResultWithItsSideFiles) {
  RunSeed(1, joken_, "a");
  RunSeed(2, joken_, "b");
  RunSeed(3, joken_, "c");
  const testing::ProgramRun run = Merge({"-o", "m.dose", "a.sums", "b.sums", "c.dose"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::string dose = ReadFile(dir_ / "m.dose");
  EXPECT_EQ(dose.size(), 312070u);
  const UncertaintyBeside beside = LoadUncertaintyBeside(dir_ / "m.dose", dose);
  ASSERT_EQ(beside.state, UncertaintyBeside::State::kMatches) << beside.message;
  EXPECT_EQ(beside.contents->info.seeds, "1 2 3");
  const RunSums merged = ReadRunSums(dir_ / "m.sums", "m.sums");
  EXPECT_EQ(merged.seeds, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(merged.doseHash, Fnv1a64Hex(dose));
  // Each run's stream, in the order of the seeds, in the merged sums and side file alike.
  ASSERT_EQ(merged.streams.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(merged.streams[i] == SeedStreamRange(i + 1, 1))
        << StreamRangeText(merged.streams[i]);
  }
  EXPECT_EQ(beside.contents->info.streams, StreamRangesText(merged.streams));
}

TEST_F(MergeTool, RefusesRunsThatCannotBeMergedNamingTheDifference) {
  RunSeed(1, joken_, "a");
  RunSeed(2, WithCrLfLine(joken_, 3, "50.0"), "focus");
  RunSeed(1, joken_, "again");
  RunSeed(4, joken_, "region", {"--target-region", "1-20,1"});
  const std::string mus = ReadFile(dir_ / "Mus.dat");
  WriteFile(dir_ / "Mus.dat", mus + "\r\n");
  RunSeed(3, joken_, "data");
  WriteFile(dir_ / "Mus.dat", mus);
  const struct {
    const char* other;
    const char* names;
  } cases[] = {
      {"focus.sums", "different focus distances"},
      {"again.sums", "drew on the same random numbers"},
      {"data.sums", "different physics data (Mus.dat)"},
      {"region.sums",
       "different target regions (a.sums: rings 1-5 of slices 1-1; region.sums: "
       "rings 1-20 of slices 1-1)"},
      {"missing.sums", "missing.sums"},
  };
  for (const auto& c : cases) ExpectRefused({"a.sums", c.other}, {c.names}, c.other);
}

// A sums file whose bytes or values are not what a run wrote is refused, naming the file and the
// line, and so is one whose result beside it is not the one written with it.
TEST_F(MergeTool, RefusesASumsFileThatIsDamagedOrEdited) {
  RunSeed(1, joken_, "a");
  RunSeed(2, joken_, "b");
  const std::string original = ReadFile(dir_ / "a.sums");
  const std::string dose = ReadFile(dir_ / "a.dose");
  ASSERT_EQ(Merge({"-o", "m.dose", "b.sums", "a.sums"}).exitStatus, 0);
  for (const char* written : {"m.dose", "m.unc", "m.sums"}) fs::remove(dir_ / written);

  const std::vector<std::string> lines = SumsLines(original);
  const auto words = std::find(lines.begin(), lines.end(), "words = 112045");
  ASSERT_NE(words, lines.end());
  const auto firstWords = static_cast<std::size_t>(words - lines.begin()) + 1;
  // The history count is the last word, the last on the last line of words.
  const auto historyCount = [&](const char* word) {
    std::vector<std::string> edited = lines;
    edited.back().replace(edited.back().size() - 16, 16, word);
    return Resealed(edited);
  };
  const auto line = [&](const std::string& key, const std::optional<std::string>& replacement) {
    return Resealed(WithKeyLine(lines, key, replacement));
  };
  std::vector<std::string> editedWord = testing::CrLfLines(original);
  editedWord[firstWords][3] = editedWord[firstWords][3] == '7' ? '8' : '7';
  std::vector<std::string> shortOfAWord = lines;
  // The last word goes with its line when it stands alone on it.
  if (const std::size_t space = shortOfAWord.back().rfind(' '); space != std::string::npos) {
    shortOfAWord.back().erase(space);
  } else {
    shortOfAWord.pop_back();
  }
  const std::string period = StreamRangeText(StreamRange{1, kStreamPeriod - 1, 2});

  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"an edited word", testing::JoinLines(editedWord, "\r\n"), "changed or damaged"},
      {"the last 3 bytes cut", original.substr(0, original.size() - 3), "cut short"},
      {"no checksum (an earlier version)", testing::JoinLines(lines, "\r\n"),
       "before its sums files had a checksum"},
      {"a history count of 0", historyCount("0000000000000000"), "history count"},
      {"a history count of 2^64 - 1", historyCount("ffffffffffffffff"), "history count"},
      {"a word short", Resealed(shortOfAWord), "expected 112045 words, found 112044"},
      {"an empty seeds line", line("seeds = ", "seeds = "), "expected the seeds"},
      {"no seeds line", line("seeds = ", std::nullopt), "expected the line \"seeds = ...\""},
      {"a seed twice", line("seeds = ", "seeds = 2 2"), "each once"},
      {"a seed beyond 4095", line("seeds = ", "seeds = 4096"), "from 0 to 4095"},
      {"no streams line", line("streams = ", std::nullopt), "\"streams = ...\""},
      {"another seed's stream", line("streams = ", "streams = 7 0 100"), "where seed 1 belongs"},
      {"a stream beyond the period", line("streams = ", "streams = " + period), "its period"},
      {"infinite requested histories", line("requested histories = ", "requested histories = inf"),
       "the requested history count"},
      {"more requested histories than a header holds",
       line("requested histories = ", "requested histories = 0x1p+200"),
       "the requested history count"},
      {"a band beyond the rings", line("band = ", "band = 1 201 1 1"), "the target band"},
      {"a band beyond the slices", line("band = ", "band = 1 5 1 41"), "the target band"},
      {"a band backwards", line("band = ", "band = 5 1 1 1"), "the target band"},
      {"a band from ring 0", line("band = ", "band = 0 5 1 1"), "the target band"},
      {"a grid of no rings", line("grid = ", "grid = 0 0.1 40 0.5 folded"), "the tally grid"},
      {"a grid of another layout", line("grid = ", "grid = 200 0.1 40 0.5 halved"),
       "\"both-halves\""},
      {"a grid other than the words'", line("grid = ", "grid = 100 0.2 40 0.5 folded"),
       "expected 56045 words for 100 rings of 0.2 cm"},
      {"a phantom of no length", line("phantom length = ", "phantom length = 0"),
       "the phantom's length"},
      {"another stop", line("stop = ", "stop = tired"), "\"target reached\""},
      {"no result hash", line("dose fnv1a64 = ", std::nullopt), "\"dose fnv1a64 = ...\""},
      {"a short result hash", line("dose fnv1a64 = ", "dose fnv1a64 = 12ab"), "16 hexadecimal"},
      {"no hash of Mus.dat", line("Mus.dat fnv1a64 = ", std::nullopt), "Mus.dat fnv1a64 = ..."},
      {"a reference of 0", line("reference = ", "reference = computed 0x0p+0"), "the reference"},
      {"broken run conditions", line("joken = 060.0", "joken = many"),
       "a.sums:17: in its joken.dat (line 3): expected a number for the focus"},
  };
  for (const auto& c : cases) {
    WriteFile(dir_ / "a.sums", c.text);
    ExpectRefused({"a.sums", "b.sums"}, {"kelvane-merge: a.sums:", c.message}, c.name);
  }
  WriteFile(dir_ / "a.sums", original);

  // The result beside the sums: another run's, or none.
  WriteFile(dir_ / "a.dose", ReadFile(dir_ / "b.dose"));
  ExpectRefused({"a.sums", "b.sums"}, {"a.dose: expected the result file written with a.sums"},
                "another run's result");
  fs::remove(dir_ / "a.dose");
  ExpectRefused({"a.sums", "b.sums"}, {"a.dose: cannot open"}, "no result");
  WriteFile(dir_ / "a.dose", dose);
  EXPECT_EQ(Merge({"-o", "m.dose", "b.sums", "a.sums"}).exitStatus, 0);
}

// Runs whose streams share numbers are refused whatever their seeds say: the same file twice,
// the single stream beside seed 0's chunks, and a run that claims another seed, its stream
// seed 0's. Seeds 0 and 16, which places counted in 64 bits would make one, merge.
TEST_F(MergeTool, RefusesRunsThatShareRandomNumbers) {
  RunSeed(0, joken_, "zero");
  RunSeed(0, joken_, "single", {"--single-stream"});
  RunSeed(16, joken_, "sixteen");
  EXPECT_FALSE(ReadFile(dir_ / "zero.dose") == ReadFile(dir_ / "sixteen.dose"));
  std::vector<std::string> claimed = SumsLines(ReadFile(dir_ / "zero.sums"));
  claimed = WithKeyLine(claimed, "seeds = ", "seeds = 5");
  const RunSums zero = ReadRunSums(dir_ / "zero.sums", "zero.sums");
  claimed = WithKeyLine(
      claimed, "streams = ",
      "streams = " + StreamRangeText(StreamRange{5, zero.streams[0].first, zero.streams[0].count}));
  WriteFile(dir_ / "claimed.sums", Resealed(claimed));
  fs::copy_file(dir_ / "zero.dose", dir_ / "claimed.dose");

  for (const auto& [runs, name] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"zero.sums", "zero.sums"}, "the same file twice"},
           {{"zero.sums", "single.sums"}, "the single stream"},
           {{"sixteen.sums", "claimed.sums", "zero.sums"}, "a run that claims seed 5"},
       }) {
    ExpectRefused(runs, {"drew on the same random numbers"}, name);
  }
  const testing::ProgramRun run = Merge({"-o", "m.dose", "zero.sums", "sixteen.sums"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
}

// Runs of unequal history counts weigh by their histories: the merge is the result of their
// words added up, byte for byte.
TEST_F(MergeTool, WeighsEveryRunByItsHistories) {
  RunSeed(1, joken_, "few");
  RunSeed(2, WithCrLfLine(joken_, 7, "2.000E+05"), "many");
  const testing::ProgramRun run = Merge({"-o", "m.dose", "few.sums", "many.sums"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;

  const RunSums few = ReadRunSums(dir_ / "few.sums", "few.sums");
  const RunSums many = ReadRunSums(dir_ / "many.sums", "many.sums");
  const std::vector<std::uint64_t> a = few.sums.Words();
  const std::vector<std::uint64_t> b = many.sums.Words();
  std::vector<std::uint64_t> words(ExactTally::WordCount(DoseGrid()));
  for (std::size_t v = 0; v < ExactTally::ValueCount(DoseGrid()); ++v) {
    const auto value = [](const std::vector<std::uint64_t>& w, std::size_t i) {
      return (static_cast<unsigned __int128>(w[2 * i + 1]) << 64) | w[2 * i];
    };
    const unsigned __int128 sum = value(a, v) + value(b, v);
    words[2 * v] = static_cast<std::uint64_t>(sum);
    words[2 * v + 1] = static_cast<std::uint64_t>(sum >> 64);
  }
  words.back() = a.back() + b.back();
  RunSums expected = few;
  expected.version = ProgramVersion();
  expected.seeds = {1, 2};
  expected.streams = {few.streams[0], many.streams[0]};
  expected.requestedHistories = 2.2e5;
  expected.sums = ExactTally::FromWords(words);
  EXPECT_GT(many.sums.Histories(), 9 * few.sums.Histories());
  ScratchDirectory out;
  RunConditions conditions = RunSumsConditions(expected, "expected");
  conditions.historyCount = 2.2e5f;
  WriteRunResult(expected, expected.sums.Tally(expected.band), expected.sums.AirKermaReference(),
                 conditions, out / "m.dose");
  EXPECT_TRUE(ReadFile(dir_ / "m.dose") == ReadFile(out / "m.dose"));
  EXPECT_TRUE(ReadFile(dir_ / "m.unc") == ReadFile(out / "m.unc"));
  EXPECT_TRUE(ReadFile(dir_ / "m.sums") == ReadFile(out / "m.sums"));
}

// The merged files never replace an input: -o naming a run's result or sums file, however the
// path is spelt, is refused and every input is left as it was.
TEST_F(MergeTool, RefusesToWriteOverItsOwnInputs) {
  RunSeed(1, joken_, "a");
  RunSeed(2, joken_, "b");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("b.sums", dir_ / "link.sums");
  std::map<std::string, std::string> before;
  for (const char* file : {"a.dose", "a.sums", "b.dose", "b.sums"})
    before[file] = ReadFile(dir_ / file);
  for (const auto& [output, runs] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"a.dose", {"a.sums", "b.sums"}},
           {"b.dose", {"a.sums", "b.dose"}},
           {"sub/../a.dose", {"a.sums", "b.sums"}},
           {(dir_ / "b.dose").string(), {"a.sums", "b.sums"}},
           {"link.dose", {"a.sums", "b.sums"}},
       }) {
    std::vector<std::string> arguments = {"-o", output};
    arguments.insert(arguments.end(), runs.begin(), runs.end());
    const testing::ProgramRun run = Merge(arguments);
    EXPECT_EQ(run.exitStatus, 1) << output;
    EXPECT_NE(run.errors.find("would replace its own input"), std::string::npos)
        << output << ": " << run.errors;
    for (const auto& [file, bytes] : before) EXPECT_TRUE(ReadFile(dir_ / file) == bytes) << file;
  }
}

// ---------------------------------------------------------------------------------------------
// The computed air-kerma reference against the counted one.

// The counted reference of `histories` histories drawn through the source alone (no transport),
// with its 1 sigma, and the computed one; `bias` scales the computed one, to plant a fault.
struct ReferencePair {
  double counted = 0, sigma = 0, computed = 0;
};

ReferencePair References(RunConditions conditions, const PhysicsTables& tables, double bias) {
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  std::vector<std::int64_t> byBin(kEnergyBins + 2, 0);
  double k = 0, kk = 0;
  std::int64_t n = 0;
  ForEachHistory(
      conditions, geometry, [](std::int32_t) {},
      [&](std::int32_t bin) {
        double share = 0;
        SampleSourcePhoton(bin, stream, geometry, conditions, tables, share);
        k += share;
        kk += share * share;
        ++n;
        ++byBin[static_cast<std::size_t>(bin)];
      });
  ReferencePair pair;
  pair.counted = k;
  pair.sigma = std::sqrt(RatioRelativeVariance(k, kk, kk, k, kk, n, false)) * k;
  pair.computed = bias * ComputedAirKermaReference(byBin, geometry, tables);
  return pair;
}

TEST(ComputedReference, AgreesWithTheCountedOneOnEverySampleSpectrumAndMonoenergeticBeams) {
  ScratchDirectory dir;
  CopyPhysicsData(dir.path());
  const PhysicsTables tables = LoadPhysicsTables(dir.path());
  const std::string sample = ReadFile(testing::DataFile("samples/joken.dat"));
  const RunConditions mono = ParseRunConditions(WithCrLfLine(sample, 7, "2.000E+06"));
  std::vector<std::pair<std::string, RunConditions>> cases;
  // The sample: 60 keV, a 34 x 1 cm beam; then 30 and 120 keV through the same beam.
  cases.emplace_back("60 keV", mono);
  for (const int bin : {60, 240}) {
    RunConditions other = mono;
    other.spectrum.fill(0.0f);
    other.spectrum[static_cast<std::size_t>(bin)] = 1.0f;
    cases.emplace_back(std::to_string(bin / 2) + " keV", other);
  }
  // The five sample spectra, with a bowtie, through a 40 x 10 cm beam.
  for (const char* spectrum : {"s80_body", "s100_body", "s120_body", "s120_head", "s140_body"}) {
    const fs::path csv = testing::DataFile(std::string("spectra/") + spectrum + ".csv");
    if (!fs::exists(csv)) continue;
    const testing::ProgramRun joken =
        testing::RunProgram(testing::BuiltProgram("tools/joken/kelvane-joken"),
                            {"--spectrum", csv.string(), "--result", "r", "--focus", "60",
                             "--width-rotation", "40", "--width-axial", "10", "--diameter", "30",
                             "--histories", "2e6", "-o", (dir / "joken.dat").string()},
                            dir.path());
    ASSERT_EQ(joken.exitStatus, 0) << joken.output;
    cases.emplace_back(spectrum, LoadRunConditions(dir / "joken.dat"));
  }
  ASSERT_EQ(cases.size(), 8u);
  for (const auto& [name, conditions] : cases) {
    const ReferencePair pair = References(conditions, tables, 1.0);
    EXPECT_LT(std::fabs(pair.computed - pair.counted), 3.0 * pair.sigma)
        << name << ": counted " << pair.counted << " +- " << pair.sigma << ", computed "
        << pair.computed;
  }
  // A coefficient 5 % off is told apart on the spectrum with the most reference histories.
  const ReferencePair biased = References(cases.back().second, tables, 1.05);
  EXPECT_GT(std::fabs(biased.computed - biased.counted), 3.0 * biased.sigma);
}

// The computed reference takes the reference's noise out of every cell: the uncertainty of the
// central band drops, and the dose stays within its noise.
TEST(ComputedReference, TakesTheReferenceNoiseOutOfTheDose) {
  EngineCase small("2.000E+05");
  const EngineResult counted = small.Run(Seeded(0));
  EngineOptions exact = Seeded(0);
  exact.exactReference = true;
  const EngineResult computed = small.Run(exact);
  EXPECT_EQ(computed.uncertainty->info.method, "history by history; air-kerma reference computed");
  EXPECT_EQ(computed.uncertainty->info.referenceSigmaPercent, 0.0);
  EXPECT_NE(computed.console.find("(air-kerma reference computed)"), std::string::npos);
  // Cells of the central slice, where the reference's share weighs most: the computed run's
  // sigma is smaller cell by cell, by about the reference's share.
  int smaller = 0;
  int cells = 0;
  for (int ring = 1; ring <= 150; ++ring) {
    const double a = counted.uncertainty->sigmaPercent.At(0, 1, ring);
    const double b = computed.uncertainty->sigmaPercent.At(0, 1, ring);
    if (a <= 0 || b <= 0) continue;
    ++cells;
    smaller += b < a ? 1 : 0;
  }
  EXPECT_GT(cells, 100);
  EXPECT_GT(smaller, cells * 9 / 10);
  const double ratio = computed.dose->grid.At(0, 1, 75) / counted.dose->grid.At(0, 1, 75);
  const double reference = counted.uncertainty->info.referenceSigmaPercent / 100;
  EXPECT_NEAR(ratio, 1.0, 3.0 * reference);
}

// ---------------------------------------------------------------------------------------------
// A run that stops at a target uncertainty.

TEST(TargetUncertainty, StopsWhenTheTargetIsReachedOrTheHistoriesRunOut) {
  EngineCase small("6.400E+05");
  const struct {
    double target;
    const char* stop;
    bool allHistories;
  } cases[] = {
      {50.0, "target reached", false},
      {0.001, "history count reached", true},
  };
  const EngineResult full = small.Run(Seeded(0));
  for (const auto& c : cases) {
    EngineOptions options = Seeded(0);
    options.targetPercent = c.target;
    const EngineResult run = small.Run(options);
    EXPECT_EQ(run.uncertainty->info.stop, c.stop) << c.target;
    EXPECT_NE(run.uncertainty->info.target.find("rings 1-5 of slice 1"), std::string::npos);
    EXPECT_EQ(run.uncertainty->info.histories == full.uncertainty->info.histories, c.allHistories)
        << c.target;
    EXPECT_NE(run.console.find(" of the histories: "), std::string::npos);
  }
  // Stopped after the first pass: a sixteenth of the histories, every bin in proportion.
  EngineOptions options = Seeded(0);
  options.targetPercent = 50.0;
  const EngineResult early = small.Run(options);
  EXPECT_NEAR(static_cast<double>(early.uncertainty->info.histories),
              static_cast<double>(full.uncertainty->info.histories) / kTargetPasses, 2.0);
  EXPECT_NE(early.console.find("Target reached after"), std::string::npos);
  // Its header gives the histories it ran, not the count it was allowed.
  EXPECT_NEAR(early.dose->header.historyCount,
              static_cast<double>(early.uncertainty->info.histories), 1e3);
  EXPECT_EQ(full.dose->header.historyCount, 6.4e5);
}

// ---------------------------------------------------------------------------------------------
// The side file beside a result: found, matched, or told apart.

TEST(UncertaintyBeside, TellsASideFileThatDoesNotBelongToItsResult) {
  const EngineResult& run = SeedRuns(2)[0];
  const EngineResult& other = SeedRuns(2)[1];
  ScratchDirectory dir;
  const fs::path dose = dir / "r.dose";
  WriteFile(dose, run.doseBytes);
  EXPECT_EQ(LoadUncertaintyBeside(dose, run.doseBytes).state, UncertaintyBeside::State::kAbsent);

  const std::string header = run.uncertaintyBytes.substr(0, run.uncertainty->headerLines.size());
  const struct {
    const char* name;
    std::string unc;
    const char* message;  // empty: it matches
  } cases[] = {
      {"its own", run.uncertaintyBytes, ""},
      {"another seed's", other.uncertaintyBytes, "another run of the same conditions"},
      {"other conditions", testing::Resealed(WithCrLfLine(run.uncertaintyBytes, 2, " 50.0")),
       "the focus distance (line 2)"},
      {"another history count",
       testing::Resealed(WithCrLfLine(run.uncertaintyBytes, 6, "0.30E+06")),
       "the history count (line 6)"},
      {"cut short", run.uncertaintyBytes.substr(0, 5000), "r.unc"},
      {"without its key lines", run.uncertaintyBytes.substr(0, header.size() + 8000 * 39),
       "histories = ..."},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "r.unc", c.unc);
    const UncertaintyBeside beside = LoadUncertaintyBeside(dose, run.doseBytes);
    if (*c.message == '\0') {
      EXPECT_EQ(beside.state, UncertaintyBeside::State::kMatches) << c.name << beside.message;
      continue;
    }
    EXPECT_EQ(beside.state, UncertaintyBeside::State::kMismatch) << c.name;
    EXPECT_EQ(beside.contents, nullptr);
    EXPECT_NE(beside.message.find(c.message), std::string::npos)
        << c.name << ": " << beside.message;
  }
}

// The side files are the same bytes on any number of threads, like the result.
TEST(UncertaintyFile, SameBytesOnAnyNumberOfThreads) {
  EngineCase small("1.500E+05");
  EngineOptions one = Seeded(3);
  one.threads = 1;
  const EngineResult a = small.Run(one);
  EngineOptions three = Seeded(3);
  three.threads = 3;
  const EngineResult b = small.Run(three);
  EXPECT_TRUE(a.doseBytes == b.doseBytes);
  EXPECT_TRUE(a.uncertaintyBytes == b.uncertaintyBytes);
  EXPECT_TRUE(ReadFile(small.path() / "sample60.sums") == FormatRunSums(b.sums, b.sums.doseHash));
}

}  // namespace
}  // namespace kelvane
