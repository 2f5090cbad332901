#include "engine/parallel/exact_tally.h"

#include <bit>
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

constexpr std::size_t kSquaresAt = 2 * kTallyCells;
constexpr std::size_t kScalarsAt = kSquaresAt + HistorySums::kSquares * kTallyCells;
constexpr std::size_t kChamberAt = kScalarsAt + 5;

[[noreturn, gnu::cold, gnu::noinline]] void RefuseTerm(double value) {
  throw RunError(
      "a chunk's dose sum is " + std::to_string(value) +
      " keV, which is negative, not a number or beyond 2^39 keV (are the coefficients of a data "
      "file far out of range?); no result file was written");
}

// A term's value x 2^64 truncated toward zero, taken from the double's own fields: a normal
// double is (2^52 + mantissa) x 2^(exponent - 1075), so the fixed-point number is that
// significand shifted by exponent - 1075 + 64. Exact for every value from 2^-11 keV up (the shift
// is then not negative), and the same bits wherever it is computed. A subnormal is far below
// 2^-64 and gives 0, and so does every shift of 53 places or more to the right. No branch: the
// terms of a chunk are converted by the tens of thousands.
[[gnu::always_inline]] inline unsigned __int128 FixedFromBits(std::uint64_t bits) {
  const auto exponent = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t significand =
      (bits & ((std::uint64_t{1} << 52) - 1)) | (exponent != 0 ? std::uint64_t{1} << 52 : 0);
  const int shift = exponent - 1075 + kFractionBits;
  const int left = shift > 0 ? shift : 0;
  const int right = shift < 0 ? (shift > -64 ? -shift : 63) : 0;
  return static_cast<unsigned __int128>(significand >> right) << left;
}

// The bits of the first value beyond the range. A positive double's bits order as the double
// does, and every negative one (its sign bit set) and every NaN lies above these.
constexpr std::uint64_t kBeyondRange = 0x4260000000000000;  // 2^39
static_assert(std::bit_cast<double>(kBeyondRange) == kLargestTerm);

// Adds a term to `sum`: nothing for a zero (most of a chunk's squares, many of its cells), and a
// value that no chunk can give is refused. Inlined into the loops over a chunk's cells, its
// message out of their way.
[[gnu::always_inline]] inline void AddFixed(unsigned __int128& sum, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits << 1) == 0) return;  // 0 or -0
  if (bits >= kBeyondRange) RefuseTerm(value);
  sum += FixedFromBits(bits);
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

void ExactChamberSums::Add(const ChamberTally& chunk) {
  for (std::size_t i = 0; i < ChamberTally::kValues; ++i) AddFixed(values_[i], chunk.sums[i]);
  values_[kValues - 1] += static_cast<unsigned __int128>(chunk.histories);
}

void ExactChamberSums::Add(const ExactChamberSums& other) {
  for (std::size_t i = 0; i < kValues; ++i) values_[i] += other.values_[i];
}

ChamberTally ExactChamberSums::Sums() const {
  ChamberTally sums;
  for (std::size_t i = 0; i < ChamberTally::kValues; ++i) sums.sums[i] = Real(values_[i]);
  sums.histories = Histories();
  return sums;
}

void ExactTally::AddChamber(const ExactChamberSums& chamber) {
  for (std::size_t i = 0; i < ExactChamberSums::kValues; ++i) {
    values_[kChamberAt + i] += chamber.values_[i];
  }
}

ExactChamberSums ExactTally::Chamber() const {
  ExactChamberSums chamber;
  for (std::size_t i = 0; i < ExactChamberSums::kValues; ++i) {
    chamber.values_[i] = values_[kChamberAt + i];
  }
  return chamber;
}

ExactTally::ExactTally() : values_(kValues, 0) {}

void ExactTally::Add(const DoseTally& tally, double airKermaReference) {
  for (std::size_t i = 0; i < tally.cells.size(); ++i) AddFixed(values_[i], tally.cells[i]);
  AddFixed(values_[kScalarsAt], airKermaReference);
  if (const HistorySums* sums = tally.history.get()) {
    for (std::size_t cell = 0; cell < kTallyCells; ++cell) {
      for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
        AddFixed(values_[kSquaresAt + which * kTallyCells + cell],
                 sums->cells[cell].squares[which]);
      }
    }
    AddFixed(values_[kScalarsAt + 1], sums->reference2);
    AddFixed(values_[kScalarsAt + 2], sums->band);
    AddFixed(values_[kScalarsAt + 3], sums->band2);
    AddFixed(values_[kScalarsAt + 4], sums->bandReference);
    histories_ += static_cast<std::uint64_t>(sums->histories);
  }
}

void ExactTally::Add(const ExactTally& other) {
  for (std::size_t i = 0; i < values_.size(); ++i) values_[i] += other.values_[i];
  histories_ += other.histories_;
}

DoseTally ExactTally::Tally(const TallyBand& band) const {
  DoseTally tally;
  for (std::size_t i = 0; i < tally.cells.size(); ++i) tally.cells[i] = Real(values_[i]);
  EnableHistorySums(tally, band);
  HistorySums& sums = *tally.history;
  for (std::size_t cell = 0; cell < kTallyCells; ++cell) {
    for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
      sums.cells[cell].squares[which] = Real(values_[kSquaresAt + which * kTallyCells + cell]);
    }
  }
  sums.reference2 = Real(values_[kScalarsAt + 1]);
  sums.band = Real(values_[kScalarsAt + 2]);
  sums.band2 = Real(values_[kScalarsAt + 3]);
  sums.bandReference = Real(values_[kScalarsAt + 4]);
  sums.histories = static_cast<std::int64_t>(histories_);
  return tally;
}

double ExactTally::AirKermaReference() const {
  return Real(values_[kScalarsAt]);
}

std::vector<std::uint64_t> ExactTally::Words() const {
  std::vector<std::uint64_t> words(kWords);
  for (std::size_t i = 0; i < values_.size(); ++i) {
    words[2 * i] = static_cast<std::uint64_t>(values_[i]);
    words[2 * i + 1] = static_cast<std::uint64_t>(values_[i] >> 64);
  }
  words[kWords - 1] = histories_;
  return words;
}

ExactTally ExactTally::FromWords(const std::vector<std::uint64_t>& words) {
  if (words.size() != kWords) {
    throw RunError("an exact sum of " + std::to_string(words.size()) + " words, expected " +
                   std::to_string(kWords));
  }
  ExactTally sum;
  for (std::size_t i = 0; i < sum.values_.size(); ++i) {
    sum.values_[i] = (static_cast<unsigned __int128>(words[2 * i + 1]) << 64) | words[2 * i];
  }
  sum.histories_ = words[kWords - 1];
  return sum;
}

}  // namespace kelvane
