// Dose tally: 2 components x the cells of a tally grid (DoseGrid) of energy sums, its
// normalisation to ring volume and air kerma, and the result file.
//
// The sums are kept in double precision. A single-precision sum stops growing once it is about
// 2^24 times the size of what is added to it, so a long run would lose its later deposits (at
// 10^8 to 10^9 histories, whole percent of the dose). Each sum is rounded to single precision
// once, when the tally is normalised, and the normalisation itself is done in single precision.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/constants.h"
#include "formats/grid/dose_grid.h"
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
// not such a band within `grid`.
std::optional<TallyBand> ParseTallyBand(std::string_view text, const DoseGrid& grid = DoseGrid());

// Whether `band` lies within `grid`.
bool BandWithin(const TallyBand& band, const DoseGrid& grid);

// What the uncertainty of every cell is found from, summed history by history: each history's
// deposits in a cell are added up first, so that a history that deposits several times in one
// cell counts once, with its whole deposit, in the squares. With p and s a history's primary and
// scattered deposit in a cell and k its share of the air-kerma reference, the sums of p^2, s^2,
// (p + s)^2, p k and s k over the histories.
//
// A cell's squares take its running deposit when a later history first deposits there (or when
// the tally is settled): the cell remembers which history its running deposit is of, so that the
// end of a history has nothing to do for its cells. Only a history with a share k of the
// reference (a few in a hundred) lists its cells, for p k and s k at its end.
struct HistorySums {
  enum Sum : std::size_t {
    kPrimary2,
    kScattered2,
    kTotal2,
    kPrimaryReference,
    kScatteredReference
  };
  static constexpr std::size_t kSquares = 5;

  // One cache line a cell, all that a deposit touches: the run's primary and scattered energy
  // in the cell (kept here instead of in DoseTally::cells while the history sums are kept, until
  // SettleTally), the running deposit of the last history that deposited here (a sum of a few
  // deposits, in single precision), and the squares.
  struct alignas(64) Cell {
    double energy[2];
    float pending[2];
    double squares[kSquares];
  };
  std::vector<Cell> cells;  // by DoseGrid::Index(slice, ring)
  // By cell: the history whose deposit `pending` is, by its number modulo 2^16, which a 16 KiB
  // table holds beside the cells. The numbers restart once they have all been used: EndHistory
  // then folds every cell (see FoldEveryCell).
  std::vector<std::uint16_t> pendingOf;
  std::uint16_t current = 1;      // the running history's number, 1 to 65535
  double currentReference = 0.0;  // its k, from BeginHistory
  double bandPending = 0.0;       // its deposit in the band so far

  double reference2 = 0.0;  // sum of k^2
  // By cell: kInTargetBand inside the band EnableHistorySums gave, kListed once the cell is in
  // `hit`.
  static constexpr std::uint8_t kInTargetBand = 1;
  static constexpr std::uint8_t kListed = 2;
  std::vector<std::uint8_t> flags;
  double band = 0.0;  // sums of b, b^2, b k, with b the history's total deposit in the band
  double band2 = 0.0;
  double bandReference = 0.0;
  std::int64_t histories = 0;  // histories ended

  // The cells the running history has deposited in, listed only when its k is not 0.
  std::vector<std::uint32_t> touched;
  std::size_t touchedCount = 0;
  // The cells deposited in since the sums were cleared, each once: what the end of a chunk and
  // the restart of the history numbers have to visit, however large the grid. On the result
  // file's grid (scansForHits) they look through its 8000 cells instead, in order, and a deposit
  // there need not list its cell (ResultFileGrid); one that does is harmless. A cell deposited in
  // since the clearing has a history number (pendingOf) until the numbers restart, after which
  // (restartedSinceClear) every cell is visited.
  std::vector<std::uint32_t> hit;
  std::size_t hitCount = 0;
  bool scansForHits = false;
  bool restartedSinceClear = false;

  // Read after SettleTally.
  double Square(Sum which, std::size_t cell) const { return cells[cell].squares[which]; }
};

// Folds a cell's running deposit into its squares and clears it.
inline void FoldPending(HistorySums::Cell& cell) {
  const double p = cell.pending[0];
  const double s = cell.pending[1];
  const double t = p + s;
  cell.squares[HistorySums::kPrimary2] += p * p;
  cell.squares[HistorySums::kScattered2] += s * s;
  cell.squares[HistorySums::kTotal2] += t * t;
  cell.pending[0] = 0.0f;
  cell.pending[1] = 0.0f;
}

// The sums of a run on its grid. Until NormaliseTally, energyKeV holds the energy deposited in
// every cell (keV); NormaliseTally turns it into dosePerAirKerma (the dose relative to the air
// kerma at the rotation centre) and leaves energyKeV empty.
struct DoseTally {
  DoseGrid grid;
  // By component 1..2, then DoseGrid::Index(slice, ring).
  std::vector<double> energyKeV;
  std::vector<double> dosePerAirKerma;
  // Set up by EnableHistorySums: then every deposit is also added to the running history's
  // own sums, which EndHistory folds into `history`.
  std::unique_ptr<HistorySums> history;
  // Whether `grid` is the result file's, set with it: the deposits of a run on that grid then
  // find their cells with its constant layout (ResultFileGrid).
  bool onResultFileGrid = true;

  // A tally on the result file's grid, or on `grid`.
  DoseTally() : DoseTally(DoseGrid()) {}
  explicit DoseTally(const DoseGrid& tallyGrid)
      : grid(tallyGrid),
        energyKeV(2 * tallyGrid.Cells(), 0.0),
        onResultFileGrid(tallyGrid.FitsResultFile()) {}
  DoseTally(const DoseTally& other);
  DoseTally& operator=(const DoseTally& other);
  DoseTally(DoseTally&&) = default;
  DoseTally& operator=(DoseTally&&) = default;

  // component 1..2, slice 1..grid.SliceCount(), ring 1..grid.Rings()
  std::size_t Cell(int component, int slice, int ring) const {
    return static_cast<std::size_t>(component - 1) * grid.Cells() + grid.Index(slice, ring);
  }
  double& EnergyKeV(int component, int slice, int ring) {
    return energyKeV[Cell(component, slice, ring)];
  }
  double EnergyKeV(int component, int slice, int ring) const {
    return energyKeV[Cell(component, slice, ring)];
  }
  double DosePerAirKerma(int component, int slice, int ring) const {
    return dosePerAirKerma[Cell(component, slice, ring)];
  }
  double& DosePerAirKerma(int component, int slice, int ring) {
    return dosePerAirKerma[Cell(component, slice, ring)];
  }
};

// Makes `tally` keep history-by-history sums as well, with `band` as the block whose total
// deposit is followed as one (the target of a run that stops at an uncertainty).
void EnableHistorySums(DoseTally& tally, const TallyBand& band = {});

// Sets every sum of `tally` to 0, its history-by-history sums included.
void ClearTally(DoseTally& tally);

// Completes the history-by-history sums (every cell's running deposit folded into its squares)
// and moves the energy that a tally with them holds beside them into tally.cells, where the
// normalisation and the result file read it: the same numbers, each summed from 0 in the order
// of the deposits. Before a tally with history sums is read, it is settled.
void SettleTally(DoseTally& tally);

// Starts a history whose share of the air-kerma reference is `reference`, and ends it. Both do
// nothing for a tally without history-by-history sums.
inline void BeginHistory(DoseTally& tally, double reference) {
  if (HistorySums* sums = tally.history.get()) sums->currentReference = reference;
}
void EndHistory(DoseTally& tally);

// The position of z along the slices of `grid`, in slice widths from its first edge: |z| x the
// inverse width when folded, (z + half the slices' length) x the inverse width otherwise.
inline double SlicePosition(const DoseGrid& grid, double z) {
  return grid.Folded() ? std::fabs(z) * grid.InverseSliceWidth()
                       : (z + 0.5 * grid.Length()) * grid.InverseSliceWidth();
}

// How a deposit finds its cell. AnyGrid reads the tally's own grid at every deposit; the result
// file's grid (ResultFileGrid) has its counts and inverse widths as constants, which spares the
// deposit those loads and the multiplication by the ring count. On the result file's grid both
// do the same arithmetic on the same numbers (its inverse widths are 2 and 10 exactly), so they
// place every deposit in the same cell. A run picks one for all its histories
// (DoseTally::onResultFileGrid).
struct AnyGrid {
  // Whether a deposit lists the cells it is the first since the clearing to reach
  // (HistorySums::hit): on a large grid, what the end of a chunk visits.
  static constexpr bool kListsHits = true;
  const DoseGrid& grid;
  double SlicePosition(double z) const { return kelvane::SlicePosition(grid, z); }
  // Whether a slice position lies on the grid (false for one that is not a number).
  bool WithinSlices(double position) const {
    return position >= 0.0 && position < grid.SliceCount();
  }
  int SliceCount() const { return grid.SliceCount(); }
  int Rings() const { return grid.Rings(); }
  double InverseRingWidth() const { return grid.InverseRingWidth(); }
  std::size_t Index(int slice, int ring) const { return grid.Index(slice, ring); }
  std::size_t Cells() const { return grid.Cells(); }
  // The same in single precision, for a prefetch only.
  float SlicePositionF(float z) const { return static_cast<float>(SlicePosition(z)); }
  float InverseRingWidthF() const { return static_cast<float>(grid.InverseRingWidth()); }
};

// The result file's grid is small: the end of a chunk looks through all its cells
// (HistorySums::scansForHits), and no deposit lists them.
struct ResultFileGrid {
  static constexpr bool kListsHits = false;
  static constexpr int kSlices = kTallySlices;
  static constexpr int kRings = kTallyRings;
  static constexpr double kInverseSliceWidth = 2.0;  // 1 / 0.5 cm
  static constexpr double kInverseRingWidth = 10.0;  // 1 / 0.1 cm
  static double SlicePosition(double z) { return std::fabs(z) * kInverseSliceWidth; }
  // A position by |z| is never below 0.
  static bool WithinSlices(double position) { return position < kSlices; }
  static int SliceCount() { return kSlices; }
  static int Rings() { return kRings; }
  static double InverseRingWidth() { return kInverseRingWidth; }
  static std::size_t Index(int slice, int ring) {
    return static_cast<std::size_t>((slice - 1) * kRings + (ring - 1));
  }
  static std::size_t Cells() { return std::size_t{kSlices} * kRings; }
  static float SlicePositionF(float z) {
    return std::fabs(z) * static_cast<float>(kInverseSliceWidth);
  }
  static float InverseRingWidthF() { return static_cast<float>(kInverseRingWidth); }
};

// Adds `amount` to cell (slice, ring) of the tally's grid (both within it), the cell found
// through `layout`, which describes the tally's grid.
template <class Layout>
inline void ScoreCellOn(DoseTally& tally, const Layout& layout, std::int32_t component, int slice,
                        int ring, float amount) {
  if (HistorySums* sums = tally.history.get()) {
    const std::size_t index = layout.Index(slice, ring);
    HistorySums::Cell& cell = sums->cells[index];
    cell.energy[component - 1] += static_cast<double>(amount);
    std::uint16_t& of = sums->pendingOf[index];
    std::uint8_t& flags = sums->flags[index];
    if (of != sums->current) {
      // The first deposit of this history here: the deposit of the one before is complete. A
      // cell with no history's deposit running may be one not hit since the sums were cleared.
      if constexpr (Layout::kListsHits) {
        if (of == 0 && (flags & HistorySums::kListed) == 0) [[unlikely]] {
          flags |= HistorySums::kListed;
          sums->hit[sums->hitCount++] = static_cast<std::uint32_t>(index);
        }
      }
      FoldPending(cell);
      of = sums->current;
      if (sums->currentReference != 0.0) {
        sums->touched[sums->touchedCount++] = static_cast<std::uint32_t>(index);
      }
    }
    cell.pending[component - 1] += amount;
    if (flags & HistorySums::kInTargetBand) sums->bandPending += static_cast<double>(amount);
    return;
  }
  tally.energyKeV[static_cast<std::size_t>(component - 1) * layout.Cells() +
                  layout.Index(slice, ring)] += static_cast<double>(amount);
}

// The same on the tally's own grid, whichever it is.
inline void ScoreCell(DoseTally& tally, std::int32_t component, int slice, int ring, float amount) {
  ScoreCellOn(tally, AnyGrid{tally.grid}, component, slice, ring, amount);
}

// Adds `amount` to the cell of (component, z, sqrt(x^2 + y^2)) on the tally's grid, found
// through `layout`; drops a deposit outside the grid.
template <class Layout>
inline void ScoreDepositOn(DoseTally& tally, const Layout& layout, std::int32_t component, float x,
                           float y, float z, float amount) {
  // Indices are formed in double precision so that no single-precision rounding of the products
  // or of the radius can move a deposit across a cell boundary (the same as DoseGrid::Locate).
  // Compare before truncating: a position beyond the last slice or ring (or not a number) lies
  // outside the grid and must never reach the integer conversion.
  const double slicePosition = layout.SlicePosition(static_cast<double>(z));
  if (!layout.WithinSlices(slicePosition)) return;
  const double xd = x;
  const double yd = y;
  const double ringPosition = std::sqrt(xd * xd + yd * yd) * layout.InverseRingWidth();
  if (!(ringPosition < layout.Rings())) return;
  ScoreCellOn(tally, layout, component, static_cast<int>(slicePosition) + 1,
              static_cast<int>(ringPosition) + 1, amount);
}

// The same on the tally's own grid, whichever it is.
inline void ScoreDeposit(DoseTally& tally, std::int32_t component, float x, float y, float z,
                         float amount) {
  ScoreDepositOn(tally, AnyGrid{tally.grid}, component, x, y, z, amount);
}

// Refuses, with a RunError that says what went wrong, a run whose `historiesRun` histories left
// an air-kerma reference of 0 (it cannot be normalised) or no deposit in any cell (every dose
// would be 0): neither is a result.
void RequireResult(const DoseTally& tally, double airKermaReference, std::int64_t historiesRun);

// Rounds every cell's energy and airKermaReference to single precision, then divides every cell
// by its ring volume (DoseGrid::RingVolume) and by 2 x airKermaReference, each quotient rounded to
// single precision: the tally's dosePerAirKerma, its energyKeV then empty. Throws RunError when
// the reference is 0 (no history passed the reference region) or when 2 x airKermaReference is
// not a finite single-precision number.
void NormaliseTally(DoseTally& tally, double airKermaReference);

// The 8006 lines of the result file, CR LF ends, 312070 bytes, from a normalised tally (each
// cell read as single precision). Throws RunError when a cell is not a finite number, or when the
// tally's grid is not the result file's (DoseGrid::FitsResultFile).
std::string FormatResultFile(const DoseTally& tally, const RunConditions& conditions);

}  // namespace kelvane
