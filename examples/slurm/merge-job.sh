#!/bin/bash
# Merges the results of a job array of array-job.sh into NAME.dose (with NAME.unc and NAME.sums)
# in the submit directory: every NAME-seed-K.sums there, in the order of the seeds. NAME is
# KELVANE_NAME (default "run"). Submitted by submit-array.sh to start once every task of the
# array has ended well (--dependency=afterok:ARRAY_JOB_ID). kelvane-merge is looked for on PATH.
#SBATCH --job-name=kelvane-merge
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --time=00:15:00
#SBATCH --output=kelvane-merge-%j.log
set -euo pipefail

directory=${SLURM_SUBMIT_DIR:-$PWD}
name=${KELVANE_NAME:-run}
cd "$directory"
shopt -s nullglob
runs=("$name"-seed-*.sums)
if [ ${#runs[@]} -eq 0 ]; then
  echo "merge-job.sh: no $name-seed-*.sums in $directory" >&2
  exit 1
fi
# By seed, 0 1 2 ... 10 11, as the merged files list them.
mapfile -t runs < <(printf '%s\n' "${runs[@]}" | sort -V)
kelvane-merge -o "$name.dose" "${runs[@]}"
