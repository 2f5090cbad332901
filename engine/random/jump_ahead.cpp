#include "engine/random/jump_ahead.h"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace kelvane {
namespace {

constexpr std::size_t kWindow = 55;
constexpr std::size_t kShortLag = 24;
constexpr std::uint32_t kMask = kRandomModulus - 1;

// A polynomial of degree below 55 with coefficients mod 16384: x^e modulo x^55 - x^31 - 1.
using Residue = std::array<std::uint32_t, kWindow>;

// Reduces a product of degree below 109 with x^55 = x^31 + 1, from the top down.
Residue Reduce(std::array<std::uint32_t, 2 * kWindow - 1>& product) {
  for (std::size_t d = 2 * kWindow - 2; d >= kWindow; --d) {
    const std::uint32_t c = product[d] & kMask;
    product[d] = 0;
    product[d - kWindow + (kWindow - kShortLag)] += c;  // x^(d - 24)
    product[d - kWindow] += c;                          // x^(d - 55)
  }
  Residue r{};
  for (std::size_t i = 0; i < kWindow; ++i) r[i] = product[i] & kMask;
  return r;
}

Residue Multiply(const Residue& a, const Residue& b) {
  // Products of two 14-bit coefficients, at most 55 to a sum: 64 bits hold them unmasked.
  std::array<std::uint64_t, 2 * kWindow - 1> wide{};
  for (std::size_t i = 0; i < kWindow; ++i) {
    if (a[i] == 0) continue;
    for (std::size_t j = 0; j < kWindow; ++j)
      wide[i + j] += static_cast<std::uint64_t>(a[i]) * b[j];
  }
  std::array<std::uint32_t, 2 * kWindow - 1> product{};
  for (std::size_t d = 0; d < product.size(); ++d)
    product[d] = static_cast<std::uint32_t>(wide[d] & kMask);
  return Reduce(product);
}

// r times x.
Residue TimesX(const Residue& r) {
  Residue next{};
  const std::uint32_t top = r[kWindow - 1];
  for (std::size_t i = kWindow - 1; i > 0; --i) next[i] = r[i - 1];
  next[0] = top;                                                          // x^55 = 1 + ...
  next[kWindow - kShortLag] = (next[kWindow - kShortLag] + top) & kMask;  // ... + x^31
  return next;
}

Residue PowerOfX(StreamSteps e) {
  Residue result{};
  result[0] = 1;
  Residue square{};
  square[1] = 1;
  while (e > 0) {
    if (e & 1u) result = Multiply(result, square);
    e >>= 1;
    if (e > 0) square = Multiply(square, square);
  }
  return result;
}

std::size_t Wrapped(std::int32_t index) {
  return static_cast<std::size_t>(((index - 1) % 55 + 55) % 55 + 1);
}

}  // namespace

StreamJump::StreamJump(StreamSteps steps) : steps_(steps) {
  Residue power = PowerOfX(steps);
  for (std::size_t m = 0; m < kWindow; ++m) {
    for (std::size_t i = 0; i < kWindow; ++i)
      combination_[m][i] = static_cast<std::uint16_t>(power[i]);
    power = TimesX(power);
  }
}

RandomStream StreamJump::Apply(const RandomStream& stream) const {
  if (((stream.lagHigh - stream.lagLow) % 55 + 55) % 55 != 31) {
    throw std::invalid_argument("StreamJump: the lags of the stream are not 31 apart");
  }
  // The window, oldest first: the entry at the high lag is the oldest number, the entries below
  // it (wrapping from 1 to 55) ever newer.
  std::array<std::uint32_t, kWindow> window{};
  for (std::size_t m = 0; m < kWindow; ++m) {
    window[m] = static_cast<std::uint32_t>(
        stream.seedTable[Wrapped(stream.lagHigh - static_cast<std::int32_t>(m))]);
  }
  RandomStream jumped;
  jumped.lagLow = 24;
  jumped.lagHigh = 55;
  for (std::size_t m = 0; m < kWindow; ++m) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kWindow; ++i)
      value += static_cast<std::uint64_t>(combination_[m][i]) * window[i];
    // With the lags at 24 and 55 the oldest number sits at entry 55 and the newest at entry 1.
    jumped.seedTable[kWindow - m] = static_cast<std::int32_t>(value & kMask);
  }
  return jumped;
}

RandomStream JumpAhead(const RandomStream& stream, StreamSteps steps) {
  return StreamJump(steps).Apply(stream);
}

}  // namespace kelvane
