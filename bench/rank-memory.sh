#!/usr/bin/env bash
# Rank 0's peak memory in an MPI job of Halvrun1: runs the same joken.dat (the set-up screen's
# default case: the shipped data, the 120 kV body-bowtie sample spectrum, F = 60 cm, a 40 x 10 cm
# beam, a 30 cm phantom) as 1, 2, 4 and 8 local ranks of one thread each, with rank 0 alone under
# /usr/bin/time -v, and prints its maximum resident set size beside the job's size. Checks that
# every job wrote the same result file.
#
#   bench/rank-memory.sh [HISTORIES] [BUILD_DIR] [MPIRUN]
#
# HISTORIES defaults to 1e6; BUILD_DIR to build-bench (a Release build, configured when missing,
# with MPI); MPIRUN to mpirun on PATH (started with --oversubscribe, so that 8 ranks run on a
# machine of fewer cores).
set -euo pipefail

histories=${1:-1e6}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build-bench}
mpirun=${3:-mpirun}
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF \
    -DKELVANE_BUILD_FRONTEND=OFF >/dev/null
fi
cmake --build "$build" --target Halvrun1 kelvane-joken -j4 >/dev/null
if ! grep -q '^KELVANE_MPI:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "error: $build is built without MPI (KELVANE_MPI=OFF): install libopenmpi-dev" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-ranks.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$top"/data/spectra/s120_body.csv "$work"/
(cd "$work" && "$build/tools/joken/kelvane-joken" --spectrum s120_body.csv --result ranks \
  --histories "$histories" >/dev/null)

# Rank 0 under /usr/bin/time; Open MPI names each rank in OMPI_COMM_WORLD_RANK.
cat >"$work/rank.sh" <<EOF
#!/bin/sh
if [ "\${OMPI_COMM_WORLD_RANK:-0}" = 0 ]; then
  exec /usr/bin/time -v -o "$work/time.\$OMPI_COMM_WORLD_SIZE" "$build/engine/Halvrun1" --threads 1
fi
exec "$build/engine/Halvrun1" --threads 1
EOF
chmod +x "$work/rank.sh"

printf '%-6s %18s\n' ranks "rank 0 peak MB"
for ranks in 1 2 4 8; do
  rm -f "$work/ranks.dose"
  (cd "$work" && "$mpirun" --oversubscribe --allow-run-as-root -np "$ranks" "$work/rank.sh" \
    </dev/null >"console.$ranks" 2>&1)
  kb=$(sed -n 's/^.*Maximum resident set size (kbytes): *//p' "$work/time.$ranks")
  awk -v r="$ranks" -v k="$kb" 'BEGIN { printf "%-6s %18.1f\n", r, k / 1024 }'
  cp "$work/ranks.dose" "$work/result.$ranks"
  if ! cmp -s "$work/result.$ranks" "$work/result.1"; then
    echo "error: $ranks ranks wrote another result file than 1 rank" >&2
    exit 1
  fi
done
