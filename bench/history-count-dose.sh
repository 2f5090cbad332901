#!/usr/bin/env bash
# Whether the dose depends on the number of histories beyond noise: runs Halvrun1 on the shipped
# 60 keV sample conditions (data/samples/joken.dat: 34 x 1 cm at F = 60 cm, a 32 cm phantom) at
# several history counts and prints, for each, the volume-weighted mean total dose of the whole
# phantom (all 40 slices, the rings inside the phantom) and of its central slice.
#
#   bench/history-count-dose.sh [BUILD_DIR] [COUNT ...]
#
# BUILD_DIR defaults to build-bench (configured as a Release build when it does not exist yet);
# the counts default to 1e7 1e8 3e8. The runs are independent of each other and run one per
# core at a time. A sum that loses precision shows as a mean that drifts with the count: in
# single precision the whole-phantom mean fell by 1 % from 1e7 to 1e8 and by 6 % at 3e8.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1e7 1e8 3e8)
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF \
    -DKELVANE_BUILD_FRONTEND=OFF >/dev/null
fi
cmake --build "$build" --target Halvrun1 -j4 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-history-count.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Means of the total dose (column 4), each ring weighted by its area 2r - 1, over the rings
# inside the phantom (5 x the diameter of header line 5, at most 200).
means() {
  awk 'NR == 5 { rings = int($1 * 5 + 0.5); if (rings > 200) rings = 200 }
       NR > 6 { r = $1 + 0; if (r <= rings) { w = 2 * r - 1; all += $4 * w; n += w;
                if (NR <= 206) { centre += $4 * w; m += w } } }
       END { printf "%.6f %.6f\n", all / n, centre / m }' "$1"
}

for count in "${counts[@]}"; do
  dir=$work/$count
  mkdir -p "$dir"
  cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$dir"/
  exponent=$(printf '%.3E' "$count" | sed 's/E+\([0-9]\)$/E+0\1/')
  sed "7s/.*/$exponent\r/" "$top/data/samples/joken.dat" >"$dir/joken.dat"
  (cd "$dir" && "$build/engine/Halvrun1" </dev/null >console.txt 2>&1) &
  while [ "$(jobs -r | wc -l)" -ge "$(nproc)" ]; do sleep 1; done
done
wait

printf '%-12s %-22s %s\n' histories "whole-phantom mean" "central-slice mean"
for count in "${counts[@]}"; do
  result=$work/$count/sample60.dose
  if [ ! -f "$result" ]; then
    echo "error: the run of $count histories wrote no result:" >&2
    cat "$work/$count/console.txt" >&2
    exit 1
  fi
  read -r whole centre < <(means "$result")
  printf '%-12s %-22s %s\n' "$count" "$whole" "$centre"
done
