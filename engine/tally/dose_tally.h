// Dose tally: 2 components x 40 slices x 200 rings of energy sums, its normalisation to ring
// volume and air kerma, and the result file.
//
// The sums are kept in double precision. A single-precision sum stops growing once it is about
// 2^24 times the size of what is added to it, so a long run would lose its later deposits (at
// 10^8 to 10^9 histories, whole percent of the dose). Each sum is rounded to single precision
// once, when the tally is normalised, and the normalisation itself is done in single precision.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/constants.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

// A block of tally cells, counted from 1: rings ringFirst..ringLast of slices
// sliceFirst..sliceLast. The default is the centre of the phantom: the central 1 cm (rings 1 to
// 5) of the central slice.
struct TallyBand {
  int ringFirst = 1;
  int ringLast = 5;
  int sliceFirst = 1;
  int sliceLast = 1;

  bool Contains(int slice, int ring) const {
    return slice >= sliceFirst && slice <= sliceLast && ring >= ringFirst && ring <= ringLast;
  }
};

// Reads "FIRST-LAST,FIRST-LAST" (rings, then slices; "5" for "5-5"); nothing for a text that is
// not such a band within the grid.
std::optional<TallyBand> ParseTallyBand(std::string_view text);

inline constexpr std::size_t kTallyCells = static_cast<std::size_t>(kTallySlices) * kTallyRings;

// What the uncertainty of every cell is found from, summed history by history: each history's
// deposits in a cell are added up first, so that a history that deposits several times in one
// cell counts once, with its whole deposit, in the squares. With p and s a history's primary and
// scattered deposit in a cell and k its share of the air-kerma reference:
struct HistorySums {
  enum Sum : std::size_t {
    kPrimary2,
    kScattered2,
    kTotal2,
    kPrimaryReference,
    kScatteredReference
  };
  static constexpr std::size_t kSquares = 5;

  // One cache line a cell: the running history's primary and scattered deposit in it, the sums
  // over the ended histories of p^2, s^2, (p + s)^2, p k and s k, and whether the running history
  // has touched it. A deposit and the end of its history touch the same line.
  struct alignas(64) Cell {
    double pending[2];
    double squares[kSquares];
    double touched;  // 1 once the running history has deposited here
  };
  std::vector<Cell> cells;  // by (slice - 1) x 200 + (ring - 1)

  double reference2 = 0.0;  // sum of k^2
  TallyBand targetBand;
  double band = 0.0;  // sums of b, b^2, b k, with b the history's total deposit in targetBand
  double band2 = 0.0;
  double bandReference = 0.0;
  std::int64_t histories = 0;  // histories ended

  // The cells the running history has touched, in the order it first did.
  std::vector<std::uint16_t> touched;
  std::size_t touchedCount = 0;

  double Square(Sum which, std::size_t cell) const { return cells[cell].squares[which]; }
};

struct DoseTally {
  std::array<double, 2 * kTallyCells> cells{};
  // Set up by EnableHistorySums: then every deposit is also added to the running history's
  // own sums, which EndHistory folds into `history`.
  std::unique_ptr<HistorySums> history;

  DoseTally() = default;
  DoseTally(const DoseTally& other);
  DoseTally& operator=(const DoseTally& other);
  DoseTally(DoseTally&&) = default;
  DoseTally& operator=(DoseTally&&) = default;

  // component 1..2, slice 1..40, ring 1..200
  double& At(int component, int slice, int ring) {
    return cells[static_cast<std::size_t>(
        ((component - 1) * kTallySlices + (slice - 1)) * kTallyRings + (ring - 1))];
  }
  double At(int component, int slice, int ring) const {
    return cells[static_cast<std::size_t>(
        ((component - 1) * kTallySlices + (slice - 1)) * kTallyRings + (ring - 1))];
  }
};

// Makes `tally` keep history-by-history sums as well, with `band` as the block whose total
// deposit is followed as one (the target of a run that stops at an uncertainty).
void EnableHistorySums(DoseTally& tally, const TallyBand& band = {});

// Sets every sum of `tally` to 0, its history-by-history sums included.
void ClearTally(DoseTally& tally);

// Ends the running history, whose share of the air-kerma reference was `reference`: folds its
// deposits into the history-by-history sums. Does nothing for a tally without them.
void EndHistory(DoseTally& tally, double reference);

// Adds `amount` to the cell of (component, |z|, sqrt(x^2 + y^2)); drops a deposit outside the grid.
void ScoreDeposit(DoseTally& tally, std::int32_t component, float x, float y, float z,
                  float amount);

// Refuses, with a RunError that says what went wrong, a run whose `historiesRun` histories left
// an air-kerma reference of 0 (it cannot be normalised) or no deposit in any cell (every dose
// would be 0): neither is a result.
void RequireResult(const DoseTally& tally, double airKermaReference, std::int64_t historiesRun);

// Rounds every cell and airKermaReference to single precision, then divides every cell by its
// ring volume and by 2 x airKermaReference, each quotient rounded to single precision and stored
// back. Throws RunError when the reference is 0 (no history passed the reference region) or when
// 2 x airKermaReference is not a finite single-precision number.
void NormaliseTally(DoseTally& tally, double airKermaReference);

// The 8006 lines of the result file, CR LF ends, 312070 bytes, from a normalised tally (each
// cell read as single precision). Throws RunError when a cell is not a finite number.
std::string FormatResultFile(const DoseTally& tally, const RunConditions& conditions);

// Writes the result file named by conditions.resultFile into `directory`, safely: a failed
// write leaves no half-written file and an earlier result of the same name untouched.
void WriteResultFile(const DoseTally& tally, const RunConditions& conditions,
                     const std::filesystem::path& directory = ".");

}  // namespace kelvane
