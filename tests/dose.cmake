# Tests of the beam source, the transport, the dose tally and the engine's physics as a whole.

kelvane_add_test(beam_source_test SOURCES beam_source_test.cpp LIBS kelvane_beam_source kelvane_reference)
kelvane_add_test(dose_tally_test SOURCES dose_tally_test.cpp LIBS kelvane_dose_tally)
kelvane_add_test(transport_test SOURCES transport_test.cpp LIBS kelvane_transport)

# Runs the shipped data through the transport in-process and the built Halvrun1 in temporary
# working directories; the golden case lives in tests/golden/.
kelvane_add_test(engine_physics_test SOURCES engine_physics_test.cpp LIBS kelvane_transport LABELS physics)
add_dependencies(engine_physics_test Halvrun1)
if(KELVANE_SANITIZE)
  # Sanitizers slow the history loop several times over: run fewer histories.
  target_compile_definitions(engine_physics_test PRIVATE KELVANE_SANITIZED_BUILD=1)
endif()

# Phantoms of any length, diameter and material through the engine run, on their tally grids.
kelvane_add_test(phantom_grid_test SOURCES phantom_grid_test.cpp
                 LIBS kelvane_engine_run kelvane_run_conditions_writer kelvane_result_file)
if(KELVANE_SANITIZE)
  target_compile_definitions(phantom_grid_test PRIVATE KELVANE_SANITIZED_BUILD=1)
endif()
