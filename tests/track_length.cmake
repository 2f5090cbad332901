# The track-length dose estimator: the walk of a flight through the grid, its coefficient from the
# engine's own sampler, and its dose against the analog dose in runs of the engine.
kelvane_add_test(track_length_test SOURCES track_length_test.cpp
                 LIBS kelvane_engine_run kelvane_run_result kelvane_track_length kelvane_result_file
                 LABELS physics)
if(KELVANE_SANITIZE)
  target_compile_definitions(track_length_test PRIVATE KELVANE_SANITIZED_BUILD=1)
endif()
