# The Slurm examples (examples/slurm), run here with stand-ins for sbatch and srun (tests/slurm):
# an MPI job, on the ranks of the local mpirun when Halvrun1 is built with MPI, and a job array
# of seeds with its merge job.
set(kelvane_slurm_mpirun "")
if(KELVANE_MPI AND MPIEXEC_EXECUTABLE)
  set(kelvane_slurm_mpirun "${MPIEXEC_EXECUTABLE}")
endif()
add_test(NAME SlurmExamples
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/slurm_examples_test.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR} "${kelvane_slurm_mpirun}")
