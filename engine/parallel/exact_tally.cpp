#include "engine/parallel/exact_tally.h"

#include <algorithm>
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

void RequireGrid(const DoseGrid& sums, const DoseGrid& added) {
  if (!(sums == added)) {
    throw RunError("sums on " + added.Describe() + " cannot be added to sums on " +
                   sums.Describe());
  }
}

[[noreturn, gnu::cold, gnu::noinline]] void RefuseTerm(double value) {
  throw RunError(
      "a chunk's dose sum is " + std::to_string(value) +
      " keV, which is negative, not a number or beyond 2^39 keV (are the coefficients of a data "
      "file far out of range?); no result file was written");
}

// A term's value x 2^64 truncated toward zero, taken from the double's own fields: a normal
// double is (2^52 + mantissa) x 2^(exponent - 1075), so the fixed-point number is that
// significand shifted by exponent - 1075 + 64. Exact for every value from 2^-11 keV up (the shift
// is then not negative), and the same bits wherever it is computed. A term within the range
// (below 2^39 keV, kBeyondRange) has an exponent of at most 1023 + 38, so a shift of at most 50
// to the left: the significand's 53 bits move into the high word by a shift of the low word's
// bits of 64 - shift places, found as (significand >> 1) >> (63 - shift) so that a shift of 0 is
// no shift of 64. Nearly every term of a chunk is at least 2^-11 keV; one below it (a subnormal
// included) takes the branch out of the way and keeps its bits from 2^-64 keV up, 0 for a shift
// of 53 places or more to the right.
[[gnu::always_inline]] inline unsigned __int128 FixedFromBits(std::uint64_t bits) {
  const auto exponent = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  const int shift = exponent - 1075 + kFractionBits;
  if (shift >= 0) [[likely]] {
    const std::uint64_t significand = mantissa | std::uint64_t{1} << 52;
    const std::uint64_t low = significand << shift;
    const std::uint64_t high = (significand >> 1) >> (63 - shift);
    return (static_cast<unsigned __int128>(high) << 64) | low;
  }
  const std::uint64_t significand = mantissa | (exponent != 0 ? std::uint64_t{1} << 52 : 0);
  return shift > -64 ? significand >> -shift : 0;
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
  // Both halves are exact in a long double of 64 mantissa bits, and so are their scalings by
  // 2^64 and 2^-64 (far within its exponent range); the double is then rounded once.
  constexpr long double kTwoTo64 = 18446744073709551616.0L;
  const auto high = static_cast<std::uint64_t>(fixed >> 64);
  const auto low = static_cast<std::uint64_t>(fixed);
  const long double value =
      static_cast<long double>(high) * kTwoTo64 + static_cast<long double>(low);
  return static_cast<double>(value / kTwoTo64);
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
  chamber_.Add(chamber);
}

ExactChamberSums ExactTally::Chamber() const {
  return chamber_;
}

ExactTally::ExactTally(const DoseGrid& grid)
    : grid_(grid), values_(kCellValues * grid.Cells(), 0) {}

void ExactTally::Add(const DoseTally& tally, double airKermaReference) {
  RequireGrid(grid_, tally.grid);
  const std::size_t cells = grid_.Cells();
  // A chunk leaves most cells of a large grid at 0, which add nothing (AddFixed tells them by
  // their bits; a sum that is not a number or negative is still refused).
  const HistorySums* sums = tally.history.get();
  for (std::size_t i = 0; i < tally.energyKeV.size(); ++i) AddFixed(values_[i], tally.energyKeV[i]);
  if (sums != nullptr) {
    for (std::size_t cell = 0; cell < cells; ++cell) {
      for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
        AddFixed(values_[(kSquare + which) * cells + cell], sums->cells[cell].squares[which]);
      }
    }
  }
  AddFixed(reference_, airKermaReference);
  if (sums != nullptr) {
    AddFixed(reference2_, sums->reference2);
    AddFixed(band_, sums->band);
    AddFixed(band2_, sums->band2);
    AddFixed(bandReference_, sums->bandReference);
    histories_ += static_cast<std::uint64_t>(sums->histories);
  }
}

// The tally's own cells (DoseTally::energyKeV) hold 0 from the clearing: every deposit went to the
// history sums' cells. So they are neither read nor written here, which spares a chunk's end two
// lines of 8 bytes a cell beside the history sums and the exact sums.
[[gnu::always_inline]] inline void ExactTally::AddSettledCell(HistorySums& sums,
                                                              std::uint32_t cell) {
  const std::size_t cells = grid_.Cells();
  HistorySums::Cell& kept = sums.cells[cell];
  unsigned __int128* into = &values_[cell];
  FoldPending(kept);
  for (std::size_t component = 0; component < 2; ++component) {
    AddFixed(into[(kEnergy + component) * cells], kept.energy[component]);
  }
  for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
    AddFixed(into[(kSquare + which) * cells], kept.squares[which]);
  }
  kept = HistorySums::Cell{};
  sums.pendingOf[cell] = 0;
  sums.flags[cell] &= HistorySums::kInTargetBand;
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
  // Every deposit since the tally was cleared went to its history sums. On the result file's
  // grid the cells hit are found by their history numbers (every cell once the numbers have
  // restarted), in the order of the grid; on another, the cells they list. A chunk that hit a
  // good share of the grid's cells has them visited in the order of the grid too, found by their
  // flags: the tally's cells and every block of the sums are then read one after another, as the
  // processor's prefetch foresees, instead of in the order the chunk first hit them. A few cells
  // of a large grid are visited from the list, asking ahead for the tally's line of the cell a
  // few places on.
  if (sums->scansForHits) {
    const bool every = sums->restartedSinceClear;
    for (std::size_t cell = 0; cell < cells; ++cell) {
      if (every || sums->pendingOf[cell] != 0)
        AddSettledCell(*sums, static_cast<std::uint32_t>(cell));
    }
    sums->restartedSinceClear = false;
  } else if (sums->hitCount * 16 >= cells) {
    for (std::size_t cell = 0; cell < cells; ++cell) {
      if (sums->flags[cell] & HistorySums::kListed)
        AddSettledCell(*sums, static_cast<std::uint32_t>(cell));
    }
  } else {
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < sums->hitCount; ++i) {
      if (i + kAhead < sums->hitCount) __builtin_prefetch(&sums->cells[sums->hit[i + kAhead]], 1);
      AddSettledCell(*sums, sums->hit[i]);
    }
  }
  sums->hitCount = 0;
  AddFixed(reference_, airKermaReference);
  AddFixed(reference2_, sums->reference2);
  AddFixed(band_, sums->band);
  AddFixed(band2_, sums->band2);
  AddFixed(bandReference_, sums->bandReference);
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
  ForEachValue([](unsigned __int128& sum, const unsigned __int128& added) { sum += added; }, *this,
               other);
  histories_ += other.histories_;
}

DoseTally ExactTally::Tally(const TallyBand& band) const {
  DoseTally tally(grid_);
  const std::size_t cells = grid_.Cells();
  EnableHistorySums(tally, band);
  HistorySums& sums = *tally.history;
  for (std::size_t i = 0; i < tally.energyKeV.size(); ++i) tally.energyKeV[i] = Real(values_[i]);
  for (std::size_t cell = 0; cell < cells; ++cell) {
    for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
      sums.cells[cell].squares[which] = Real(values_[(kSquare + which) * cells + cell]);
    }
  }
  sums.reference2 = Real(reference2_);
  sums.band = Real(band_);
  sums.band2 = Real(band2_);
  sums.bandReference = Real(bandReference_);
  sums.histories = static_cast<std::int64_t>(histories_);
  return tally;
}

double ExactTally::AirKermaReference() const {
  return Real(reference_);
}

std::vector<std::uint64_t> ExactTally::Words() const {
  const std::size_t kWords = WordCount(grid_);
  std::vector<std::uint64_t> words;
  words.reserve(kWords);
  ForEachValue(
      [&](const unsigned __int128& value) {
        words.push_back(static_cast<std::uint64_t>(value));
        words.push_back(static_cast<std::uint64_t>(value >> 64));
      },
      *this);
  words.push_back(histories_);
  return words;
}

ExactTally ExactTally::FromWords(const std::vector<std::uint64_t>& words, const DoseGrid& grid) {
  const std::size_t kWords = WordCount(grid);
  if (words.size() != kWords) {
    throw RunError("an exact sum of " + std::to_string(words.size()) + " words, expected " +
                   std::to_string(kWords) + " for " + grid.Describe());
  }
  ExactTally sum(grid);
  std::size_t next = 0;
  ForEachValue(
      [&](unsigned __int128& value) {
        value = (static_cast<unsigned __int128>(words[next + 1]) << 64) | words[next];
        next += 2;
      },
      sum);
  sum.histories_ = words[next];
  return sum;
}

}  // namespace kelvane
