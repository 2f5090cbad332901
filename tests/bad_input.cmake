# Bad input for every reader of an outside file, and the safe replacement of the files the
# programs write.
kelvane_add_test(bad_input_test SOURCES bad_input_test.cpp
                 LIBS kelvane_run_conditions kelvane_run_conditions_writer kelvane_physics_tables
                      kelvane_spectrum_file kelvane_viewer kelvane_dose_tally kelvane_setup_rules)
# The engine and kelvane-joken are run on bad input as well.
add_dependencies(bad_input_test Halvrun1 kelvane-joken)
kelvane_add_test(safe_write_test SOURCES safe_write_test.cpp
                 LIBS kelvane_engine_run kelvane_run_conditions_writer kelvane_dose_tally)
add_dependencies(safe_write_test Halvrun1)
