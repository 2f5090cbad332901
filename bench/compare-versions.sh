#!/usr/bin/env bash
# Statistical comparison of the engine as it is on disk (the working tree, uncommitted edits
# included) against an earlier version, on the set-up screen's default case: the shipped data
# files, the 120 kV body-bowtie sample spectrum, F = 60 cm, a 40 x 10 cm beam, a 30 cm phantom.
# For a change that alters the bytes of the result file but must keep the physics.
#
#   bench/compare-versions.sh OLD_REF [HISTORIES] [BATCHES]
#
# HISTORIES defaults to 1e7, BATCHES to 20 (at least 10). OLD_REF is checked out into a temporary
# git worktree (removed on exit); kelvane-batch-dose, whose source is copied from this tree, is
# added to it if missing. Both trees are built in Release, in BUILD_ROOT/old and BUILD_ROOT/new
# (BUILD_ROOT defaults to a temporary directory; a given one keeps the new tree's build for the
# next call). Both versions run the same joken.dat, and kelvane-dose-compare prints, for the
# cells inside the phantom, the ring sums over the slices of the beam and the whole-phantom mean
# dose, of the primary, scattered and total dose: chi^2/dof with its expectation, the fractions
# with |z| < 2 and < 3, the largest |z| and where, and the mean dose ratio new/old. It fails
# (exit status 1) when a cell's z lies beyond a normal score of 5.5, a ring sum's beyond 4.5,
# the phantom mean dose's beyond 4, or a sum of z^2 more than 5 of its standard deviations above
# its expectation. The last line is "comparison: pass" or "comparison: FAIL".
#
# What the test can and cannot see. The two versions start from the same random stream, so until
# their histories diverge (the first time one draws a different count of numbers) they run the
# same histories, and even after that they tend to fall back into step on the same numbers a few
# histories apart. The runs are therefore positively correlated, and correlation only makes every
# |z| smaller: a sum of z^2 well below its expectation is expected here and is reported, not
# failed. The check is conservative in the direction of passing: a small bias can hide in the
# shared noise. A paired comparison (batch b of the new run against batch b of the old) would
# remove the shared noise, but it is not possible: once the histories diverge the same numbers
# land in histories of other batches, so the pairs are not the pairs that share noise. The test
# relies instead on enough histories: at 10^7 a ring sum has an error of about 1 to 3 %, so a
# systematic change of a few per cent in a ring, or of about 0.3 % in the mean dose of the
# phantom, is what it resolves; use 10^8 for a finer check. kelvane-batch-dose's SEED argument
# makes independent runs of one version, to see the figures that noise alone gives.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: bench/compare-versions.sh OLD_REF [HISTORIES] [BATCHES]" >&2
  exit 2
fi
old_ref=$1
histories=${2:-1e7}
batches=${3:-20}
top=$(cd "$(dirname "$0")/.." && pwd)

old_commit=$(git -C "$top" rev-parse --verify --quiet "$old_ref^{commit}") || {
  echo "error: $old_ref is not a commit" >&2
  exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-compare.XXXXXX")
old_tree=$work/old-tree
cleanup() {
  git -C "$top" worktree remove --force "$old_tree" >/dev/null 2>&1 || true
  git -C "$top" worktree prune || true
  rm -rf "$work"
}
trap cleanup EXIT
build_root=${BUILD_ROOT:-$work/build}
mkdir -p "$build_root"
build_root=$(cd "$build_root" && pwd)

git -C "$top" worktree add --detach "$old_tree" "$old_commit" >/dev/null 2>&1
# A version with a batch tool of its own runs that one, which is written against its own engine;
# an older one gets this tree's (from before the engine's headers moved into folders, whose
# include paths it would not find).
if [ ! -f "$old_tree/bench/batch_dose.cpp" ]; then
  cp "$top/bench/batch_dose.cpp" "$top/bench/dose_statistics.h" "$old_tree/bench/"
fi
if ! grep -q 'kelvane-batch-dose' "$old_tree/bench/CMakeLists.txt"; then
  cat >>"$old_tree/bench/CMakeLists.txt" <<'EOF'

add_executable(kelvane-batch-dose batch_dose.cpp)
target_link_libraries(kelvane-batch-dose PRIVATE
  kelvane_transport kelvane_beam_source kelvane_dose_tally kelvane_physics_tables
  kelvane_run_conditions)
EOF
fi

build() {  # SOURCE BUILD_DIR TARGET...
  local source=$1 dir=$2
  shift 2
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF \
    -DKELVANE_BUILD_FRONTEND=OFF -DKELVANE_BUILD_BENCH=ON >"$dir.log" 2>&1 &&
    cmake --build "$dir" --target "$@" -j2 >>"$dir.log" 2>&1 || {
      echo "error: the build in $dir failed; its output:" >&2
      tail -n 30 "$dir.log" >&2
      exit 1
    }
}
echo "building $old_ref ($(git -C "$top" rev-parse --short "$old_commit")) and the working tree (Release)"
rm -rf "$build_root/old"
build "$old_tree" "$build_root/old" kelvane-batch-dose
build "$top" "$build_root/new" kelvane-batch-dose kelvane-dose-compare kelvane-joken

case_dir=$work/case
mkdir "$case_dir"
cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$top"/data/spectra/s120_body.csv "$case_dir"/
(cd "$case_dir" && "$build_root/new/tools/joken/kelvane-joken" --spectrum s120_body.csv --result bench \
   --focus 60 --width-rotation 40 --width-axial 10 --diameter 30 --histories "$histories" >/dev/null)

run() {  # NAME BUILD_DIR
  local start end
  start=$(date +%s.%N)
  "$2/bench/kelvane-batch-dose" "$case_dir" "$batches" "$work/$1.txt" >/dev/null
  end=$(date +%s.%N)
  awk -v n="$1" -v a="$start" -v b="$end" 'BEGIN { printf "%s run: %.1f s\n", n, b - a }'
}
run old "$build_root/old"
run new "$build_root/new"

status=0
"$build_root/new/bench/kelvane-dose-compare" "$work/old.txt" "$work/new.txt" || status=$?
exit "$status"
