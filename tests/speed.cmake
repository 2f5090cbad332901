# The engine's fast paths (shortened searches, precomputed values) against the plain algorithms.

kelvane_add_test(speed_paths_test SOURCES speed_paths_test.cpp
                 LIBS kelvane_transport kelvane_beam_source kelvane_physics_tables kelvane_random_stream LABELS physics)

# The engine's dose against the plain reference algorithm's, statistically, in batches.
kelvane_add_test(statistical_comparison_test SOURCES statistical_comparison_test.cpp
                 LIBS kelvane_transport kelvane_beam_source kelvane_dose_tally kelvane_physics_tables
                      kelvane_run_conditions kelvane_run_conditions_writer kelvane_spectrum_file
                      kelvane_random_stream LABELS physics)
