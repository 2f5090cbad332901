// Sums of the dose tally and the air-kerma reference that do not depend on the order of their
// terms: every term is a chunk's own double-precision sum, turned once into a fixed-point number
// of 2^-64 keV, and fixed-point numbers add exactly. So the run's sums are the same however its
// chunks were spread over threads and processes, and in whatever order they finished.
//
// 128 bits of 2^-64 keV hold sums up to 2^63 keV: 2^24 chunks of terms below 2^39 keV each (a term
// is one cell of one chunk of 2^16 histories). A term keeps every digit from 2^-11 keV up, and
// below that its digits down to 2^-64 keV (5 x 10^-20), far below what a single-precision dose
// can show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "engine/tally/dose_tally.h"

namespace kelvane {

class ExactTally {
 public:
  // Adds a chunk's tally and air-kerma sum. Throws RunError for a sum that is negative, not
  // finite or beyond the range above.
  void Add(const DoseTally& tally, double airKermaReference);
  // Adds another exact sum (of other chunks).
  void Add(const ExactTally& other);

  // The sums in double precision, each rounded once.
  DoseTally Tally() const;
  double AirKermaReference() const;

  // The 128-bit numbers as pairs of 64-bit halves (low, high), cells first and the reference
  // last, for sending to another process; FromWords takes them back.
  static constexpr std::size_t kWords = 2 * (std::tuple_size_v<decltype(DoseTally::cells)> + 1);
  std::array<std::uint64_t, kWords> Words() const;
  static ExactTally FromWords(const std::array<std::uint64_t, kWords>& words);

 private:
  std::array<unsigned __int128, std::tuple_size_v<decltype(DoseTally::cells)>> cells_{};
  unsigned __int128 reference_ = 0;
};

}  // namespace kelvane
