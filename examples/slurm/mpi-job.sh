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
#
# Two minutes before the time limit Slurm sends SIGUSR1 to this script (--signal=B:USR1@120),
# which passes it on to the ranks (srun and mpirun send it to every task): every rank stops at its
# next chunk, and rank 0 keeps the chunks finished in the checkpoint NAME.checkpoint.sums (NAME
# from --output, else line 2 of joken.dat). The job is then requeued (--requeue) and, started
# again, resumes it (--resume) on whatever number of tasks it gets.
#SBATCH --job-name=kelvane-mpi
#SBATCH --nodes=2
#SBATCH --ntasks-per-node=4
#SBATCH --cpus-per-task=8
#SBATCH --time=02:00:00
#SBATCH --signal=B:USR1@120
#SBATCH --requeue
#SBATCH --open-mode=append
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
# The run's checkpoint, resumed when an earlier start of the job left it.
name=""
resume=()
arguments=("$@")
for ((i = 0; i < ${#arguments[@]}; ++i)); do
  case ${arguments[i]} in
    --output) name=${arguments[i + 1]:-} ;;
    --output=*) name=${arguments[i]#--output=} ;;
    --resume | --resume=*) resume=(none) ;;
  esac
done
[ -n "$name" ] || name=$(sed -n '2{s/\r$//;s/ *$//;p}' "$directory/joken.dat")
checkpoint=${name%.dose}.checkpoint.sums
if [ ${#resume[@]} -eq 0 ] && [ -f "$directory/$checkpoint" ]; then
  resume=(--resume "$checkpoint")
  echo "Resuming $checkpoint"
else
  resume=()
fi
# End of input answers both of Halvrun1's Enter prompts. The run goes in the background, so that
# the script can pass Slurm's signal on to it.
"${launch[@]}" Halvrun1 --directory "$directory" --threads "$threads" "${resume[@]}" "$@" \
  </dev/null &
run=$!
trap 'kill -USR1 "$run" 2>/dev/null || true' USR1
status=0
wait "$run" || status=$?
# A signal ends the first wait at once; the second waits for the run to end.
if kill -0 "$run" 2>/dev/null; then
  status=0
  wait "$run" || status=$?
fi
if [ "$status" -ne 0 ] && [ -f "$directory/$checkpoint" ] && [ -n "${SLURM_JOB_ID:-}" ]; then
  echo "Stopped with the checkpoint $checkpoint: requeueing job $SLURM_JOB_ID"
  scontrol requeue "$SLURM_JOB_ID"
fi
exit "$status"
