// The whole-file helpers of tests/support/files.h under the names some tests still use.
#pragma once

#include "tests/support/files.h"

namespace kelvane::test {

using testing::CrLfLines;
using testing::Lines;
using testing::ReadFile;
using testing::WriteFile;

}  // namespace kelvane::test
