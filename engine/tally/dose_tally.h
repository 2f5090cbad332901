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
#include <string>

#include "formats/constants.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

struct DoseTally {
  std::array<double, 2 * kTallySlices * kTallyRings> cells{};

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
