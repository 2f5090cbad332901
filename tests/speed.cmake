# The engine's fast paths (shortened searches, precomputed values) against the plain algorithms.

kelvane_add_test(speed_paths_test SOURCES speed_paths_test.cpp
                 LIBS kelvane_transport kelvane_beam_source kelvane_physics_tables kelvane_random_stream LABELS physics)
