// Functions of the random stream's numbers that the transport needs at every flight and every
// scattering, tabulated once by table entry. NextUniform gives only 16384 values, u = e / 16384.1
// for the new table entry e, so looking a function of u up by e (drawn with NextEntry) gives the
// very bits that evaluating it would, without the logarithm or the cosine and sine.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/random/random_stream.h"
#include "engine/transport/scattering.h"

namespace kelvane {

struct UniformLookups {
  // -ln u, the free path in mean free paths. Entry 0 (u = 0, an infinite path) is never used:
  // the transport draws again.
  std::array<float, kRandomModulus> freePath{};
  // cos and sin of the scattering azimuth u x 2 pi (AzimuthOf).
  std::array<Azimuth, kRandomModulus> azimuth{};
};

// The tables, computed on first use and never changed afterwards: they are constants, a pure
// function of the stream's divisor, shared by every run.
inline const UniformLookups& SharedUniformLookups() {
  static const UniformLookups lookups = [] {
    UniformLookups l;
    for (std::int32_t entry = 0; entry < kRandomModulus; ++entry) {
      const float u = UniformFromEntry(entry);
      const auto e = static_cast<std::size_t>(entry);
      l.freePath[e] = entry > 0 ? -std::log(u) : 0.0f;
      l.azimuth[e] = AzimuthOf(u);
    }
    return l;
  }();
  return lookups;
}

}  // namespace kelvane
