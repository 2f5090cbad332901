// The engine's only source of random numbers: the additive lagged Fibonacci generator
// X(n) = (X(n-24) + X(n-55)) mod 16384 on a table of 55 entries, from a seed. RandomStream is
// its state and NextUniform its single step; a history draws the same numbers through a
// HistoryStream (engine/random/history_stream.h), started from a state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvane {

struct RandomStream {
  // Indexed 1..55; entry 0 is never read or written.
  std::array<std::int32_t, 56> seedTable{};
  std::int32_t lagLow = 24;   // j: the entry that is added
  std::int32_t lagHigh = 55;  // k: the entry that is replaced and returned
};

inline constexpr std::int32_t kRandomModulus = 16384;
inline constexpr std::int32_t kRandomSeed = 3783;
// The single-precision value of 16384.1, exactly 16384.099609375.
inline constexpr float kRandomDivisor = 16384.1f;

// The reciprocal of the divisor in double precision. For every entry e from 0 to 16383, e times
// it, rounded once to single precision, is exactly the single-precision quotient e / 16384.1
// (checked for all 16384 entries by the tests): a multiplication in place of a division.
inline constexpr double kRandomReciprocal = 1.0 / static_cast<double>(kRandomDivisor);

// The number for a table entry: the entry over 16384.1 in single precision.
inline float UniformFromEntry(std::int32_t entry) {
  return static_cast<float>(static_cast<double>(entry) * kRandomReciprocal);
}

// One step without the number: replaces entry k by (entry j + entry k) mod 16384, steps both
// lags down, from 1 to 55, and returns the new entry (0..16383). NextUniform gives
// UniformFromEntry of it; callers that need only a function of the number can look that up by
// the entry.
inline std::int32_t NextEntry(RandomStream& stream) {
  // The lags are read once, before the table is written: the compiler cannot tell that the
  // write leaves them alone, and would otherwise read them back from memory after it.
  const std::int32_t j = stream.lagLow;
  const std::int32_t k = stream.lagHigh;
  // Both operands lie in 0..16383, so the sum is non-negative and a mask is the remainder.
  const std::int32_t entry = (stream.seedTable[static_cast<std::size_t>(j)] +
                              stream.seedTable[static_cast<std::size_t>(k)]) &
                             (kRandomModulus - 1);
  stream.seedTable[static_cast<std::size_t>(k)] = entry;
  stream.lagLow = j == 1 ? 55 : j - 1;
  stream.lagHigh = k == 1 ? 55 : k - 1;
  return entry;
}

// One step: the new entry over 16384.1 in single precision (so 0 <= u < 1; 16383 gives
// 0.99993289).
inline float NextUniform(RandomStream& stream) {
  return UniformFromEntry(NextEntry(stream));
}

// The table filled from `seed` (the engine's own is 3783) by
// seedTable(i) = (2 x seedTable(i - 1) + i) mod 16384 and the lags set to 24 and 55, before any
// step. Throws std::invalid_argument for a seed outside 0 to 16383.
inline RandomStream FilledRandomTable(std::int32_t seed = kRandomSeed) {
  if (seed < 0 || seed >= kRandomModulus) {
    throw std::invalid_argument("the seed of the random stream must lie in 0 to 16383, not " +
                                std::to_string(seed));
  }
  RandomStream stream;
  stream.seedTable[1] = seed;
  for (std::int32_t i = 2; i <= 55; ++i) {
    stream.seedTable[static_cast<std::size_t>(i)] =
        (2 * stream.seedTable[static_cast<std::size_t>(i - 1)] + i) % kRandomModulus;
  }
  stream.lagLow = 24;
  stream.lagHigh = 55;
  return stream;
}

// The engine's stream: FilledRandomTable(seed) and the 1000 warm-up steps. A stream from another
// seed is another sequence: runs on it are independent of runs on the engine's (a stream started
// some numbers later on the same sequence is not: the runs soon fall into step on the same
// numbers, histories apart). Throws std::invalid_argument for a seed outside 0 to 16383.
inline RandomStream InitialiseRandomStream(std::int32_t seed = kRandomSeed) {
  RandomStream stream = FilledRandomTable(seed);
  for (int step = 0; step < 1000; ++step) NextUniform(stream);
  return stream;
}

}  // namespace kelvane
