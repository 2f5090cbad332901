# A run stopped by a signal keeps a checkpoint of its chunks, resumed to the unstopped run's bytes;
# the checkpoint every N minutes; kelvane-merge and checkpoints; and, when Halvrun1 is built with
# MPI, all of it on the ranks of an MPI job.
kelvane_add_test(checkpoint_test SOURCES checkpoint_test.cpp
                 LIBS kelvane_engine_run kelvane_run_result kelvane_result_file)
add_dependencies(checkpoint_test Halvrun1 kelvane-merge)
if(KELVANE_MPI AND MPIEXEC_EXECUTABLE)
  target_compile_definitions(checkpoint_test PRIVATE KELVANE_MPIRUN="${MPIEXEC_EXECUTABLE}")
endif()
