/*
 * Carries an energy tally from its set-up to the text of the result file. While history sums are
 * on, deposits gather in the HistorySums cells and energyKeV lags behind until SettleTally moves
 * them over, so settling has to come before RequireResult or NormaliseTally reads the energies.
 * Within a run, EndHistory closes one history at a time and hands over to FoldEveryCell when the
 * 16-bit history numbers run out. NormaliseTally then consumes energyKeV to make dosePerAirKerma,
 * which FormatResultFile prints; ClearTally brings the tally back to its starting state for more
 * deposits.
 */
#include "engine/tally/dose_tally.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "formats/constants.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"

namespace kelvane {

// The history sums sit behind a unique_ptr, so a copy needs its own HistorySums; the two tallies
// can then score independently. Without history sums the pointer stays null, and deposits into the
// copy go straight to energyKeV.
DoseTally::DoseTally(const DoseTally& other)
    : grid(other.grid),
      energyKeV(other.energyKeV),
      dosePerAirKerma(other.dosePerAirKerma),
      onResultFileGrid(other.onResultFileGrid) {
  if (other.history) history = std::make_unique<HistorySums>(*other.history);
}

DoseTally& DoseTally::operator=(const DoseTally& other) {
  if (this != &other) {
    grid = other.grid;
    energyKeV = other.energyKeV;
    dosePerAirKerma = other.dosePerAirKerma;
    onResultFileGrid = other.onResultFileGrid;
    history = other.history ? std::make_unique<HistorySums>(*other.history) : nullptr;
  }
  return *this;
}

bool BandWithin(const TallyBand& band, const DoseGrid& grid) {
  // Both ends are inclusive and count from 1, and a reversed range such as rings 5 to 3 is
  // refused.
  return band.ringFirst >= 1 && band.ringFirst <= band.ringLast && band.ringLast <= grid.Rings() &&
         band.sliceFirst >= 1 && band.sliceFirst <= band.sliceLast &&
         band.sliceLast <= grid.SliceCount();
}

std::optional<TallyBand> ParseTallyBand(std::string_view text, const DoseGrid& grid) {
  const auto range = [](std::string_view part, int limit, int& first, int& last) {
    // Without a dash, substr takes the whole part for a, and b repeats it, so "5" gives first =
    // last = 5. With "1-5-7" the split is at the first dash, and b = "5-7" fails below.
    const std::size_t dash = part.find('-');
    const std::string_view a = part.substr(0, dash);
    const std::string_view b = dash == std::string_view::npos ? a : part.substr(dash + 1);
    const auto whole = [](std::string_view digits, int& value) {
      const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // from_chars stops quietly at the first character it can't use, so the end pointer must also
      // be checked: "5x" would otherwise read as 5. Empty digits, as in "-5" or "5-", and numbers
      // too large for an int are refused as well.
      return !digits.empty() && parsed.ec == std::errc() &&
             parsed.ptr == digits.data() + digits.size();
    };
    return whole(a, first) && whole(b, last) && first >= 1 && first <= last && last <= limit;
  };
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  TallyBand band;
  if (!range(text.substr(0, comma), grid.Rings(), band.ringFirst, band.ringLast) ||
      !range(text.substr(comma + 1), grid.SliceCount(), band.sliceFirst, band.sliceLast)) {
    return std::nullopt;
  }
  return band;
}

// Replaces earlier history sums with zeroed ones sized to the grid. Energy already in energyKeV
// stays there, and SettleTally adds to it. The band is not checked here: cells are flagged where
// it overlaps the grid, so a band outside it follows nothing.
void EnableHistorySums(DoseTally& tally, const TallyBand& band) {
  const DoseGrid& grid = tally.grid;
  const std::size_t cells = grid.Cells();
  auto sums = std::make_unique<HistorySums>();
  sums->cells.assign(cells, HistorySums::Cell{});
  sums->flags.assign(cells, 0);
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      if (band.Contains(slice, ring))
        sums->flags[grid.Index(slice, ring)] = HistorySums::kInTargetBand;
    }
  }
  // Full grid size is enough for both lists, because a cell enters touched at most once per
  // history and hit at most once between clearings; the scoring code appends without a bounds
  // check.
  sums->touched.assign(cells, 0);
  sums->hit.assign(cells, 0);
  sums->pendingOf.assign(cells, 0);
  sums->scansForHits = grid.FitsResultFile();
  tally.history = std::move(sums);
}

namespace {

// Folds the running deposit of every cell into its squares, between histories, so that the
// history numbers can start again from 1. A cell's squares take the same deposits in the same
// order as they would at its next deposit; a cell with nothing running adds 0.
void FoldEveryCell(HistorySums& sums) {
  // On this grid deposits need not list their cells, so the hit list can't be relied on and the
  // whole table is scanned. A number of 0 means no deposit is running.
  if (sums.scansForHits) {
    for (std::size_t cell = 0; cell < sums.cells.size(); ++cell) {
      if (sums.pendingOf[cell] != 0) FoldPending(sums.cells[cell]);
      sums.pendingOf[cell] = 0;
    }
    sums.restartedSinceClear = true;
    sums.current = 1;
    return;
  }
  // Only a cell hit since the sums were cleared can have a deposit running.
  for (std::size_t i = 0; i < sums.hitCount; ++i) {
    const std::uint32_t cell = sums.hit[i];
    FoldPending(sums.cells[cell]);
    // The number must go back to 0 along with the fold. If a cell kept 7 from the old round, the
    // new history 7 would take it for its own and skip the set-up of a first deposit, leaving the
    // cell out of touched. The cell stays flagged as listed, so it is not added to hit again.
    sums.pendingOf[cell] = 0;
  }
  sums.current = 1;
}

}  // namespace

// Call it between histories: folding empties the running deposits that EndHistory still needs for
// its products with k. A second call in a row changes no sum, since the energies moved are zeroed
// and nothing is left to fold.
void SettleTally(DoseTally& tally) {
  HistorySums* sums = tally.history.get();
  if (sums == nullptr) return;
  FoldEveryCell(*sums);
  const std::size_t cells = tally.grid.Cells();
  for (std::size_t i = 0; i < tally.energyKeV.size(); ++i) {
    // The index runs through all cells of component 1, then those of component 2: with 8000 cells,
    // i = 8003 is cell 3 of energy[1].
    double& kept = sums->cells[i % cells].energy[i / cells];
    tally.energyKeV[i] += kept;
    kept = 0.0;
  }
}

void ClearTally(DoseTally& tally) {
  // Assigning the size anew matters after NormaliseTally, which leaves this vector empty.
  tally.energyKeV.assign(2 * tally.grid.Cells(), 0.0);
  tally.dosePerAirKerma.clear();
  if (HistorySums* sums = tally.history.get()) {
    std::fill(sums->cells.begin(), sums->cells.end(), HistorySums::Cell{});
    sums->reference2 = 0.0;
    sums->band = 0.0;
    sums->band2 = 0.0;
    sums->bandReference = 0.0;
    sums->histories = 0;
    sums->touchedCount = 0;
    std::fill(sums->pendingOf.begin(), sums->pendingOf.end(), 0);
    // Keeps the band membership, which belongs to the set-up, and drops the listed mark so that
    // cells can enter the emptied hit list again.
    for (std::uint8_t& flags : sums->flags) flags &= HistorySums::kInTargetBand;
    sums->hitCount = 0;
    sums->restartedSinceClear = false;
    sums->current = 1;
    sums->currentReference = 0.0;
    sums->bandPending = 0.0;
  }
}

void EndHistory(DoseTally& tally) {
  HistorySums* sums = tally.history.get();
  if (sums == nullptr) return;
  const double k = sums->currentReference;
  // With k = 0 the products would be 0 and the scoring code lists no cells, so there is nothing to
  // visit.
  if (k != 0.0) {
    for (std::size_t i = 0; i < sums->touchedCount; ++i) {
      HistorySums::Cell& cell = sums->cells[sums->touched[i]];
      // pending still holds this history's whole deposit, because it is folded only later. Primary
      // deposits of 2 and 3 with k = 0.5 add 2.5 here, and the later fold adds 25 to the primary
      // squares, not 4 + 9.
      cell.squares[HistorySums::kPrimaryReference] += static_cast<double>(cell.pending[0]) * k;
      cell.squares[HistorySums::kScatteredReference] += static_cast<double>(cell.pending[1]) * k;
    }
    sums->touchedCount = 0;
  }
  const double b = sums->bandPending;
  sums->reference2 += k * k;
  sums->band += b;
  sums->band2 += b * b;
  sums->bandReference += b * k;
  sums->bandPending = 0.0;
  sums->currentReference = 0.0;
  ++sums->histories;
  // The number starts at 1, so the 65535th history since a restart wraps it to 0, the value
  // reserved for cells with nothing running.
  if (++sums->current == 0) [[unlikely]]
    FoldEveryCell(*sums);
}

void RequireResult(const DoseTally& tally, double airKermaReference, std::int64_t historiesRun) {
  const std::string ran =
      std::to_string(historiesRun) + (historiesRun == 1 ? " history" : " histories");
  // Tested after rounding to single precision, as NormaliseTally will use it, so a positive sum
  // too small for a float is refused too. The negated comparison also catches a value that is not
  // a number.
  if (!(static_cast<float>(airKermaReference) > 0.0f)) {
    throw RunError(
        "joken.dat, AirMUtr.dat: the air-kerma reference is 0 after " + ran +
        ": none crossed the 1 cm x 1 cm region at the rotation centre with a non-zero bowtie "
        "weight "
        "and air energy-transfer coefficient, so the dose cannot be normalised; no result file was "
        "written");
  }
  bool deposited = false;
  for (const double cell : tally.energyKeV) deposited = deposited || cell != 0.0;
  if (!deposited) {
    throw RunError("joken.dat: the " + ran +
                   " deposited no energy in the phantom's scored cells, so every dose "
                   "would be 0; no result file was written");
  }
}

void NormaliseTally(DoseTally& tally, double airKermaSum) {
  const auto airKermaReference = static_cast<float>(airKermaSum);
  if (airKermaReference == 0.0f) {
    throw RunError(
        "the air-kerma reference is 0: no history crossed the reference region at the rotation "
        "centre (no energy bin ran any history?), so the dose cannot be normalised; no result "
        "file was written");
  }
  // A reference beyond single-precision range (an air energy-transfer table far out of range
  // can make it so) would turn every dose into 0: a result that looks plausible and is not.
  const float reference = airKermaReference * 2.0f;
  // Doubling can overflow by itself: 2e38 fits in a float, 4e38 does not. A reference that is not
  // a number passes the zero test above and is stopped here, before the tally has been changed.
  if (!std::isfinite(reference)) {
    throw RunError("the air-kerma reference (" + CGeneral(static_cast<double>(airKermaReference)) +
                   ") is beyond single-precision range, so the dose cannot be normalised: are the "
                   "coefficients of AirMUtr.dat far too large? no result file was written");
  }
  const DoseGrid& grid = tally.grid;
  std::vector<double> dose = std::move(tally.energyKeV);
  tally.energyKeV.clear();
  for (int ring = 1; ring <= grid.Rings(); ++ring) {
    const float volume = grid.RingVolume(ring);
    for (int component = 1; component <= 2; ++component) {
      for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
        double& cell = dose[tally.Cell(component, slice, ring)];
        // The energy is rounded to float before dividing, and the quotient is a float again;
        // merging this with the division below would change the last digits.
        cell = static_cast<float>(cell) / volume;
      }
    }
  }
  // Energy 8 in a ring of volume 2 with an air-kerma sum of 4 gives 8 / 2 = 4, then 4 / (2 x 4) =
  // 0.5.
  for (double& cell : dose) cell = static_cast<float>(cell) / reference;
  tally.dosePerAirKerma = std::move(dose);
}

std::string FormatResultFile(const DoseTally& tally, const RunConditions& conditions) {
  if (!tally.grid.FitsResultFile()) {
    throw RunError("a result file holds " + DoseGrid().Describe() + ", not the run's " +
                   tally.grid.Describe() + "; no result file was written");
  }
  // dosePerAirKerma is empty until NormaliseTally fills it and again after ClearTally, so its size
  // tells whether there is a dose to print.
  if (tally.dosePerAirKerma.size() != 2 * tally.grid.Cells()) {
    throw RunError("the tally was not normalised; no result file was written");
  }
  constexpr std::size_t kHeaderBytes = 30 + 4 * 5 + 8 + 6 * 2;
  constexpr std::size_t kBodyLineBytes = 4 + 3 * 11 + 2;
  std::string text;
  text.reserve(kHeaderBytes + tally.grid.Cells() * kBodyLineBytes);

  auto line = [&text](const std::string& content) {
    text += content;
    text += "\r\n";
  };
  line(FortranA(conditions.spectrumFile, 30));
  line(FortranF(conditions.focusToCentre, 5, 1));
  line(FortranF(conditions.beamWidthRotation, 5, 1));
  line(FortranF(conditions.beamWidthAxial, 5, 1));
  line(FortranF(conditions.phantomDiameter, 5, 1));
  line(FortranE(conditions.historyCount, 8, 2));

  for (int slice = 1; slice <= tally.grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= tally.grid.Rings(); ++ring) {
      const auto primary = static_cast<float>(tally.DosePerAirKerma(1, slice, ring));
      const auto scattered = static_cast<float>(tally.DosePerAirKerma(2, slice, ring));
      const float total = primary + scattered;
      // The total needs its own test, since two finite floats can add up to infinity.
      if (!std::isfinite(primary) || !std::isfinite(scattered) || !std::isfinite(total)) {
        throw RunError("the dose of slice " + std::to_string(slice) + ", ring " +
                       std::to_string(ring) + " is not a finite number (primary " +
                       std::to_string(primary) + ", scattered " + std::to_string(scattered) +
                       "); no result file was written");
      }
      text += FortranI(ring, 4);
      text += FortranE(primary, 11, 4);
      text += FortranE(scattered, 11, 4);
      text += FortranE(total, 11, 4);
      text += "\r\n";
    }
  }
  return text;
}

}  // namespace kelvane
