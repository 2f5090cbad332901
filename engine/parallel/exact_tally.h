// Sums of the dose tally and the air-kerma reference that do not depend on the order of their
// terms: every term is a chunk's own double-precision sum, turned once into a fixed-point number
// of 2^-64 keV, and fixed-point numbers add exactly. So the run's sums are the same however its
// chunks were spread over threads and processes, and in whatever order they finished. The
// history-by-history sums of the uncertainty (squares in keV^2, products with the reference) are
// held the same way, and so is the count of histories.
//
// 128 bits of 2^-64 keV hold sums up to 2^63 keV: 2^24 chunks of terms below 2^39 keV each (a term
// is one cell of one chunk of 2^16 histories). A term keeps every digit from 2^-11 keV up, and
// below that its digits down to 2^-64 keV (5 x 10^-20), far below what a single-precision dose
// can show.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/tally/chamber_tally.h"
#include "engine/tally/dose_tally.h"

namespace kelvane {

// The pencil chambers' sums of chunks (ChamberTally), exact in the same way, with the count of
// the histories that scored them.
class ExactChamberSums {
 public:
  static constexpr std::size_t kValues = ChamberTally::kValues + 1;

  // Throws RunError as ExactTally::Add does.
  void Add(const ChamberTally& chunk);
  void Add(const ExactChamberSums& other);
  // The sums in double precision, each rounded once, with the history count.
  ChamberTally Sums() const;
  std::int64_t Histories() const { return static_cast<std::int64_t>(values_[kValues - 1]); }

 private:
  friend class ExactTally;
  std::array<unsigned __int128, kValues> values_{};
};

class ExactTally {
 public:
  // Sums of 0 on `grid`, the result file's by default.
  explicit ExactTally(const DoseGrid& grid = DoseGrid());

  const DoseGrid& Grid() const { return grid_; }

  // Adds a chunk's tally (with its history-by-history sums when it keeps them; such a tally is
  // settled first, SettleTally) and air-kerma sum. Throws RunError for a sum that is negative, not
  // finite or beyond the range above, or a tally on another grid.
  void Add(const DoseTally& tally, double airKermaReference);
  // Adds another exact sum (of other chunks); throws RunError for one on another grid.
  void Add(const ExactTally& other);
  // Adds a chunk's tally and air-kerma sum as SettleTally and then Add(tally, airKermaReference)
  // would, and leaves the tally as ClearTally would, visiting only the cells the chunk hit, so
  // that a large grid costs a chunk no more than its cells hit. The tally was cleared before the
  // chunk; with history-by-history sums, all its deposits are in them (its own cells, which
  // SettleTally would add to, are 0 and are not read).
  void AddSettledAndClear(DoseTally& tally, double airKermaReference);

  // The sums in double precision, each rounded once; the tally keeps history-by-history sums
  // (with `band` as their target band).
  DoseTally Tally(const TallyBand& band = {}) const;
  double AirKermaReference() const;
  std::int64_t Histories() const { return static_cast<std::int64_t>(histories_); }

  // The 128-bit numbers as pairs of 64-bit halves (low, high): the cells, the squares, the
  // reference and the other sums, then the history count, for sending to another process or
  // keeping in a file; FromWords takes them back for `grid` (and throws RunError for a count
  // other than WordCount(grid)). 112045 words for the result file's grid.
  static std::size_t ValueCount(const DoseGrid& grid) {
    return kCellValues * grid.Cells() + kScalars + ExactChamberSums::kValues;
  }
  static std::size_t WordCount(const DoseGrid& grid) { return 2 * ValueCount(grid) + 1; }
  std::vector<std::uint64_t> Words() const;
  static ExactTally FromWords(const std::vector<std::uint64_t>& words,
                              const DoseGrid& grid = DoseGrid());

  // The pencil chambers' block: their sums, zero (with no histories) for a run without them.
  void AddChamber(const ExactChamberSums& chamber);
  ExactChamberSums Chamber() const;

 private:
  // The sums beside the cells: reference to bandReference below.
  static constexpr std::size_t kScalars = 5;

  // The values a cell has: its two components' energy (kEnergy + component), then its squares
  // (kSquare + which).
  static constexpr std::size_t kEnergy = 0;
  static constexpr std::size_t kSquare = 2;
  static constexpr std::size_t kCellValues = kSquare + HistorySums::kSquares;

  // Calls visit(value, ...) for every 128-bit sum of `sums` (ExactTally objects on one grid, const
  // or not: the same sum of each), in the order of Words(): the cells, the five sums beside them,
  // the chambers' block. Words, FromWords and Add(ExactTally) all go through it, so that a sum
  // added to the members is written, read and added in one place.
  template <typename Visit, typename... Sums>
  static void ForEachValue(Visit visit, Sums&... sums) {
    const std::size_t values = std::min({sums.values_.size()...});
    for (std::size_t i = 0; i < values; ++i) visit(sums.values_[i]...);
    visit(sums.reference_...);
    visit(sums.reference2_...);
    visit(sums.band_...);
    visit(sums.band2_...);
    visit(sums.bandReference_...);
    for (std::size_t i = 0; i < ExactChamberSums::kValues; ++i) visit(sums.chamber_.values_[i]...);
  }

  // Adds cell `cell` of a chunk's history sums, settled as SettleTally would, and clears it as
  // ClearTally would.
  void AddSettledCell(HistorySums& sums, std::uint32_t cell);

  DoseGrid grid_;
  // The cells' sums, value after value: kCellValues blocks of the grid's cells (value v of cell
  // i at v x cells + i), the energy of the 2 components (DoseTally::energyKeV's order) and then
  // the history-by-history squares. A chunk's cells add into each block in the grid's order, so
  // that a block a chunk leaves at 0 where it did not reach (the primary energy outside the beam,
  // the products with the reference nearly everywhere) is not read at all there.
  std::vector<unsigned __int128> values_;
  // The air-kerma reference and its history-by-history square; the target band's dose, its
  // square and its product with the reference.
  unsigned __int128 reference_ = 0;
  unsigned __int128 reference2_ = 0;
  unsigned __int128 band_ = 0;
  unsigned __int128 band2_ = 0;
  unsigned __int128 bandReference_ = 0;
  ExactChamberSums chamber_;
  // The histories with history-by-history sums; the last word, in 64 bits.
  std::uint64_t histories_ = 0;
};

}  // namespace kelvane
