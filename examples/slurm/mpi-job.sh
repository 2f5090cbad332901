#!/bin/bash
# One run of Halvrun1 as an MPI job under Slurm: its histories spread over the job's tasks (the
# MPI ranks, rank 0 on the first node) and over each task's CPUs (its threads). Submit it from
# the directory that holds joken.dat and the physics data files ICRUSoft.dat, AirMUtr.dat and
# Mus.dat (all nodes must see that directory):
#
#   sbatch examples/slurm/mpi-job.sh [HALVRUN1_OPTION ...]       such as --seed 3 --output run-3
#
# Rank 0 writes the result there: the name on line 2 of joken.dat, or the --output given. srun
# starts the ranks through PMIx (Open MPI as Debian builds it); with KELVANE_MPI_LAUNCH=mpirun,
# Open MPI's own launcher starts them inside the allocation instead. Halvrun1, on PATH, must be
# the build with MPI. Change the #SBATCH lines to the cluster's nodes and partitions.
#SBATCH --job-name=kelvane-mpi
#SBATCH --nodes=2
#SBATCH --ntasks-per-node=4
#SBATCH --cpus-per-task=8
#SBATCH --time=02:00:00
#SBATCH --output=kelvane-mpi-%j.log
set -euo pipefail

# The threads of each rank: the CPUs Slurm gave each task.
threads=${SLURM_CPUS_PER_TASK:-1}
directory=${SLURM_SUBMIT_DIR:-$PWD}
if [ "${KELVANE_MPI_LAUNCH:-srun}" = mpirun ]; then
  launch=(mpirun -np "${SLURM_NTASKS:-1}" --map-by "slot:PE=$threads" --bind-to core)
else
  # srun does not take --cpus-per-task from the batch job (Slurm 22.05 and later): it is given.
  launch=(srun --mpi=pmix --cpus-per-task="$threads" --cpu-bind=cores)
fi
# End of input answers both of Halvrun1's Enter prompts.
"${launch[@]}" Halvrun1 --directory "$directory" --threads "$threads" "$@" </dev/null
