#!/usr/bin/env bash
# The engine on a long phantom with a fine tally grid beside the 40 cm one on the result file's
# grid: the same joken.dat (the set-up screen's defaults, a 30 cm phantom), the same threads.
#
#   bench/phantom-scale.sh [HISTORIES] [BUILD_DIR] [THREADS] [LENGTH] [WIDTH]
#
# HISTORIES defaults to 1e8, THREADS to 15, LENGTH to 200 (cm) and WIDTH to 0.2 (cm, the ring
# width and the slice thickness of the long phantom's grid). BUILD_DIR defaults to build-bench,
# configured as a Release build when it does not exist yet. Each case runs kelvane-bench-phantom
# under /usr/bin/time -v; prints, per case, its grid, histories per second (of the wall clock and
# of processor time) and peak memory, the long phantom both folded by |z| and along both halves.
set -euo pipefail

histories=${1:-1e8}
threads=${3:-15}
length=${4:-200}
width=${5:-0.2}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build-bench}
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF \
    -DKELVANE_BUILD_FRONTEND=OFF -DKELVANE_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target kelvane-joken kelvane-bench-phantom -j4 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-phantom.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$top"/data/spectra/s120_body.csv "$work"/
(cd "$work" && "$build/tools/joken/kelvane-joken" --spectrum s120_body.csv --result bench \
   --focus 60 --width-rotation 40 --width-axial 10 --diameter 30 --histories "$histories" >/dev/null)

run_case() {
  local name=$1
  shift
  rm -f "$work"/bench.dose "$work"/bench.unc "$work"/bench.sums
  /usr/bin/time -v "$build/bench/kelvane-bench-phantom" "$work" --threads "$threads" "$@" \
    >"$work/out.txt" 2>"$work/time.txt"
  local peak_kb cpu
  peak_kb=$(sed -n 's/^.*Maximum resident set size (kbytes): *//p' "$work/time.txt")
  # Histories per second of processor time (user and system, all threads): less moved by other
  # work on the machine than the rate on the wall clock.
  cpu=$(awk -F': *' '/User time|System time/ { s += $2 } END { print s }' "$work/time.txt")
  printf '%-22s %-52s %12.0f histories/s %10.0f per CPU s  peak %5d MB\n' "$name" \
    "$(sed -n 's/^grid: //p' "$work/out.txt")" "$(sed -n 's/^histories\/s: //p' "$work/out.txt")" \
    "$(awk -v h="$(sed -n 's/^histories run: //p' "$work/out.txt")" -v c="$cpu" 'BEGIN { print h / c }')" \
    "$((peak_kb / 1024))"
}

run_case "40 cm" --length 40
run_case "$length cm, folded" --length "$length" --ring-width "$width" --slice-width "$width"
run_case "$length cm, both halves" --length "$length" --ring-width "$width" --slice-width "$width" --both-halves
