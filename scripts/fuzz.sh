#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer and runs each
# one for a bounded time on a copy of its seed corpus, so that the repository is never changed.
#
#   scripts/fuzz.sh [TARGET...]        all targets when none is named
#
# Environment:
#   FUZZ_TIME       seconds per target (default 30)
#   FUZZ_PARALLEL   targets run at the same time (default 1)
#   FUZZ_BUILD_DIR  build directory (default <repo>/build-fuzz)
#   FUZZ_CXX        the clang++ to use (default clang++)
#
# Exits non-zero when a target cannot be built, or when any target crashes, hangs, runs out of
# memory or reports a sanitizer error; the crashing inputs are kept in
# <build>/fuzz-artifacts/<target>/ and their paths are printed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}
seconds=${FUZZ_TIME:-30}
parallel=${FUZZ_PARALLEL:-1}
compiler=${FUZZ_CXX:-clang++}
all_targets=(fuzz_run_conditions fuzz_phantom_file fuzz_icrusoft fuzz_airmutr fuzz_mus fuzz_spectrum_file fuzz_result_file
             fuzz_engine_run fuzz_run_sums fuzz_chamber_file)

if [[ $# -gt 0 ]]; then targets=("$@"); else targets=("${all_targets[@]}"); fi
for t in "${targets[@]}"; do
  if [[ ! -d $repo/fuzz/corpus/$t ]]; then
    echo "fuzz.sh: unknown target $t (known: ${all_targets[*]})" >&2
    exit 2
  fi
done

# The sanitizers are given as flags here, so the hardening flags (fortified calls, which would
# hide overflows from them) are left out.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$repo" -B "$build" \
  -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DKELVANE_BUILD_FUZZ=ON -DKELVANE_HARDENING=OFF -DKELVANE_BUILD_FRONTEND=OFF -DKELVANE_BUILD_TOOLS=OFF \
  -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(( parallel > 4 ? 4 : (parallel < 2 ? 2 : parallel) ))"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target; its log goes to $work/<target>.log and its exit status to $work/<target>.rc.
run_one() {
  local t=$1
  local corpus=$work/corpus/$t
  mkdir -p "$corpus" "$work/tmp/$t" "$artifacts/$t"
  cp "$repo/fuzz/corpus/$t"/* "$corpus"/
  local rc=0
  (cd "$work/tmp/$t" && TMPDIR=$work/tmp/$t "$build/fuzz/$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -dict="$repo/fuzz/numbers.dict" -artifact_prefix="$artifacts/$t/" "$corpus") >"$work/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t.rc"
}

pending=("${targets[@]}")
while [[ ${#pending[@]} -gt 0 ]]; do
  batch=("${pending[@]:0:$parallel}")
  pending=("${pending[@]:$parallel}")
  for t in "${batch[@]}"; do
    echo "fuzz.sh: running $t for ${seconds} s"
    run_one "$t" &
  done
  wait
done

failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t.rc")
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$' || true)
  if [[ $rc -eq 0 ]]; then
    echo "fuzz.sh: $t: no finding (${runs:-?} runs)"
  else
    failed=1
    echo "fuzz.sh: $t: FAILED (exit status $rc); the end of its log:" >&2
    tail -n 60 "$work/$t.log" >&2
    grep -o "Test unit written to .*" "$work/$t.log" | sed 's/^Test unit written to /fuzz.sh: crashing input: /' >&2 || true
  fi
done
exit "$failed"
