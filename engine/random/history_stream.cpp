#include "engine/random/history_stream.h"

#include <cmath>

namespace kelvane {

namespace {

// The table index 1..55 of any lag position.
std::size_t Wrapped(std::int32_t index) {
  return static_cast<std::size_t>(((index - 1) % 55 + 55) % 55 + 1);
}

}  // namespace

UniformLookups TabulateUniformLookups() {
  UniformLookups lookups;
  for (std::int32_t entry = 0; entry < kRandomModulus; ++entry) {
    const float u = UniformFromEntry(entry);
    const auto e = static_cast<std::size_t>(entry);
    lookups.freePath[e] = entry > 0 ? -std::log(u) : 0.0f;
    lookups.azimuth[e] = AzimuthOf(u);
  }
  return lookups;
}

HistoryStream::HistoryStream(const RandomStream& state, const UniformLookups& lookups)
    : startLow_(state.lagLow), startHigh_(state.lagHigh), lookups_(&lookups) {
  const std::int32_t apart = ((state.lagHigh - state.lagLow) % 55 + 55) % 55;
  shortLag_ = apart == 0 ? 55 : 55 - apart;
  // The steps write downwards, so the entry just above the high lag holds the newest number,
  // X(n - 1), the next one up X(n - 2), and the entry at the high lag itself the oldest,
  // X(n - 55); the one below it X(n - 54).
  for (std::int32_t m = 0; m < 55; ++m)
    values_[static_cast<std::size_t>(m)] =
        static_cast<std::uint16_t>(state.seedTable[Wrapped(state.lagHigh - m)]);
  ComputeFrom(55);
}

RandomStream HistoryStream::State() const {
  // n numbers handed out in all; the last 55 of them are where the steps would have written
  // them, the newest just above the new high lag.
  const std::int32_t handedOut = (stepsBefore_ + (next_ - 55)) % 55;
  RandomStream state;
  const auto high = static_cast<std::int32_t>(Wrapped(startHigh_ - handedOut));
  for (std::int32_t m = 1; m <= 55; ++m)
    state.seedTable[Wrapped(high + m)] = values_[static_cast<std::size_t>(next_ - m)];
  state.lagHigh = high;
  state.lagLow = static_cast<std::int32_t>(Wrapped(startLow_ - handedOut));
  return state;
}

}  // namespace kelvane
