#include "engine/parallel/exact_tally.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "formats/text/errors.h"

namespace kelvane {
namespace {

constexpr int kFractionBits = 64;
// The largest term: 2^39 keV in one cell of one chunk (about 8 x 10^6 keV a history, which only
// absurd bowtie weights reach), so that the sum of kMaxChunks terms stays below 2^63 keV, and
// within 128 bits. The squares of a chunk are far below it: 2^16 histories of (150 keV)^2.
constexpr double kLargestTerm = 549755813888.0;  // 2^39

std::size_t SquaresAt(const DoseGrid& grid) {
  return 2 * grid.Cells();
}
std::size_t ScalarsAt(const DoseGrid& grid) {
  return (2 + HistorySums::kSquares) * grid.Cells();
}

void RequireGrid(const DoseGrid& sums, const DoseGrid& added) {
  if (!(sums == added)) {
    throw RunError("sums on " + added.Describe() + " cannot be added to sums on " +
                   sums.Describe());
  }
}

unsigned __int128 Fixed(double value) {
  if (!(value >= 0.0) || !(value < kLargestTerm)) {
    throw RunError(
        "a chunk's dose sum is " + std::to_string(value) +
        " keV, which is negative, not a number or beyond 2^39 keV (are the coefficients of a data "
        "file far out of range?); no result file was written");
  }
  // Truncated toward zero after scaling by 2^64: exact for every value from 2^-11 keV up, and
  // the same bits wherever it is computed. The whole keV and the fraction are converted apart,
  // each exactly (the fraction value - whole is exact, and so is its scaling by 2^64), by the
  // processor's own 64-bit conversions rather than a 128-bit one in software.
  const auto whole = static_cast<std::uint64_t>(value);
  const auto fraction =
      static_cast<std::uint64_t>((value - static_cast<double>(whole)) * 18446744073709551616.0);
  return (static_cast<unsigned __int128>(whole) << kFractionBits) | fraction;
}

double Real(unsigned __int128 fixed) {
  // Both halves are exact in a long double of 64 mantissa bits; the double is then rounded once.
  const auto high = static_cast<std::uint64_t>(fixed >> 64);
  const auto low = static_cast<std::uint64_t>(fixed);
  const long double value =
      std::ldexp(static_cast<long double>(high), 64) + static_cast<long double>(low);
  return static_cast<double>(std::ldexp(value, -kFractionBits));
}

}  // namespace

ExactTally::ExactTally(const DoseGrid& grid) : grid_(grid), values_(ValueCount(grid), 0) {}

void ExactTally::Add(const DoseTally& tally, double airKermaReference) {
  RequireGrid(grid_, tally.grid);
  const std::size_t cells = grid_.Cells();
  const std::size_t squaresAt = SquaresAt(grid_);
  const std::size_t scalarsAt = ScalarsAt(grid_);
  // A chunk leaves most cells of a large grid at 0, which add nothing: only the others are
  // converted (a sum that is not a number or negative is still refused).
  for (std::size_t i = 0; i < tally.energyKeV.size(); ++i) {
    if (tally.energyKeV[i] != 0.0) values_[i] += Fixed(tally.energyKeV[i]);
  }
  values_[scalarsAt] += Fixed(airKermaReference);
  if (const HistorySums* sums = tally.history.get()) {
    for (std::size_t cell = 0; cell < cells; ++cell) {
      for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
        const double square = sums->cells[cell].squares[which];
        if (square != 0.0) values_[squaresAt + which * cells + cell] += Fixed(square);
      }
    }
    values_[scalarsAt + 1] += Fixed(sums->reference2);
    values_[scalarsAt + 2] += Fixed(sums->band);
    values_[scalarsAt + 3] += Fixed(sums->band2);
    values_[scalarsAt + 4] += Fixed(sums->bandReference);
    histories_ += static_cast<std::uint64_t>(sums->histories);
  }
}

void ExactTally::AddSettledAndClear(DoseTally& tally, double airKermaReference) {
  HistorySums* sums = tally.history.get();
  if (sums == nullptr) {
    Add(tally, airKermaReference);
    ClearTally(tally);
    return;
  }
  RequireGrid(grid_, tally.grid);
  const std::size_t cells = grid_.Cells();
  const std::size_t squaresAt = SquaresAt(grid_);
  const std::size_t scalarsAt = ScalarsAt(grid_);
  // Every deposit since the tally was cleared went to its history sums, in cells they list.
  for (std::size_t i = 0; i < sums->hitCount; ++i) {
    const std::uint32_t cell = sums->hit[i];
    HistorySums::Cell& kept = sums->cells[cell];
    FoldPending(kept);
    for (std::size_t component = 0; component < 2; ++component) {
      double& energy = tally.energyKeV[component * cells + cell];
      const double settled = energy + kept.energy[component];
      if (settled != 0.0) values_[component * cells + cell] += Fixed(settled);
      energy = 0.0;
    }
    for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
      const double square = kept.squares[which];
      if (square != 0.0) values_[squaresAt + which * cells + cell] += Fixed(square);
    }
    kept = HistorySums::Cell{};
    sums->pendingOf[cell] = 0;
    sums->flags[cell] &= HistorySums::kInTargetBand;
  }
  sums->hitCount = 0;
  values_[scalarsAt] += Fixed(airKermaReference);
  values_[scalarsAt + 1] += Fixed(sums->reference2);
  values_[scalarsAt + 2] += Fixed(sums->band);
  values_[scalarsAt + 3] += Fixed(sums->band2);
  values_[scalarsAt + 4] += Fixed(sums->bandReference);
  histories_ += static_cast<std::uint64_t>(sums->histories);
  // The rest of ClearTally: the sums beside the cells and the history numbering.
  tally.dosePerAirKerma.clear();
  sums->reference2 = 0.0;
  sums->band = 0.0;
  sums->band2 = 0.0;
  sums->bandReference = 0.0;
  sums->histories = 0;
  sums->touchedCount = 0;
  sums->current = 1;
  sums->currentReference = 0.0;
  sums->bandPending = 0.0;
}

void ExactTally::Add(const ExactTally& other) {
  RequireGrid(grid_, other.grid_);
  for (std::size_t i = 0; i < values_.size(); ++i) values_[i] += other.values_[i];
  histories_ += other.histories_;
}

DoseTally ExactTally::Tally(const TallyBand& band) const {
  DoseTally tally(grid_);
  const std::size_t cells = grid_.Cells();
  const std::size_t squaresAt = SquaresAt(grid_);
  const std::size_t scalarsAt = ScalarsAt(grid_);
  for (std::size_t i = 0; i < tally.energyKeV.size(); ++i) tally.energyKeV[i] = Real(values_[i]);
  EnableHistorySums(tally, band);
  HistorySums& sums = *tally.history;
  for (std::size_t cell = 0; cell < cells; ++cell) {
    for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
      sums.cells[cell].squares[which] = Real(values_[squaresAt + which * cells + cell]);
    }
  }
  sums.reference2 = Real(values_[scalarsAt + 1]);
  sums.band = Real(values_[scalarsAt + 2]);
  sums.band2 = Real(values_[scalarsAt + 3]);
  sums.bandReference = Real(values_[scalarsAt + 4]);
  sums.histories = static_cast<std::int64_t>(histories_);
  return tally;
}

double ExactTally::AirKermaReference() const {
  return Real(values_[ScalarsAt(grid_)]);
}

std::vector<std::uint64_t> ExactTally::Words() const {
  const std::size_t kWords = WordCount(grid_);
  std::vector<std::uint64_t> words(kWords);
  for (std::size_t i = 0; i < values_.size(); ++i) {
    words[2 * i] = static_cast<std::uint64_t>(values_[i]);
    words[2 * i + 1] = static_cast<std::uint64_t>(values_[i] >> 64);
  }
  words[kWords - 1] = histories_;
  return words;
}

ExactTally ExactTally::FromWords(const std::vector<std::uint64_t>& words, const DoseGrid& grid) {
  const std::size_t kWords = WordCount(grid);
  if (words.size() != kWords) {
    throw RunError("an exact sum of " + std::to_string(words.size()) + " words, expected " +
                   std::to_string(kWords) + " for " + grid.Describe());
  }
  ExactTally sum(grid);
  for (std::size_t i = 0; i < sum.values_.size(); ++i) {
    sum.values_[i] = (static_cast<unsigned __int128>(words[2 * i + 1]) << 64) | words[2 * i];
  }
  sum.histories_ = words[kWords - 1];
  return sum;
}

}  // namespace kelvane
