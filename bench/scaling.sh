#!/usr/bin/env bash
# Thread scaling of Halvrun1 on the set-up screen's default case (the shipped data, the 120 kV
# body-bowtie sample spectrum, F = 60 cm, a 40 x 10 cm beam, a 30 cm phantom): runs the same
# joken.dat on 1, 2, 4, 8 threads and on all cores, one after another, and prints side by side
# the wall time, the CPU time, histories per second of wall time and per CPU-second, the speed-up
# and the parallel efficiency (histories per CPU-second over the one-thread run's). Checks that
# every run wrote the same result file.
#
#   bench/scaling.sh [HISTORIES] [BUILD_DIR]
#
# HISTORIES defaults to 1e8; BUILD_DIR to build-bench (a Release build, configured when missing).
set -euo pipefail

histories=${1:-1e8}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build-bench}
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF \
    -DKELVANE_BUILD_FRONTEND=OFF >/dev/null
fi
cmake --build "$build" --target Halvrun1 kelvane-joken -j4 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$top"/data/spectra/s120_body.csv "$work"/
(cd "$work" && "$build/tools/joken/kelvane-joken" --spectrum s120_body.csv --result scaling \
  --histories "$histories" >/dev/null)
run_histories=$(awk 'NR == 7 { printf "%.0f", $1 }' "$work/joken.dat")

cores=$(nproc)
counts=(1 2 4 8)
[ "$cores" -gt 8 ] && counts+=("$cores")
printf '%-8s %9s %9s %14s %14s %9s %11s\n' threads "wall s" "CPU s" "hist/s wall" "hist/CPU-s" speed-up efficiency
base_wall=""
base_cpu_rate=""
for threads in "${counts[@]}"; do
  [ "$threads" -le "$cores" ] || continue
  (cd "$work" && /usr/bin/time -f '%e %U %S' -o "time.$threads" \
    "$build/engine/Halvrun1" --threads "$threads" </dev/null >"console.$threads" 2>&1) ||
    { cat "$work/console.$threads" >&2; exit 1; }
  mv "$work/scaling.dose" "$work/result.$threads"
  read -r wall user system <"$work/time.$threads"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  wall_rate=$(awk -v n="$run_histories" -v t="$wall" 'BEGIN { printf "%.3g", n / t }')
  cpu_rate=$(awk -v n="$run_histories" -v t="$cpu" 'BEGIN { printf "%.3g", n / t }')
  if [ -z "$base_wall" ]; then
    base_wall=$wall
    base_cpu_rate=$cpu_rate
  fi
  speedup=$(awk -v a="$base_wall" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')
  efficiency=$(awk -v a="$cpu_rate" -v b="$base_cpu_rate" 'BEGIN { printf "%.2f", a / b }')
  printf '%-8s %9s %9s %14s %14s %9s %11s\n' "$threads" "$wall" "$cpu" "$wall_rate" "$cpu_rate" "$speedup" "$efficiency"
  if ! cmp -s "$work/result.1" "$work/result.$threads"; then
    echo "error: the result of $threads threads differs from the one-thread result" >&2
    exit 1
  fi
done
echo "every thread count wrote the same result file"
