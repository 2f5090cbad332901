# Jumps of the random stream far ahead.
kelvane_add_test(random_jump_test SOURCES random_jump_test.cpp LIBS kelvane_random_stream)
kelvane_add_test(parallel_run_test SOURCES parallel_run_test.cpp LIBS kelvane_parallel)

# Halvrun1 on threads and, when built with MPI, on the ranks of an MPI job.
kelvane_add_test(parallel_engine_test SOURCES parallel_engine_test.cpp LIBS kelvane_result_file)
add_dependencies(parallel_engine_test Halvrun1)
if(KELVANE_MPI AND MPIEXEC_EXECUTABLE)
  target_compile_definitions(parallel_engine_test PRIVATE KELVANE_MPIRUN="${MPIEXEC_EXECUTABLE}")
endif()
