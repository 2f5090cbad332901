# Tests of the physics tables (engine side) and of the physics data generator.

kelvane_add_test(physics_tables_test
  SOURCES physics_tables_test.cpp
  LIBS kelvane_physics_tables
  LABELS physics)

kelvane_add_test(physics_data_test
  SOURCES physics_data_test.cpp
  LIBS kelvane_physics_tables
  LABELS physics)
if(TARGET kelvane-physics-data)
  # Regenerating the shipped files needs the generator; comparing with xraylib needs xraylib.
  add_dependencies(physics_data_test kelvane-physics-data)
  target_link_libraries(physics_data_test PRIVATE kelvane_physics_data)
  target_compile_definitions(physics_data_test PRIVATE
    KELVANE_PHYSICS_DATA_TOOL="$<TARGET_FILE:kelvane-physics-data>")
endif()
