#include "engine/parallel/exact_tally.h"

#include <cmath>
#include <string>

#include "formats/text/errors.h"

namespace kelvane {
namespace {

constexpr int kFractionBits = 64;
// The largest term: 2^39 keV in one cell of one chunk (about 8 x 10^6 keV a history, which only
// absurd bowtie weights reach), so that the sum of kMaxChunks terms stays below 2^63 keV, and
// within 128 bits.
constexpr double kLargestTerm = 549755813888.0;  // 2^39

unsigned __int128 Fixed(double value) {
  if (!(value >= 0.0) || !(value < kLargestTerm)) {
    throw RunError(
        "a chunk's dose sum is " + std::to_string(value) +
        " keV, which is negative, not a number or beyond 2^39 keV (are the coefficients of a data "
        "file far out of range?); no result file was written");
  }
  // Truncated toward zero after scaling by 2^64: exact for every value from 2^-11 keV up, and
  // the same bits wherever it is computed.
  return static_cast<unsigned __int128>(std::ldexp(value, kFractionBits));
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

void ExactTally::Add(const DoseTally& tally, double airKermaReference) {
  for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i] += Fixed(tally.cells[i]);
  reference_ += Fixed(airKermaReference);
}

void ExactTally::Add(const ExactTally& other) {
  for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i] += other.cells_[i];
  reference_ += other.reference_;
}

DoseTally ExactTally::Tally() const {
  DoseTally tally;
  for (std::size_t i = 0; i < cells_.size(); ++i) tally.cells[i] = Real(cells_[i]);
  return tally;
}

double ExactTally::AirKermaReference() const {
  return Real(reference_);
}

std::array<std::uint64_t, ExactTally::kWords> ExactTally::Words() const {
  std::array<std::uint64_t, kWords> words{};
  for (std::size_t i = 0; i <= cells_.size(); ++i) {
    const unsigned __int128 value = i < cells_.size() ? cells_[i] : reference_;
    words[2 * i] = static_cast<std::uint64_t>(value);
    words[2 * i + 1] = static_cast<std::uint64_t>(value >> 64);
  }
  return words;
}

ExactTally ExactTally::FromWords(const std::array<std::uint64_t, kWords>& words) {
  ExactTally sum;
  for (std::size_t i = 0; i <= sum.cells_.size(); ++i) {
    const unsigned __int128 value =
        (static_cast<unsigned __int128>(words[2 * i + 1]) << 64) | words[2 * i];
    (i < sum.cells_.size() ? sum.cells_[i] : sum.reference_) = value;
  }
  return sum;
}

}  // namespace kelvane
