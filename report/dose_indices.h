// The dosimetric indices of a result: dose profiles along the axis for radial bands, CTDI-type
// integrals of them, the approach to equilibrium h(L), and the central-slice dose of a
// stationary-table scan, each with its 1 sigma uncertainty when the run's side file gives one.
//
// Every dose is a ratio to the free-in-air air kerma at the rotation centre, the quantity the
// result file is normalised to, on the dose's tally grid (DoseGrid). Folded slices hold both sides
// of the central plane (slice s of thickness t holds t (s - 1) <= |z| < t s), so an integral over
// |z| <= L/2 is twice the sum over slices of the dose times the slice's length within L/2; slices
// along both halves count once, each with its length within -L/2 <= z <= L/2.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "formats/constants.h"
#include "formats/grid/dose_map.h"
#include "formats/result/result_file.h"

namespace kelvane::report {

// The dose of a run and, when its side file was read, the relative 1 sigma of every cell.
struct DoseData {
  ResultHeader header;
  DoseMap dose;                         // (component 0 total, 1 primary, 2 scattered)
  std::optional<DoseMap> sigmaPercent;  // same grid and indexing, per cent of the cell's dose
  double referenceSigmaPercent = 0;     // the air-kerma reference's own share, in every cell
  // The phantom's length as the result's records give it (NAME.h5, NAME.unc), cm: the 40 cm
  // result file's grid holds shorter phantoms too, whose cells beyond the ends stay empty.
  double phantomLengthCm = 40.0;

  double PhantomRadius() const { return header.phantomDiameter / 2; }  // cm
  const DoseGrid& Grid() const { return dose.Grid(); }
};

// A value and its absolute 1 sigma (absent without a side file).
struct Estimate {
  double value = 0;
  std::optional<double> sigma;

  std::optional<double> SigmaPercent() const;  // relative, in per cent of the value
};

// A ring band about the axis, radii in cm.
struct RadialBand {
  double from = 0;
  double to = 0;
};

// The length of the result file's axial cover on both sides together, its 40 cm phantom's, in mm.
inline constexpr double kPhantomLengthMm = 400;
// The length that `grid`'s slices cover (both sides of the central plane), in mm: the longest L
// an integral can take.
inline double TallyLengthMm(const DoseGrid& grid) {
  return grid.FitsResultFile() ? kPhantomLengthMm : 10 * grid.Length();
}

// The weight of each ring of a grid (index 1..rings, 0 unused).
using RingWeightTable = std::vector<double>;
// The pencil chamber of CTDI100 integrates over 100 mm.
inline constexpr double kChamberLengthMm = 100;

// A linear combination of the cells of one dose component: sum of weight(s, r) x dose(s, r).
class CellWeights {
 public:
  explicit CellWeights(const DoseGrid& grid = DoseGrid())
      : grid_(grid),
        weights_(static_cast<std::size_t>(grid.SliceCount() + 1) *
                     static_cast<std::size_t>(grid.Rings() + 1),
                 0.0) {}
  const DoseGrid& Grid() const { return grid_; }
  double& At(int slice, int ring) { return weights_[Index(slice, ring)]; }
  double At(int slice, int ring) const { return weights_[Index(slice, ring)]; }
  // this + factor x other, both on the same grid
  void Add(const CellWeights& other, double factor);

 private:
  std::size_t Index(int slice, int ring) const {
    return static_cast<std::size_t>(slice) * static_cast<std::size_t>(grid_.Rings() + 1) +
           static_cast<std::size_t>(ring);
  }
  DoseGrid grid_;
  std::vector<double> weights_;
};

// The weight of each ring of `grid` (index 1..rings, 0 unused) in the area-weighted mean over
// `band`: the
// band's area within the ring and within the phantom of radius `phantomRadius` cm, divided by
// the band's whole area there. A ring that the phantom's surface crosses holds the energy of its
// inner part spread over the whole ring's volume, so its weight is raised by the ring's area over
// the area of its part inside the phantom. Throws std::invalid_argument for a band that holds no
// phantom area within the grid.
RingWeightTable RingWeights(RadialBand band, double phantomRadius,
                            const DoseGrid& grid = DoseGrid());

// The length, in cm, of slice `slice` of `grid` that lies within |z| <= halfLength cm.
double SliceLengthWithin(int slice, double halfLength, const DoseGrid& grid = DoseGrid());

// The mean over a band of the dose of one slice, as cell weights on `grid`.
CellWeights BandMeanWeights(const RingWeightTable& ringWeights, int slice,
                            const DoseGrid& grid = DoseGrid());
// The integral over |z| <= lengthMm / 2 of the band's mean, in cm, divided by `divisor` cm.
CellWeights BandIntegralWeights(const RingWeightTable& ringWeights, double lengthMm, double divisor,
                                const DoseGrid& grid = DoseGrid());
// The slices of the central plane's dose, with their weights: slice 1 of a folded grid, the one
// or two slices about z = 0 of a grid along both halves.
std::vector<std::pair<int, double>> CentralSlices(const DoseGrid& grid);

// The combination's value of `component` and its 1 sigma. The part of each cell's relative
// variance beyond the reference's is taken as independent between cells; the reference's share
// is common to all of them:
//   (sigma/I)^2 = sum_c (w_c D_c)^2 (s_c^2 - s_ref^2)+ / I^2 + s_ref^2.
Estimate Evaluate(const CellWeights& weights, const DoseData& data, int component);
// The ratio of two combinations and its 1 sigma; the reference's share divides out, and a cell
// in both moves them together: (sigma/h)^2 = sum_c (n_c/N - d_c/D)^2 D_c^2 (s_c^2 - s_ref^2)+.
Estimate EvaluateRatio(const CellWeights& numerator, const CellWeights& denominator,
                       const DoseData& data, int component);

// The regions the indices are quoted for: the centre band, the peripheral band, the weighted
// combination 1/3 centre + 2/3 periphery, and the area-weighted mean of the whole cross-section.
enum Region { kCentre = 0, kPeriphery = 1, kWeighted = 2, kMean = 3 };
inline constexpr int kRegions = 4;

struct ReportSettings {
  RadialBand centre{0.0, 0.5};  // cm
  double peripheryDepth = 1.0;  // cm under the surface, the centre of the peripheral band
  double peripheryWidth = 1.0;  // cm
  // The lengths L, in mm, whose integrals and h(L) are quoted (0 < L <= the tally's length, 400
  // on the result file's grid).
  std::vector<double> lengthsMm = {50, 100, 150, 200, 250, 300, 350, 400};
  // The lengths the user asked for: a report refuses one beyond the phantom, where it leaves out
  // the other lengths that a short phantom does not hold.
  std::vector<double> askedLengthsMm;
};

// The bands of a phantom of radius `phantomRadius` (cm): centre, periphery, and the whole
// cross-section (the weighted region has none). Throws std::invalid_argument for a band that
// lies outside the phantom.
std::array<RadialBand, 3> RegionBands(const ReportSettings& settings, double phantomRadius);

// The integrals of one length L.
struct LengthIndices {
  double lengthMm = 0;
  std::array<Estimate, kRegions> ctdi;         // (1/T) integral over |z| <= L/2
  std::array<Estimate, kRegions> equilibrium;  // h(L): that integral over the whole tally's
};

struct DoseIndices {
  std::array<Estimate, kRegions> ctdi100;       // (1/T) integral over |z| <= 50 mm
  std::array<Estimate, kRegions> ctdiPhantom;   // (1/T) integral over the tally's whole length
  std::array<Estimate, kRegions> centralSlice;  // dose of the central slice(s), one rotation
  std::vector<LengthIndices> lengths;           // in the order of the settings
};

// A profile along the axis: the band mean of each slice for each component.
struct AxialProfile {
  // [component][slice - 1]
  std::array<std::vector<Estimate>, 3> bySlice;
};

// The weights of a region from those of its bands, `bandWeights(rings)` for a band's ring
// weights: the weighted index a third of the centre's and two thirds of the periphery's.
template <class BandWeights>
CellWeights RegionWeights(const std::array<RingWeightTable, 3>& rings, Region region,
                          const DoseGrid& grid, BandWeights&& bandWeights) {
  if (region == kWeighted) {
    CellWeights weights(grid);
    weights.Add(bandWeights(rings[kCentre]), 1.0 / 3.0);
    weights.Add(bandWeights(rings[kPeriphery]), 2.0 / 3.0);
    return weights;
  }
  return bandWeights(rings[region == kMean ? 2 : region]);
}

// The cell weights of a region's integral over L (mm), divided by the beam width T (cm).
CellWeights RegionIntegralWeights(const std::array<RingWeightTable, 3>& rings, Region region,
                                  double lengthMm, double beamWidth,
                                  const DoseGrid& grid = DoseGrid());

struct DoseAnalysis {
  std::array<RadialBand, 3> bands;             // centre, periphery, whole cross-section
  std::array<RingWeightTable, 3> ringWeights;  // of the three bands
  std::array<AxialProfile, 3> profiles;        // centre, periphery, mean
  DoseIndices indices;
  // The radial profile of the central slice: [component][ring - 1], rings within the phantom.
  std::array<std::vector<Estimate>, 3> radialCentralSlice;
};

// Computes the profiles and indices of `data`. Throws std::invalid_argument naming what is wrong
// for a beam width that is not positive, a length outside (0, the tally's length] mm, or a band
// outside the phantom.
DoseAnalysis AnalyseDose(const DoseData& data, const ReportSettings& settings);

// h(L) of a region for any length, for plots.
Estimate EquilibriumRatio(const DoseData& data, const DoseAnalysis& analysis, Region region,
                          double lengthMm);

}  // namespace kelvane::report
