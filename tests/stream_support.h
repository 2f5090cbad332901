// Comparing two random streams by the numbers they give next.
#pragma once

#include "engine/random/random_stream.h"

namespace kelvane::testing {

// Whether `a` and `b` give the same next `count` numbers.
inline bool SameNumbers(RandomStream a, RandomStream b, int count = 300) {
  for (int n = 0; n < count; ++n) {
    if (NextEntry(a) != NextEntry(b)) return false;
  }
  return true;
}

}  // namespace kelvane::testing
