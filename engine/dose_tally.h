// Dose tally: 2 components x 40 slices x 200 rings of single-precision energy sums, its
// normalisation to ring volume and air kerma, and the result file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "run_conditions.h"

namespace kelvane {

inline constexpr int kTallySlices = 40;
inline constexpr int kTallyRings = 200;

struct DoseTally {
  std::array<float, 2 * kTallySlices * kTallyRings> cells{};

  // component 1..2, slice 1..40, ring 1..200
  float& At(int component, int slice, int ring) {
    return cells[static_cast<std::size_t>(((component - 1) * kTallySlices + (slice - 1)) * kTallyRings + (ring - 1))];
  }
  float At(int component, int slice, int ring) const {
    return cells[static_cast<std::size_t>(((component - 1) * kTallySlices + (slice - 1)) * kTallyRings + (ring - 1))];
  }
};

// Adds `amount` to the cell of (component, |z|, sqrt(x^2 + y^2)); drops a deposit outside the grid.
void ScoreDeposit(DoseTally& tally, std::int32_t component, float x, float y, float z, float amount);

// Divides every cell by its ring volume and by 2 x airKermaReference. Throws RunError when the
// reference is 0 (no history passed the reference region) or when 2 x airKermaReference is not a
// finite number.
void NormaliseTally(DoseTally& tally, float airKermaReference);

// The 8006 lines of the result file, CR LF ends, 312070 bytes. Throws RunError when a cell is
// not a finite number.
std::string FormatResultFile(const DoseTally& tally, const RunConditions& conditions);

// Writes the result file named by conditions.resultFile into `directory`, safely: a failed
// write leaves no half-written file and an earlier result of the same name untouched.
void WriteResultFile(const DoseTally& tally, const RunConditions& conditions,
                     const std::filesystem::path& directory = ".");

}  // namespace kelvane
