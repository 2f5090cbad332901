#!/usr/bin/env bash
# Installs the missing dependencies, builds a Release build, and prepares the working directory
# run/ with the physics data files, the sample spectrum files and the sample run conditions.
# With a display ($DISPLAY or $WAYLAND_DISPLAY set) it then opens the front end Kelvane-1 there:
# its set-up screen lists the sample spectra, and a run writes joken.dat and the result into
# run/. Without a display it runs the engine there unattended on the sample run conditions and
# says where the result went.
#
#   bash scripts/run.sh
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$top/build-release
work=$top/run

bash "$top/scripts/install-deps.sh"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF

mkdir -p "$work"
cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$work"/
cp "$top"/data/spectra/*.csv "$work"/

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  # Kelvane-1 finds Halvrun1 beside it in the build directory and starts it in a terminal window.
  if cmake --build "$build" --target Kelvane-1 -j"$(nproc)"; then
    echo "run.sh: opening Kelvane-1 in $work (results are written there)"
    cd "$work"
    exec "$build/Kelvane-1"
  fi
  echo "run.sh: the front end could not be built; running the engine job instead" >&2
fi

cmake --build "$build" --target Halvrun1 -j"$(nproc)"
cp "$top"/data/samples/joken.dat "$work"/joken.dat

# The result file is named on line 2 of joken.dat (trailing blanks are not part of it).
result=$(sed -n 2p "$work/joken.dat" | tr -d '\r' | sed 's/ *$//')

echo "run.sh: running Halvrun1 in $work (this takes a while: 1e7 histories)"
# A closed standard input counts as Enter at both prompts.
(cd "$work" && "$build/engine/Halvrun1" < /dev/null)

echo "run.sh: the result is $work/$result"
