#!/usr/bin/env bash
# Whole-run benchmark of the engine at the set-up screen's defaults: the shipped data files, the
# 120 kV body-bowtie sample spectrum, F = 60 cm, a 40 x 10 cm beam, a 30 cm phantom.
#
#   bench/run-default.sh [HISTORIES] [BUILD_DIR] [THREADS]
#
# THREADS (default: single) runs Halvrun1 --single-stream, the one sequence on one thread, whose
# result kelvane-bench-run must reproduce byte for byte; a number runs Halvrun1 --threads THREADS
# in chunks, and the interactions are then counted on the single stream's histories, which are
# others but the same in number within a few millionths at 10^7 histories. With a number, the
# chunked run and the single stream are then run five times each, alternating, and the fastest
# chunked run's wall time is printed over the fastest single stream's ("over --single-stream"):
# with THREADS 1, what the chunks cost beside the histories.
#
# HISTORIES defaults to 1e7; BUILD_DIR to build-bench, configured here as a Release build when it
# does not exist yet; the three programs are brought up to date in it before the run. Runs
# Halvrun1 in batch under /usr/bin/time -v, then kelvane-bench-run on the same joken.dat for the
# number of interactions (the console program does not report it; the in-process run must write
# the same result file, which is checked), then the floor benchmark BM_InteractionFloor (the work
# no interaction can do without, bench/engine_bench.cpp) with the engine's table sizes and with
# tables that fit in the first-level cache, and BM_InteractionFloorWithCompton, the same work with
# the engine's Compton sampling in place of the numbers drawn for it. Prints histories per second, interactions per
# history, nanoseconds per interaction beside the floor's and their ratio, and the peak memory;
# the last line is "histories/s: N",
# counting the histories actually run (bins 1 to 9 and the truncation of every bin's count make
# that a little less than HISTORIES).
set -euo pipefail

histories=${1:-1e7}
threads=${3:-single}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build-bench}
mkdir -p "$build"
build=$(cd "$build" && pwd)
programs=("$build/engine/Halvrun1" "$build/tools/joken/kelvane-joken" "$build/bench/kelvane-bench-run"
  "$build/bench/kelvane-engine-bench")

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF \
    -DKELVANE_BUILD_FRONTEND=OFF -DKELVANE_BUILD_BENCH=ON >/dev/null
elif [ ! -x "$build/bench/kelvane-bench-run" ]; then
  cmake -S "$top" -B "$build" -DKELVANE_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target Halvrun1 kelvane-joken kelvane-bench-run kelvane-engine-bench -j4 >/dev/null || true
for program in "${programs[@]}"; do
  if [ ! -x "$program" ]; then
    echo "error: $program was not built (kelvane-bench-run needs Google Benchmark, libbenchmark-dev)" >&2
    exit 1
  fi
done
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$build_type" != Release ]; then
  echo "warning: $build is a '${build_type:-default}' build; the figures are meant for Release" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/engine" "$work/in-process" "$work/single"
for dir in "$work/engine" "$work/in-process" "$work/single"; do
  cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$top"/data/spectra/s120_body.csv "$dir"/
  (cd "$dir" && "$build/tools/joken/kelvane-joken" --spectrum s120_body.csv --result bench \
     --focus 60 --width-rotation 40 --width-axial 10 --diameter 30 --histories "$histories" >/dev/null)
done

# The whole program, loading and writing included; end of input answers both Enter prompts.
start=$(date +%s.%N)
if [ "$threads" = single ]; then
  engine_options=(--single-stream)
else
  engine_options=(--threads "$threads")
fi
(cd "$work/engine" && /usr/bin/time -v "$build/engine/Halvrun1" "${engine_options[@]}" </dev/null >console.txt 2>time.txt)
end=$(date +%s.%N)
# The chunked run beside the single stream: five of each, alternating, the fastest of each kept
# (the machine's other work only ever slows a run down).
single_seconds=""
chunked_seconds=""
if [ "$threads" != single ]; then
  elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
  faster() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
  for _ in 1 2 3 4 5; do
    for mode in single chunked; do
      if [ "$mode" = single ]; then options=(--single-stream); else options=(--threads "$threads"); fi
      rm -f "$work/single/bench".*
      t0=$(date +%s.%N)
      (cd "$work/single" && "$build/engine/Halvrun1" "${options[@]}" </dev/null >console.txt)
      t1=$(date +%s.%N)
      if [ "$mode" = single ]; then
        single_seconds=$(faster "$single_seconds" "$(elapsed "$t0" "$t1")")
      else
        chunked_seconds=$(faster "$chunked_seconds" "$(elapsed "$t0" "$t1")")
      fi
    done
  done
fi

"$build/bench/kelvane-bench-run" "$work/in-process" >"$work/counts.txt"
if [ "$threads" = single ] && ! cmp -s "$work/engine/bench.dose" "$work/in-process/bench.dose"; then
  echo "error: kelvane-bench-run did not reproduce Halvrun1's result file; its counts do not apply" >&2
  exit 1
fi

# The floor, on the same core right after the run: real time per iteration (one interaction).
"$build/bench/kelvane-engine-bench" --benchmark_filter='^BM_InteractionFloor(WithCompton)?/' \
  --benchmark_format=csv --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  2>/dev/null >"$work/floor.csv"
floor_ns() {
  awk -F, -v name="\"BM_InteractionFloor$1_median\"" '$1 == name { printf "%.1f", $3 }' "$work/floor.csv"
}
floor_tables=$(floor_ns /16384)
floor_l1=$(floor_ns /1024)
compton_tables=$(floor_ns WithCompton/16384)
compton_l1=$(floor_ns WithCompton/1024)
if [ -z "$floor_tables" ] || [ -z "$floor_l1" ] || [ -z "$compton_tables" ] || [ -z "$compton_l1" ]; then
  echo "error: the floor benchmark BM_InteractionFloor gave no time" >&2
  exit 1
fi

peak_kb=$(sed -n 's/^.*Maximum resident set size (kbytes): *//p' "$work/engine/time.txt")
ran=$(sed -n 's/^histories run: *//p' "$work/counts.txt")
interactions=$(sed -n 's/^interactions: *//p' "$work/counts.txt")
seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')

echo "threads:              $threads"
echo "histories requested:  $(awk -v h="$histories" 'BEGIN { printf "%.0f", h }')"
echo "histories run:        $ran"
echo "interactions:         $interactions"
echo "wall time:            $seconds s (Halvrun1, loading and result file included)"
if [ -n "$single_seconds" ]; then
  echo "fastest of 5:         $chunked_seconds s (--threads $threads), $single_seconds s (--single-stream), alternating"
  awk -v a="$chunked_seconds" -v b="$single_seconds" 'BEGIN { printf "over --single-stream: %.3f\n", a / b }'
fi
echo "peak memory:          $((peak_kb / 1024)) MB ($peak_kb kB)"
awk -v i="$interactions" -v h="$ran" -v s="$seconds" -v f="$floor_tables" -v l="$floor_l1" \
  -v cf="$compton_tables" -v cl="$compton_l1" 'BEGIN {
  printf "interactions/history: %.3f\n", i / h
  printf "ns/interaction:       %.1f\n", s * 1e9 / i
  printf "floor ns/interaction: %.1f (engine-size tables), %.1f (L1-size tables)\n", f, l
  printf "ratio to the floor:   %.2f\n", s * 1e9 / i / f
  printf "floor with Compton:   %.1f (engine-size tables), %.1f (L1-size tables)\n", cf, cl
  printf "ratio to that floor:  %.2f\n", s * 1e9 / i / cf
  printf "ns/history:           %.1f\n", s * 1e9 / h
  printf "histories/s: %.0f\n", h / s }'
