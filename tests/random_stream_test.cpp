// The lagged Fibonacci generator: its table after filling, its lags and first numbers after the
// warm-up, and the ends of its range.
#include "engine/random/random_stream.h"

#include <gtest/gtest.h>

#include <array>

namespace kelvane {
namespace {

// The table as filled from the seed, before the warm-up.
RandomStream FilledTable() {
  RandomStream stream;
  stream.seedTable[1] = kRandomSeed;
  for (int i = 2; i <= 55; ++i) {
    stream.seedTable[static_cast<std::size_t>(i)] =
        (2 * stream.seedTable[static_cast<std::size_t>(i - 1)] + i) % 16384;
  }
  return stream;
}

TEST(RandomStream, TableAfterFillingAndWarmUp) {
  const RandomStream filled = FilledTable();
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

// A working or buffered stream hands out the numbers the single steps give and leaves the table
// and the lags as they would, over streams of many lengths (so that blocks end at every point and
// the lags wrap inside blocks), with the lags at the seed's 31 apart and at other distances,
// including equal lags.
template <class Working>
void ExpectTheSingleSteps(int longest, int step) {
  struct Lags {
    std::int32_t low, high;
  } const cases[] = {{24, 55}, {1, 32}, {55, 31}, {40, 41}, {10, 3}, {17, 17}};
  for (const Lags& lags : cases) {
    RandomStream single = InitialiseRandomStream();
    single.lagLow = lags.low;
    single.lagHigh = lags.high;
    RandomStream blocked = single;
    for (int length = 0; length <= longest; length += step) {
      {
        Working working(blocked);
        for (int n = 0; n < length; ++n) {
          const std::int32_t expected = NextEntry(single);
          if (n % 2 == 0) {
            ASSERT_EQ(NextEntry(working), expected)
                << "lags " << lags.low << ", " << lags.high << ": number " << n;
          } else {
            ASSERT_EQ(NextUniform(working), UniformFromEntry(expected))
                << "lags " << lags.low << ", " << lags.high;
          }
        }
      }
      ASSERT_EQ(blocked.seedTable, single.seedTable)
          << "lags " << lags.low << ", " << lags.high << " after " << length;
      ASSERT_EQ(blocked.lagLow, single.lagLow);
      ASSERT_EQ(blocked.lagHigh, single.lagHigh);
    }
  }
}

TEST(RandomStream, WorkingStreamDrawsTheSingleSteps) {
  ExpectTheSingleSteps<WorkingStream>(130, 1);
}

// The same for the buffered stream, over lengths that end in every part of its first blocks.
TEST(RandomStream, BufferedStreamDrawsTheSingleSteps) {
  ExpectTheSingleSteps<BufferedStream>(1100, 7);
}

// Cursors taken one after another on a buffered stream, with numbers drawn from the stream
// itself between them, continue the same sequence across blocks, and the stream leaves the
// table and lags of the single steps.
TEST(RandomStream, CursorsContinueTheBufferedStream) {
  RandomStream single = InitialiseRandomStream();
  RandomStream buffered = single;
  {
    BufferedStream stream(buffered);
    int drawn = 0;
    for (int round = 0; round < 60; ++round) {
      {
        StreamCursor cursor(stream);
        for (int n = 0; n < round * 3; ++n, ++drawn)
          ASSERT_EQ(NextEntry(cursor), NextEntry(single)) << "number " << drawn;
      }
      ASSERT_EQ(NextUniform(stream), NextUniform(single)) << "number " << drawn++;
    }
    ASSERT_GT(drawn, 3 * 256);
  }
  EXPECT_EQ(buffered.seedTable, single.seedTable);
  EXPECT_EQ(buffered.lagLow, single.lagLow);
  EXPECT_EQ(buffered.lagHigh, single.lagHigh);
}

}  // namespace
}  // namespace kelvane
