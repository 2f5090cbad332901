# The pencil chambers: the path of a flight in their volumes, their readings against the free-in-air
# kerma (a phantom of air) and the dose (PMMA), their record and the report's chamber indices.
kelvane_add_test(chamber_test SOURCES chamber_test.cpp
                 LIBS kelvane_engine_run kelvane_run_result kelvane_chamber_tally kelvane_result_file
                      kelvane_report LABELS physics)
add_dependencies(chamber_test Halvrun1)
if(TARGET kelvane-physics-data)
  add_dependencies(chamber_test kelvane-physics-data)
  target_compile_definitions(chamber_test PRIVATE
    KELVANE_PHYSICS_DATA_TOOL="$<TARGET_FILE:kelvane-physics-data>")
endif()
if(KELVANE_SANITIZE)
  target_compile_definitions(chamber_test PRIVATE KELVANE_SANITIZED_BUILD=1)
endif()
