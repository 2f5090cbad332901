# The phantom's conditions: phantom.json, the presets, and the run set kelvane-joken writes.

kelvane_add_test(phantom_conditions_test SOURCES phantom_conditions_test.cpp
                 LIBS kelvane_run_conditions)

if(TARGET kelvane-joken)
  kelvane_add_test(phantom_tool_test SOURCES phantom_tool_test.cpp
                   LIBS kelvane_run_conditions kelvane_run_conditions_writer kelvane_spectrum_file
                        kelvane_run_result)
  # The tests run kelvane-joken and then the engine on what it wrote.
  add_dependencies(phantom_tool_test kelvane-joken Halvrun1)
endif()

# The set-up screen's phantom boxes, on the recording controls.
kelvane_add_test(phantom_setup_test SOURCES phantom_setup_test.cpp LIBS kelvane_setup
                 LABELS frontend)
