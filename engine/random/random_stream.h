// The engine's only source of random numbers: the additive lagged Fibonacci generator
// X(n) = (X(n-24) + X(n-55)) mod 16384 on a table of 55 entries, from a fixed seed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// The stream for a hot loop: the same steps, with the lags held in this object's own members,
// which the compiler can keep in registers once the calls are inlined. Through a RandomStream
// it cannot: a write into the table might, for all it can tell, overwrite the lags next to it,
// so every step would store them and load them again. Draw only through the working stream
// while it lives; its destructor writes the lags back.
class WorkingStream {
 public:
  explicit WorkingStream(RandomStream& stream)
      : stream_(stream),
        table_(stream.seedTable.data()),
        j_(static_cast<std::size_t>(stream.lagLow)),
        k_(static_cast<std::size_t>(stream.lagHigh)) {}
  WorkingStream(const WorkingStream&) = delete;
  WorkingStream& operator=(const WorkingStream&) = delete;
  ~WorkingStream() {
    stream_.lagLow = static_cast<std::int32_t>(j_);
    stream_.lagHigh = static_cast<std::int32_t>(k_);
  }

  std::int32_t Next() {
    const std::int32_t entry = (table_[j_] + table_[k_]) & (kRandomModulus - 1);
    table_[k_] = entry;
    // Down by one, from 1 to 55: the decrement's own zero flag selects the wrap.
    --j_;
    --k_;
    if (j_ == 0) j_ = 55;
    if (k_ == 0) k_ = 55;
    return entry;
  }

 private:
  RandomStream& stream_;
  std::int32_t* table_;
  std::size_t j_;
  std::size_t k_;
};

inline std::int32_t NextEntry(WorkingStream& stream) {
  return stream.Next();
}
inline float NextUniform(WorkingStream& stream) {
  return UniformFromEntry(stream.Next());
}

// The stream for a whole run: the same numbers in the same order, computed ahead a block at a
// time. Written as a sequence, the stream is X(n) = (X(n - L) + X(n - 55)) mod 16384 with
// L = 55 - (k - j) (24 for lags 31 apart, as from the seed): the table holds the last 55 numbers
// and the lags say where. Here they are kept in order, oldest first, followed by the next block,
// and a block is computed in one simple loop instead of a step with its lag bookkeeping per
// number. Draw only through the buffered stream while it lives; its destructor leaves the table
// and the lags as the single steps would have left them after the numbers handed out.
class BufferedStream {
 public:
  explicit BufferedStream(RandomStream& stream) : stream_(stream) {
    const std::int32_t apart = ((stream.lagHigh - stream.lagLow) % 55 + 55) % 55;
    shortLag_ = apart == 0 ? 55 : 55 - apart;
    // The steps write downwards, so the entry just above the high lag holds the newest number,
    // X(n - 1), the next one up X(n - 2), and the entry at the high lag itself the oldest,
    // X(n - 55); the one below it X(n - 54).
    for (std::int32_t m = 0; m < 55; ++m) {
      values_[static_cast<std::size_t>(m)] = stream.seedTable[Wrapped(stream.lagHigh - m)];
    }
    ComputeBlock();
  }
  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;
  ~BufferedStream() {
    // n numbers handed out in all; the last 55 of them go back where the steps would have
    // written them, the newest just above the new high lag.
    const std::int32_t handedOut = (stepsBefore_ + (next_ - 55)) % 55;
    const std::int32_t high = Wrapped(stream_.lagHigh - handedOut);
    const std::int32_t low = Wrapped(stream_.lagLow - handedOut);
    for (std::int32_t m = 1; m <= 55; ++m) {
      stream_.seedTable[Wrapped(high + m)] = values_[static_cast<std::size_t>(next_ - m)];
    }
    stream_.lagHigh = high;
    stream_.lagLow = low;
  }

  std::int32_t Next() {
    if (next_ == kEnd) NextBlock();
    return values_[static_cast<std::size_t>(next_++)];
  }

 private:
  friend class StreamCursor;

  static constexpr std::int32_t kBlock = 256;
  static constexpr std::int32_t kEnd = 55 + kBlock;

  // The table index 1..55 of any lag position.
  static std::size_t Wrapped(std::int32_t index) {
    return static_cast<std::size_t>(((index - 1) % 55 + 55) % 55 + 1);
  }

  // The block after the 55 numbers in front, with the short lag as a constant where it is the
  // usual one, so that the loop can work on several numbers at once.
  template <std::int32_t Lag>
  void ComputeBlockWith(std::int32_t lag) {
    std::int32_t* v = values_.data();
    const std::int32_t shortLag = Lag > 0 ? Lag : lag;
    for (std::int32_t i = 55; i < kEnd; ++i)
      v[i] = (v[i - shortLag] + v[i - 55]) & (kRandomModulus - 1);
  }
  void ComputeBlock() {
    if (shortLag_ == 24) {
      ComputeBlockWith<24>(24);
    } else {
      ComputeBlockWith<0>(shortLag_);
    }
    next_ = 55;
  }

  // The last 55 numbers of the block move to the front, and the next block follows them.
  void NextBlock() {
    for (std::int32_t m = 0; m < 55; ++m)
      values_[static_cast<std::size_t>(m)] = values_[static_cast<std::size_t>(kBlock + m)];
    stepsBefore_ = (stepsBefore_ + kBlock) % 55;
    ComputeBlock();
  }

  RandomStream& stream_;
  std::array<std::int32_t, kEnd> values_{};
  std::int32_t shortLag_ = 24;
  std::int32_t next_ = 55;        // index of the next number to hand out
  std::int32_t stepsBefore_ = 0;  // numbers handed out before the current block, modulo 55
};

inline std::int32_t NextEntry(BufferedStream& stream) {
  return stream.Next();
}
inline float NextUniform(BufferedStream& stream) {
  return UniformFromEntry(stream.Next());
}

// A hot loop's hold on a buffered stream: its place in the block kept in this local object,
// where the compiler can keep it in a register (the buffered stream's own place lives in
// memory, since the stream is passed to the function that computes the next block). Draw only
// through the cursor while it lives; its destructor hands the place back.
class StreamCursor {
 public:
  explicit StreamCursor(BufferedStream& stream)
      : stream_(stream),
        next_(stream.values_.data() + stream.next_),
        end_(stream.values_.data() + BufferedStream::kEnd) {}
  StreamCursor(const StreamCursor&) = delete;
  StreamCursor& operator=(const StreamCursor&) = delete;
  ~StreamCursor() { stream_.next_ = static_cast<std::int32_t>(next_ - stream_.values_.data()); }

  std::int32_t Next() {
    if (next_ == end_) {
      stream_.next_ = BufferedStream::kEnd;
      stream_.NextBlock();
      next_ = stream_.values_.data() + stream_.next_;
    }
    return *next_++;
  }

 private:
  BufferedStream& stream_;
  const std::int32_t* next_;
  const std::int32_t* end_;
};

inline std::int32_t NextEntry(StreamCursor& stream) {
  return stream.Next();
}
inline float NextUniform(StreamCursor& stream) {
  return UniformFromEntry(stream.Next());
}

// Fills the table from the seed, sets the lags to 24 and 55 and performs the 1000 warm-up steps.
inline RandomStream InitialiseRandomStream() {
  RandomStream stream;
  stream.seedTable[1] = kRandomSeed;
  for (std::int32_t i = 2; i <= 55; ++i) {
    stream.seedTable[static_cast<std::size_t>(i)] =
        (2 * stream.seedTable[static_cast<std::size_t>(i - 1)] + i) % kRandomModulus;
  }
  stream.lagLow = 24;
  stream.lagHigh = 55;
  for (int step = 0; step < 1000; ++step) NextUniform(stream);
  return stream;
}

}  // namespace kelvane
