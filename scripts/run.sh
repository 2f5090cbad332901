#!/usr/bin/env bash
# Installs the missing dependencies, builds a Release engine, prepares the working directory
# run/ with the physics data files and the sample run conditions, and runs the engine there
# unattended.
#
#   bash scripts/run.sh
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$top/build-release
work=$top/run

bash "$top/scripts/install-deps.sh"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF
cmake --build "$build" --target Halvrun1 -j"$(nproc)"

mkdir -p "$work"
cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$work"/
cp "$top"/data/samples/joken.dat "$work"/joken.dat

# The result file is named on line 2 of joken.dat (trailing blanks are not part of it).
result=$(sed -n 2p "$work/joken.dat" | tr -d '\r' | sed 's/ *$//')

echo "run.sh: running Halvrun1 in $work (this takes a while: 1e7 histories)"
# A closed standard input counts as Enter at both prompts.
(cd "$work" && "$build/engine/Halvrun1" < /dev/null)

echo "run.sh: the result is $work/$result"
