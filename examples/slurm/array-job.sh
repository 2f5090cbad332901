#!/bin/bash
# One task of a job array of Halvrun1 runs: the run of joken.dat with the seed of the task's
# index, written as its own result NAME-seed-K.dose (with .unc and .sums) beside the other
# tasks' in the submit directory, so that the tasks share the folder without overwriting one
# another. NAME is KELVANE_NAME (default "run"). Runs with different seeds are independent; once
# every task has ended, merge-job.sh merges them. submit-array.sh submits both:
#
#   examples/slurm/submit-array.sh [SEEDS]
#
# or by hand: sbatch --array=0-15 examples/slurm/array-job.sh. Halvrun1 is looked for on PATH.
#SBATCH --job-name=kelvane-seed
#SBATCH --array=0-15
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=8
#SBATCH --time=02:00:00
#SBATCH --output=kelvane-seed-%a.log
set -euo pipefail

seed=${SLURM_ARRAY_TASK_ID:?"run as a task of a job array (sbatch --array=0-15)"}
threads=${SLURM_CPUS_PER_TASK:-1}
directory=${SLURM_SUBMIT_DIR:-$PWD}
name=${KELVANE_NAME:-run}
Halvrun1 --directory "$directory" --threads "$threads" --seed "$seed" \
  --output "$name-seed-$seed" </dev/null
