// The tally grid of a run: rings of one width about the phantom's axis and slices of one
// thickness along it. The tally, the result readers and writers, the viewer, the indices and the
// reference transport all place and weigh cells through this one type.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane {

class DoseGrid {
 public:
  // Slices counted by |z| from the central plane (a beam centred on the phantom: both halves
  // scored together), or along z from the phantom's end at -L/2 to its end at +L/2.
  enum class Slices { kFoldedByAbsoluteZ, kBothHalves };

  // The grid of the result file NAME.dose: 200 rings of 0.1 cm, 40 slices of 0.5 cm by |z|.
  DoseGrid() = default;

  // `rings` rings of `ringWidth` cm and `slices` slices of `sliceWidth` cm. Throws
  // std::invalid_argument naming the value at fault when a count is below 1, a width is not a
  // positive finite number, or the grid has more than kMaxCells cells.
  DoseGrid(int rings, double ringWidth, int slices, double sliceWidth, Slices layout);

  static constexpr std::size_t kMaxCells = std::size_t{1} << 24;

  int Rings() const { return rings_; }
  int SliceCount() const { return slices_; }
  double RingWidth() const { return ringWidth_; }    // cm
  double SliceWidth() const { return sliceWidth_; }  // cm
  Slices SliceLayout() const { return layout_; }
  bool Folded() const { return layout_ == Slices::kFoldedByAbsoluteZ; }
  double Radius() const { return rings_ * ringWidth_; }  // cm, the outer edge of the last ring
  // cm, the length along z that the slices cover (both sides of the central plane when folded).
  double Length() const { return Folded() ? 2.0 * slices_ * sliceWidth_ : slices_ * sliceWidth_; }

  std::size_t Cells() const { return static_cast<std::size_t>(rings_) * slices_; }
  // The cell of (slice 1..SliceCount(), ring 1..Rings()), slice by slice.
  std::size_t Index(int slice, int ring) const {
    return static_cast<std::size_t>(slice - 1) * static_cast<std::size_t>(rings_) +
           static_cast<std::size_t>(ring - 1);
  }

  // Edges in cm: ring edge i = 0..Rings() is i x width; slice edge j = 0..SliceCount() is
  // j x thickness when folded (|z|), -L/2 + j x thickness otherwise.
  double RingEdge(int i) const { return i * ringWidth_; }
  double SliceEdge(int j) const {
    return Folded() ? j * sliceWidth_ : -0.5 * slices_ * sliceWidth_ + j * sliceWidth_;
  }

  // The volume of a cell of ring `ring` (cm^3), in single precision as the normalisation divides
  // by it: (outer^2 - inner^2) x pi x thickness with outer = width x ring, inner = outer - width,
  // each a float, pi the engine-wide kPi.
  float RingVolume(int ring) const;

  // The cell a point falls in; false outside the grid (a radius at or beyond Radius(), a z beyond
  // the slices, or not a number). Positions are formed in double precision, z and r multiplied
  // by the inverse widths, so that no single-precision rounding moves a point across an edge.
  bool Locate(double x, double y, double z, int& slice, int& ring) const;
  double InverseRingWidth() const { return inverseRingWidth_; }    // 1/cm
  double InverseSliceWidth() const { return inverseSliceWidth_; }  // 1/cm

  // True for the grid of the result file, which NAME.dose and its side files can hold.
  bool FitsResultFile() const;

  // "200 rings of 0.1 cm x 40 slices of 0.5 cm by |z|", for messages and records.
  std::string Describe() const;

  friend bool operator==(const DoseGrid&, const DoseGrid&) = default;

 private:
  int rings_ = 200;
  int slices_ = 40;
  double ringWidth_ = 0.1;
  double sliceWidth_ = 0.5;
  Slices layout_ = Slices::kFoldedByAbsoluteZ;
  double inverseRingWidth_ = 10.0;
  double inverseSliceWidth_ = 2.0;
};

}  // namespace kelvane
