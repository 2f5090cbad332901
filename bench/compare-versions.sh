#!/usr/bin/env bash
# Statistical comparison of the engine as it is on disk (the working tree, uncommitted edits
# included) against an earlier version, on the set-up screen's default case: the shipped data
# files, the 120 kV body-bowtie sample spectrum, F = 60 cm, a 40 x 10 cm beam, a 30 cm phantom.
# For a change that alters the bytes of the result file but must keep the physics.
#
#   bench/compare-versions.sh OLD_REF [HISTORIES] [BATCHES]
#
# HISTORIES defaults to 1e7, BATCHES to 20 (at least 10). OLD_REF is checked out into a temporary
# git worktree (removed on exit); it must have a batch tool of its own (bench/batch_dose.cpp, from
# commit d147631 on). Both trees are built in Release, in BUILD_ROOT/old and BUILD_ROOT/new
# (BUILD_ROOT defaults to a temporary directory; a given one keeps the new tree's build for the
# next call). OLD_REF "reference" compares the working tree's engine with its plain reference
# algorithms (engine/reference, kelvane-batch-dose --reference) instead, with no second tree. Both versions run the same joken.dat, and kelvane-dose-compare prints, for the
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

if [ "$old_ref" != reference ]; then
  old_commit=$(git -C "$top" rev-parse --verify --quiet "$old_ref^{commit}") || {
    echo "error: $old_ref is not a commit" >&2
    exit 2
  }
fi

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

# An old version runs its own batch tool, written against its own engine; this tree's is written
# against this engine's libraries and builds in no other tree.
if [ "$old_ref" != reference ]; then
  git -C "$top" worktree add --detach "$old_tree" "$old_commit" >/dev/null 2>&1
  if [ ! -f "$old_tree/bench/batch_dose.cpp" ]; then
    echo "error: $old_ref has no batch tool (bench/batch_dose.cpp); compare with a commit from d147631 on" >&2
    exit 2
  fi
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
if [ "$old_ref" = reference ]; then
  echo "building the working tree (Release)"
else
  echo "building $old_ref ($(git -C "$top" rev-parse --short "$old_commit")) and the working tree (Release)"
  rm -rf "$build_root/old"
  build "$old_tree" "$build_root/old" kelvane-batch-dose
fi
build "$top" "$build_root/new" kelvane-batch-dose kelvane-dose-compare kelvane-joken

case_dir=$work/case
mkdir "$case_dir"
cp "$top"/data/ICRUSoft.dat "$top"/data/AirMUtr.dat "$top"/data/Mus.dat "$top"/data/spectra/s120_body.csv "$case_dir"/
(cd "$case_dir" && "$build_root/new/tools/joken/kelvane-joken" --spectrum s120_body.csv --result bench \
   --focus 60 --width-rotation 40 --width-axial 10 --diameter 30 --histories "$histories" >/dev/null)

run() {  # NAME BUILD_DIR [--reference]
  local start end name=$1 dir=$2
  shift 2
  start=$(date +%s.%N)
  "$dir/bench/kelvane-batch-dose" "$case_dir" "$batches" "$work/$name.txt" "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v n="$name" -v a="$start" -v b="$end" 'BEGIN { printf "%s run: %.1f s\n", n, b - a }'
}
if [ "$old_ref" = reference ]; then
  run old "$build_root/new" --reference
else
  run old "$build_root/old"
fi
run new "$build_root/new"

status=0
"$build_root/new/bench/kelvane-dose-compare" "$work/old.txt" "$work/new.txt" || status=$?
exit "$status"
