# The records module, the tally grid, the random stream, the run conditions file and the engine run driver.

kelvane_add_test(records_test SOURCES records_test.cpp LIBS kelvane_records)
kelvane_add_test(dose_grid_test SOURCES dose_grid_test.cpp LIBS kelvane_run_conditions)
kelvane_add_test(random_stream_test SOURCES random_stream_test.cpp LIBS kelvane_random_stream)
kelvane_add_test(run_conditions_test SOURCES run_conditions_test.cpp
                 LIBS kelvane_run_conditions kelvane_run_conditions_writer)
kelvane_add_test(engine_run_test SOURCES engine_run_test.cpp
                 LIBS kelvane_engine_run kelvane_run_conditions_writer kelvane_progress_record)
# The exit status is checked on the program itself.
add_dependencies(engine_run_test Halvrun1)
