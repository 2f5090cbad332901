// Jumping the random stream ahead: the state that M single steps would reach, computed in a
// time that grows with log M rather than M.
//
// The stream is the sequence X(t) = (X(t - 24) + X(t - 55)) mod 16384, and its state is the window
// of the last 55 numbers. The recurrence is linear, so X(t + e) is, for every e, one fixed
// combination of the window's numbers: with the window starting at t, X(t + e) = sum over i of
// c_i X(t + i), where c_0 + c_1 x + ... + c_54 x^54 is x^e modulo the characteristic polynomial
// x^55 - x^31 - 1, all coefficients taken mod 16384. x^e is found by repeated squaring.
#pragma once

#include <array>
#include <cstdint>

#include "engine/random/random_stream.h"

namespace kelvane {

// A count of steps of the stream, or a place in it counted in numbers from its start: the
// period, 2^13 (2^55 - 1), is about 2^68, beyond 64 bits.
__extension__ typedef unsigned __int128 StreamSteps;

// The period of the sequence from InitialiseRandomStream: 2^13 (2^55 - 1) numbers.
inline constexpr StreamSteps kStreamPeriod = (StreamSteps{1} << 13) * ((StreamSteps{1} << 55) - 1);

// A jump of a fixed number of steps, prepared once (a few hundred microseconds for 2^40 steps)
// and then applied to any state in a few microseconds: the 55 combinations that give the new
// window from the old one.
class StreamJump {
 public:
  explicit StreamJump(StreamSteps steps);

  StreamSteps steps() const { return steps_; }

  // The state `steps` single steps after `stream` (whose lags must be 31 apart, as every state
  // reached from InitialiseRandomStream's filling is), with the lags at 24 and 55: the numbers it
  // gives from there are the numbers `stream` would give after `steps` draws.
  RandomStream Apply(const RandomStream& stream) const;

 private:
  StreamSteps steps_;
  // combination[m][i]: the weight of the old window's number i in the new window's number m.
  std::array<std::array<std::uint16_t, 55>, 55> combination_{};
};

// StreamJump(steps).Apply(stream).
RandomStream JumpAhead(const RandomStream& stream, StreamSteps steps);

}  // namespace kelvane
