#!/usr/bin/env bash
# Installs the missing dependencies, builds everything in build/ with warnings as errors, and
# runs the whole test suite.
#
#   bash scripts/test.sh
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

bash "$top/scripts/install-deps.sh"

# The widget tests need no display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

cmake -S "$top" -B "$top/build" -DKELVANE_WERROR=ON
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" --output-on-failure -j"$jobs"
