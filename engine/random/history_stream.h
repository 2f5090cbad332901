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
// order, oldest first, followed by the next block and kLookAhead numbers beyond it, and a block
// is computed in one simple loop instead of a step with its lag bookkeeping per number, each
// number with its uniform, so that a draw converts nothing. The source, the transport and the
// samplers all draw through it; State() gives the generator state after the numbers handed out.
// It starts from any state: the engine's seed, another seed, or a state further on in the
// sequence, such as a parallel run's share of it.
class HistoryStream {
 public:
  // How many numbers past the next one are always computed: a sampler may look at that many
  // before it knows how many of them it draws (Ahead, Skip).
  static constexpr std::int32_t kLookAhead = 16;

  HistoryStream(const RandomStream& state, const UniformLookups& lookups);

  // The next table entry, 0..16383: the number is UniformFromEntry of it, and the lookups give
  // functions of the number by it.
  std::int32_t NextEntry() {
    Refill();
    return values_[static_cast<std::size_t>(next_++)];
  }
  // The next number itself, UniformFromEntry of the next entry, converted once per block.
  float NextUniform() {
    Refill();
    return uniforms_[static_cast<std::size_t>(next_++)];
  }

  // The next kLookAhead numbers, entries and uniforms, without drawing them: entries[0] is what
  // NextEntry would give now. Valid until the stream is drawn from or skipped; the caller then
  // draws the ones it used with Skip.
  struct Window {
    const std::uint16_t* entries;
    const float* uniforms;
  };
  Window Ahead() {
    Refill();
    const auto at = static_cast<std::size_t>(next_);
    return Window{values_.data() + at, uniforms_.data() + at};
  }
  // Draws `count` numbers at once, at most kLookAhead, right after Ahead.
  void Skip(std::int32_t count) { next_ += count; }

  const UniformLookups& lookups() const { return *lookups_; }

  // The table and lags that the single steps would have left after the numbers handed out.
  RandomStream State() const;

  // How many numbers the stream has handed out.
  std::uint64_t Drawn() const {
    return blocksBefore_ * static_cast<std::uint64_t>(kBlock) +
           static_cast<std::uint64_t>(next_ - 55);
  }

 private:
  static constexpr std::int32_t kBlock = 512;
  static constexpr std::int32_t kEnd = 55 + kBlock;
  // Entries computed: the 55 numbers in front, the block and the look-ahead after it.
  static constexpr std::int32_t kComputed = kEnd + kLookAhead;

  void Refill() {
    if (next_ >= kEnd) [[unlikely]]
      NextBlock();
  }

  // Entries `from` up to kComputed after the numbers in front, with the short lag as a constant
  // where it is the usual one, so that the loop can work on several numbers at once, and their
  // uniforms. Inline with the draw, so that a loop drawing numbers calls nothing and may keep
  // the place in a register.
  void ComputeFrom(std::int32_t from) {
    std::uint16_t* v = values_.data();
    if (shortLag_ == 24) {
      for (std::int32_t i = from; i < kComputed; ++i)
        v[i] = static_cast<std::uint16_t>((v[i - 24] + v[i - 55]) & (kRandomModulus - 1));
    } else {
      for (std::int32_t i = from; i < kComputed; ++i)
        v[i] = static_cast<std::uint16_t>((v[i - shortLag_] + v[i - 55]) & (kRandomModulus - 1));
    }
    float* u = uniforms_.data();
    for (std::int32_t i = from; i < kComputed; ++i) u[i] = UniformFromEntry(v[i]);
  }
  // Everything moves down by a block (the 55 numbers before the block's end, and those after
  // it, already computed), and the next block's numbers follow. The place moves with them: a
  // Skip may have taken it past the block's end.
  void NextBlock() {
    constexpr std::int32_t kKept = kComputed - kBlock;
    for (std::int32_t m = 0; m < kKept; ++m) {
      values_[static_cast<std::size_t>(m)] = values_[static_cast<std::size_t>(kBlock + m)];
      uniforms_[static_cast<std::size_t>(m)] = uniforms_[static_cast<std::size_t>(kBlock + m)];
    }
    stepsBefore_ = (stepsBefore_ + kBlock) % 55;
    ++blocksBefore_;
    next_ -= kBlock;
    ComputeFrom(kKept);
  }

  // Entries lie in 0..16383: 16 bits hold them, and the recurrence works on twice as many at once.
  std::array<std::uint16_t, kComputed> values_{};
  std::array<float, kComputed> uniforms_{};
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
  return stream.NextUniform();
}

}  // namespace kelvane
