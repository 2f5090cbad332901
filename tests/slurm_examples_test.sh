#!/bin/bash
# The Slurm examples (examples/slurm) run end to end on this machine, with the Slurm variables
# set and sbatch and srun replaced by the stand-ins of tests/slurm on PATH:
#
#   slurm_examples_test.sh SOURCE_DIR BUILD_DIR [MPIRUN]
#
# - mpi-job.sh: Halvrun1 as two ranks (with MPIRUN; else one process) of SLURM_CPUS_PER_TASK
#   threads each writes the bytes of a run by hand in one process; stopped by a signal, it keeps
#   its checkpoint and is requeued, and started again it resumes it to the same bytes.
# - submit-array.sh: a job array of four seeds, each task its own --output in one folder, then the
#   merge job, which runs after the array: its merged result is the merge of the four by hand
#   (kelvane-merge), file for file.
set -euo pipefail

source_dir=$1
build_dir=$2
mpirun=${3:-}
examples=$source_dir/examples/slurm
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-slurm.XXXXXX")
trap 'rm -rf "$work"' EXIT
export KELVANE_SLURM_STAND_IN=$work/slurm
mkdir "$KELVANE_SLURM_STAND_IN"
export PATH=$source_dir/tests/slurm:$build_dir/engine:$build_dir/tools/merge:$PATH
# Open MPI leaves memory of its own allocated at exit, which a sanitizer build's leak check would
# report for every rank.
export ASAN_OPTIONS=detect_leaks=0

fail() {
  echo "FAIL: $*" >&2
  for log in "$KELVANE_SLURM_STAND_IN"/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# A run directory: the shipped data and the 60 keV sample at 1.5 x 10^4 histories (one chunk).
prepare() {
  mkdir -p "$1"
  cp "$source_dir"/data/ICRUSoft.dat "$source_dir"/data/AirMUtr.dat "$source_dir"/data/Mus.dat "$1"/
  sed '7s/^.*$/1.500E+04\r/' "$source_dir/data/samples/joken.dat" >"$1/joken.dat"
}

# The MPI job, submitted from its directory, against the same run in one process.
prepare "$work/by-hand"
(cd "$work/by-hand" && Halvrun1 --threads 1 </dev/null >/dev/null) || fail "Halvrun1 by hand"
prepare "$work/mpi"
ranks=1
[ -n "$mpirun" ] && ranks=2
(cd "$work/mpi" && KELVANE_SLURM_MPIRUN=$mpirun SLURM_NTASKS=$ranks SLURM_CPUS_PER_TASK=2 \
  sbatch "$examples/mpi-job.sh" >/dev/null) || fail "mpi-job.sh"
cmp "$work/by-hand/sample60.dose" "$work/mpi/sample60.dose" || fail "the MPI job's result differs"
cmp "$work/by-hand/sample60.unc" "$work/mpi/sample60.unc" || fail "the MPI job's .unc differs"
grep -q -- "--cpus-per-task=2 .*Halvrun1 --directory $work/mpi --threads 2\$" \
  "$KELVANE_SLURM_STAND_IN/srun.log" || fail "srun was not given the task's CPUs as threads"

# The MPI job stopped (each rank raises SIGTERM itself before its first chunk, as Slurm's signal
# would stop it) keeps its checkpoint and has itself requeued; started again, on one task, it
# resumes the checkpoint to the result of the run by hand.
prepare "$work/requeue"
stopped=$(cd "$work/requeue" && KELVANE_TEST_SIGNAL_AFTER_CHUNK=0 KELVANE_SLURM_MPIRUN=$mpirun \
  SLURM_NTASKS=$ranks SLURM_CPUS_PER_TASK=1 sbatch "$examples/mpi-job.sh") &&
  fail "the stopped MPI job ended well"
[ -f "$work/requeue/sample60.checkpoint.sums" ] || fail "the stopped MPI job kept no checkpoint"
[ ! -e "$work/requeue/sample60.dose" ] || fail "the stopped MPI job wrote a result"
grep -qx "$stopped" "$KELVANE_SLURM_STAND_IN/requeued" || fail "the stopped MPI job was not requeued"
(cd "$work/requeue" && KELVANE_SLURM_MPIRUN=$mpirun SLURM_NTASKS=1 SLURM_CPUS_PER_TASK=2 \
  sbatch "$examples/mpi-job.sh" >/dev/null) || fail "the requeued MPI job"
grep -q -- "--resume sample60.checkpoint.sums\$" "$KELVANE_SLURM_STAND_IN/srun.log" ||
  fail "the requeued MPI job did not resume the checkpoint"
cmp "$work/by-hand/sample60.dose" "$work/requeue/sample60.dose" || fail "the resumed result differs"
[ ! -e "$work/requeue/sample60.checkpoint.sums" ] || fail "the checkpoint stays after the result"

# The job array and its merge, in one shared folder.
prepare "$work/array"
(cd "$work/array" && SLURM_CPUS_PER_TASK=2 KELVANE_NAME=heart "$examples/submit-array.sh" 0-3 \
  >"$work/submitted.txt") || fail "submit-array.sh"
for seed in 0 1 2 3; do
  [ -f "$work/array/heart-seed-$seed.dose" ] || fail "no heart-seed-$seed.dose"
  grep -q $'^seeds = '$seed$'\r$' "$work/array/heart-seed-$seed.sums" || fail "seed $seed not run"
  grep -q $'^output = heart-seed-'$seed$'.dose\r$' "$work/array/heart-seed-$seed.sums" ||
    fail "heart-seed-$seed.sums does not record its --output"
done
[ ! -e "$work/array/sample60.dose" ] || fail "a task wrote the name of joken.dat"
array_id=$(awk '{ print $3 }' "$work/submitted.txt")
grep -qx "[0-9]* afterok:$array_id" "$KELVANE_SLURM_STAND_IN/dependencies" ||
  fail "the merge job does not wait for the array"
mkdir "$work/merged-by-hand"
kelvane-merge -o "$work/merged-by-hand/heart.dose" "$work"/array/heart-seed-{0,1,2,3}.sums >/dev/null ||
  fail "kelvane-merge by hand"
for extension in dose unc sums; do
  cmp "$work/merged-by-hand/heart.$extension" "$work/array/heart.$extension" ||
    fail "the merge job's heart.$extension is not the merge by hand"
done
grep -q $'^seeds = 0 1 2 3\r$' "$work/array/heart.sums" || fail "the merge does not hold the four seeds"
echo "Slurm examples: pass"
