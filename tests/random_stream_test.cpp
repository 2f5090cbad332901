// The lagged Fibonacci generator: its table after filling, its lags and first numbers after the
// warm-up, the ends of its range, its seeds, and the history stream that draws its numbers.
#include "engine/random/random_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>

#include "engine/random/history_stream.h"
#include "formats/constants.h"

namespace kelvane {
namespace {

TEST(RandomStream, TableAfterFillingAndWarmUp) {
  const RandomStream filled = FilledRandomTable();
  EXPECT_EQ(filled.lagLow, 24);
  EXPECT_EQ(filled.lagHigh, 55);
  const std::array<int, 10> first = {3783, 7568,  15139, 13898, 11417,
                                     6456, 12919, 9462,  2549,  5108};
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(filled.seedTable[static_cast<std::size_t>(i)],
              first[static_cast<std::size_t>(i - 1)]);
  const std::array<int, 6> last = {16332, 16331, 16330, 16329, 16328, 16327};
  for (int i = 50; i <= 55; ++i)
    EXPECT_EQ(filled.seedTable[static_cast<std::size_t>(i)],
              last[static_cast<std::size_t>(i - 50)]);

  // 1000 steps of the filled table give the initialised stream.
  RandomStream warmed = filled;
  for (int i = 0; i < 1000; ++i) NextUniform(warmed);
  const RandomStream stream = InitialiseRandomStream();
  EXPECT_EQ(stream.seedTable, warmed.seedTable);
  EXPECT_EQ(stream.lagLow, 14);
  EXPECT_EQ(stream.lagHigh, 45);
  EXPECT_EQ(stream.seedTable[0], 0);
}

TEST(RandomStream, FirstNumbersAfterWarmUp) {
  RandomStream stream = InitialiseRandomStream();
  const std::array<int, 8> tableValues = {11314, 1077, 7144, 4623, 8326, 12357, 12982, 4917};
  const std::array<float, 5> numbers = {0.69054759f, 0.06573446f, 0.43603250f, 0.28216380f,
                                        0.50817561f};
  for (std::size_t n = 0; n < tableValues.size(); ++n) {
    const int written = stream.lagHigh;
    const float u = NextUniform(stream);
    EXPECT_EQ(stream.seedTable[static_cast<std::size_t>(written)], tableValues[n])
        << "number " << n + 1;
    EXPECT_EQ(u, static_cast<float>(tableValues[n]) / 16384.1f) << "number " << n + 1;
    if (n < numbers.size()) {
      EXPECT_EQ(u, numbers[n]) << "number " << n + 1;
    }
  }
}

TEST(RandomStream, RangeEndsAndLagWrap) {
  struct Case {
    int low, high;  // the two entries that are added
    float expected;
  };
  // 16384 wraps to exactly 0; 16383 stays below 1.
  for (const Case c : {Case{8192, 8192, 0.0f}, Case{16383, 0, 0.99993289f}, Case{0, 0, 0.0f}}) {
    RandomStream stream;
    stream.lagLow = 1;
    stream.lagHigh = 32;
    stream.seedTable[1] = c.low;
    stream.seedTable[32] = c.high;
    const float u = NextUniform(stream);
    EXPECT_EQ(u, c.expected);
    EXPECT_LT(u, 1.0f);
    EXPECT_EQ(stream.lagLow, 55);  // stepped from 1 to 55, never to 0
    EXPECT_EQ(stream.lagHigh, 31);
  }
  EXPECT_EQ(16383.0f / 16384.1f, 0.99993289f);
  EXPECT_EQ(kRandomDivisor, 16384.099609375f);

  // A long run keeps both lags in 1..55, 31 apart, and never touches entry 0.
  RandomStream stream = InitialiseRandomStream();
  stream.seedTable[0] = -1;
  for (int i = 0; i < 200; ++i) {
    const float u = NextUniform(stream);
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    ASSERT_GE(stream.lagLow, 1);
    ASSERT_LE(stream.lagHigh, 55);
    ASSERT_EQ((stream.lagHigh - stream.lagLow + 55) % 55, 31);
  }
  EXPECT_EQ(stream.seedTable[0], -1);
}

// A history stream hands out the numbers the single steps give and leaves the state they would,
// over streams of many lengths (so that blocks end at every point and the lags wrap inside
// blocks), with the lags at the seed's 31 apart and at other distances, including equal lags.
TEST(HistoryStream, DrawsTheNumbersOfTheSingleSteps) {
  const UniformLookups lookups = TabulateUniformLookups();
  struct Lags {
    std::int32_t low, high;
  } const cases[] = {{24, 55}, {1, 32}, {55, 31}, {40, 41}, {10, 3}, {17, 17}};
  for (const Lags& lags : cases) {
    RandomStream single = InitialiseRandomStream();
    single.lagLow = lags.low;
    single.lagHigh = lags.high;
    RandomStream state = single;
    for (int length = 0; length <= 1100; length += 7) {
      HistoryStream stream(state, lookups);
      for (int n = 0; n < length; ++n) {
        const std::int32_t expected = NextEntry(single);
        if (n % 2 == 0) {
          ASSERT_EQ(NextEntry(stream), expected)
              << "lags " << lags.low << ", " << lags.high << ": number " << n;
        } else {
          ASSERT_EQ(NextUniform(stream), UniformFromEntry(expected))
              << "lags " << lags.low << ", " << lags.high;
        }
      }
      state = stream.State();
      ASSERT_EQ(state.seedTable, single.seedTable)
          << "lags " << lags.low << ", " << lags.high << " after " << length;
      ASSERT_EQ(state.lagLow, single.lagLow);
      ASSERT_EQ(state.lagHigh, single.lagHigh);
    }
  }
}

// The lookups give, for every number the stream can give, the bits of the functions evaluated.
TEST(HistoryStream, LookupsAreTheFunctionsOfEveryNumber) {
  const UniformLookups lookups = TabulateUniformLookups();
  for (std::int32_t entry = 1; entry < kRandomModulus; ++entry) {
    const float u = static_cast<float>(entry) / kRandomDivisor;
    const auto e = static_cast<std::size_t>(entry);
    ASSERT_EQ(lookups.freePath[e], -std::log(u)) << entry;
    ASSERT_EQ(lookups.azimuth[e].cosine, std::cos(u * kPi * 2.0f)) << entry;
    ASSERT_EQ(lookups.azimuth[e].sine, std::sin(u * kPi * 2.0f)) << entry;
  }
  EXPECT_EQ(lookups.azimuth[0].cosine, 1.0f);
  EXPECT_EQ(lookups.azimuth[0].sine, 0.0f);
}

// Another seed fills the table by the same rule and gives another sequence; the engine's seed is
// the default, and a seed outside the table's range is refused.
TEST(RandomStream, SeedsFillTheTableByTheSameRule) {
  EXPECT_EQ(InitialiseRandomStream(kRandomSeed).seedTable, InitialiseRandomStream().seedTable);
  RandomStream filled = FilledRandomTable();
  filled.seedTable[1] = 1234;
  for (int i = 2; i <= 55; ++i) {
    filled.seedTable[static_cast<std::size_t>(i)] =
        (2 * filled.seedTable[static_cast<std::size_t>(i - 1)] + i) % 16384;
  }
  for (int i = 0; i < 1000; ++i) NextUniform(filled);
  RandomStream seeded = InitialiseRandomStream(1234);
  EXPECT_EQ(seeded.seedTable, filled.seedTable);
  EXPECT_EQ(seeded.lagLow, 14);
  EXPECT_EQ(seeded.lagHigh, 45);
  RandomStream engine = InitialiseRandomStream();
  int same = 0;
  for (int n = 0; n < 1000; ++n) same += NextEntry(seeded) == NextEntry(engine);
  EXPECT_LT(same, 10);
  for (std::int32_t seed : {-1, 16384})
    EXPECT_THROW(InitialiseRandomStream(seed), std::invalid_argument);
  EXPECT_NO_THROW(InitialiseRandomStream(0));
  EXPECT_NO_THROW(InitialiseRandomStream(16383));
}

}  // namespace
}  // namespace kelvane
