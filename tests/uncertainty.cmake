# The uncertainty of the dose: side files, honesty over seeds, merging, the computed reference and
# the stop at a target.
kelvane_add_test(uncertainty_test SOURCES uncertainty_test.cpp
                 LIBS kelvane_engine_run kelvane_run_result kelvane_result_file)
add_dependencies(uncertainty_test Halvrun1 kelvane-merge kelvane-joken)
