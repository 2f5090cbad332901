// The stream a photon history draws through: the numbers of a RandomStream, in the same order,
// computed ahead a block at a time, and the functions of them that the transport needs, looked
// up by table entry.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/random/random_stream.h"
#include "formats/constants.h"

namespace kelvane {

// The azimuth psi = u x 2 pi of a scattering about the old direction, by its cosine and sine.
struct Azimuth {
  float cosine;
  float sine;
};

inline Azimuth AzimuthOf(float u) {
  const float psi = u * kPi * 2.0f;
  return Azimuth{std::cos(psi), std::sin(psi)};
}

// The functions of a number that the transport needs at every flight and every scattering, for
// each of the 16384 numbers the stream can give (u = e / 16384.1 for the table entry e): looking
// one up by the entry gives the very bits that evaluating it would, without the logarithm or the
// cosine and sine. They depend on nothing but the stream's divisor; a run makes them once and
// hands them to its streams.
struct UniformLookups {
  // -ln u, the free path in mean free paths. Entry 0 (u = 0, an infinite path) is never used:
  // the transport draws again.
  std::array<float, kRandomModulus> freePath{};
  // cos and sin of the scattering azimuth u x 2 pi (AzimuthOf).
  std::array<Azimuth, kRandomModulus> azimuth{};
};

UniformLookups TabulateUniformLookups();

// The numbers of the stream from a given state, exactly those and in the order that NextUniform
// on the state would give. Written as a sequence, the stream is
// X(n) = (X(n - L) + X(n - 55)) mod 16384 with L = 55 - (k - j) (24 for lags 31 apart, as from
// every seed): the table holds the last 55 numbers and the lags say where. Here they are kept in
// order, oldest first, followed by the next block, and a block is computed in one simple loop
// instead of a step with its lag bookkeeping per number. The source, the transport and the
// samplers all draw through it; State() gives the generator state after the numbers handed out.
// It starts from any state: the engine's seed, another seed, or a state further on in the
// sequence, such as a parallel run's share of it.
class HistoryStream {
 public:
  HistoryStream(const RandomStream& state, const UniformLookups& lookups);

  // The next table entry, 0..16383: the number is UniformFromEntry of it, and the lookups give
  // functions of the number by it.
  std::int32_t NextEntry() {
    if (next_ == kEnd) [[unlikely]]
      NextBlock();
    return values_[static_cast<std::size_t>(next_++)];
  }

  const UniformLookups& lookups() const { return *lookups_; }

  // The table and lags that the single steps would have left after the numbers handed out.
  RandomStream State() const;

  // How many numbers the stream has handed out.
  std::uint64_t Drawn() const {
    return blocksBefore_ * static_cast<std::uint64_t>(kBlock) +
           static_cast<std::uint64_t>(next_ - 55);
  }

 private:
  static constexpr std::int32_t kBlock = 256;
  static constexpr std::int32_t kEnd = 55 + kBlock;

  // The block after the 55 numbers in front, with the short lag as a constant where it is the
  // usual one, so that the loop can work on several numbers at once. Inline with the draw, so
  // that a loop drawing numbers calls nothing and may keep the place in a register.
  void ComputeBlock() {
    std::int32_t* v = values_.data();
    if (shortLag_ == 24) {
      for (std::int32_t i = 55; i < kEnd; ++i)
        v[i] = (v[i - 24] + v[i - 55]) & (kRandomModulus - 1);
    } else {
      for (std::int32_t i = 55; i < kEnd; ++i)
        v[i] = (v[i - shortLag_] + v[i - 55]) & (kRandomModulus - 1);
    }
    next_ = 55;
  }
  // The last 55 numbers of the block move to the front, and the next block follows them.
  void NextBlock() {
    for (std::size_t m = 0; m < 55; ++m) values_[m] = values_[kBlock + m];
    stepsBefore_ = (stepsBefore_ + kBlock) % 55;
    ++blocksBefore_;
    ComputeBlock();
  }

  std::array<std::int32_t, kEnd> values_{};
  std::int32_t next_ = 55;          // index of the next number to hand out
  std::int32_t shortLag_ = 24;      // L
  std::int32_t stepsBefore_ = 0;    // numbers handed out before the current block, modulo 55
  std::uint64_t blocksBefore_ = 0;  // blocks handed out before the current one
  std::int32_t startLow_ = 24;      // the lags of the state the stream started from
  std::int32_t startHigh_ = 55;
  const UniformLookups* lookups_;
};

inline std::int32_t NextEntry(HistoryStream& stream) {
  return stream.NextEntry();
}
inline float NextUniform(HistoryStream& stream) {
  return UniformFromEntry(stream.NextEntry());
}

}  // namespace kelvane
