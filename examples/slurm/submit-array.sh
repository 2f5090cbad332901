#!/bin/bash
# Submits a job array of Halvrun1 runs, one seed a task (array-job.sh), and the job that merges
# them (merge-job.sh), which Slurm holds until every task of the array has ended well. Run it
# from the directory that holds joken.dat and the physics data files:
#
#   examples/slurm/submit-array.sh [SEEDS]
#
# SEEDS as sbatch --array takes them (default 0-15; seeds go from 0 to 4095). The merged result
# is NAME.dose, NAME being KELVANE_NAME (default "run"), which the jobs take from the environment
# of the submission. Prints the two job ids.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
seeds=${1:-0-15}
array=$(sbatch --parsable --array="$seeds" "$here/array-job.sh")
array=${array%%;*}  # "ID;CLUSTER" on a federation of clusters
merge=$(sbatch --parsable --dependency="afterok:$array" "$here/merge-job.sh")
echo "array job $array (seeds $seeds), merge job ${merge%%;*}"
