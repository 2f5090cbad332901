// Jumps of the random stream: the state M steps ahead, against M single steps.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/random/jump_ahead.h"
#include "engine/random/random_stream.h"
#include "tests/stream_support.h"

namespace kelvane {
namespace {

using testing::SameNumbers;

TEST(StreamJump, GivesTheNumbersOfAsManySingleSteps) {
  // From the filled table, across the warm-up, and from states whose lags stand anywhere.
  for (const int before : {0, 1, 17, 54, 1000}) {
    RandomStream start = FilledRandomTable();
    for (int s = 0; s < before; ++s) NextEntry(start);
    for (const std::uint64_t steps :
         {0ull, 1ull, 23ull, 24ull, 54ull, 55ull, 56ull, 999ull, 1000ull, 65536ull, 1234567ull}) {
      RandomStream stepped = start;
      for (std::uint64_t s = 0; s < steps; ++s) NextEntry(stepped);
      EXPECT_TRUE(SameNumbers(stepped, JumpAhead(start, steps))) << before << " + " << steps;
    }
  }
  // The warm-up itself as one jump.
  EXPECT_TRUE(SameNumbers(InitialiseRandomStream(), JumpAhead(FilledRandomTable(), 1000)));
}

TEST(StreamJump, JumpsAddUp) {
  // 2^40 steps are too many to take singly: a jump of 2^40 must equal two of 2^39 and
  // 2^40 - 12345 after 12345 single steps.
  const RandomStream start = InitialiseRandomStream();
  const StreamJump half(1ull << 39);
  const RandomStream whole = JumpAhead(start, 1ull << 40);
  EXPECT_TRUE(SameNumbers(whole, half.Apply(half.Apply(start))));
  RandomStream stepped = start;
  for (int s = 0; s < 12345; ++s) NextEntry(stepped);
  EXPECT_TRUE(SameNumbers(whole, JumpAhead(stepped, (1ull << 40) - 12345)));
  // And it lands somewhere else than a short jump would.
  EXPECT_FALSE(SameNumbers(whole, JumpAhead(start, 1ull << 20)));
}

// Step counts beyond 64 bits: 2^64 is two jumps of 2^63, and a jump of the whole period,
// 2^13 (2^55 - 1), comes back to where it started (and half of it does not).
TEST(StreamJump, CountsStepsBeyond64Bits) {
  const RandomStream start = InitialiseRandomStream();
  const StreamJump half(StreamSteps{1} << 63);
  const RandomStream far = JumpAhead(start, StreamSteps{1} << 64);
  EXPECT_TRUE(SameNumbers(far, half.Apply(half.Apply(start))));
  EXPECT_FALSE(SameNumbers(far, start));
  EXPECT_TRUE(SameNumbers(JumpAhead(start, (StreamSteps{1} << 64) + 12345), JumpAhead(far, 12345)));
  EXPECT_TRUE(SameNumbers(JumpAhead(start, kStreamPeriod), start));
  EXPECT_TRUE(SameNumbers(JumpAhead(far, kStreamPeriod), far));
  EXPECT_FALSE(SameNumbers(JumpAhead(start, kStreamPeriod / 2), start));
}

TEST(StreamJump, RefusesLagsThatAreNot31Apart) {
  RandomStream broken = InitialiseRandomStream();
  broken.lagLow = broken.lagHigh;
  EXPECT_THROW(JumpAhead(broken, 5), std::invalid_argument);
}

}  // namespace
}  // namespace kelvane
