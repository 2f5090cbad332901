# A run stopped by a signal keeps a checkpoint of its chunks, resumed to the unstopped run's bytes;
# the checkpoint every N minutes; kelvane-merge and checkpoints.
kelvane_add_test(checkpoint_test SOURCES checkpoint_test.cpp
                 LIBS kelvane_engine_run kelvane_run_result kelvane_result_file)
add_dependencies(checkpoint_test Halvrun1 kelvane-merge)
