#!/usr/bin/env bash
# Checks that every tracked C++ source and header is formatted as the pinned .clang-format says;
# prints the places that are not and exits 1. Fix them with:
#
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
clang-format --version
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "check-format: every source is formatted"
