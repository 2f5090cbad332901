# The spectrum CSV reader and the spectrum generator kelvane-spectrum.
kelvane_add_test(spectrum_file_test SOURCES spectrum_file_test.cpp LIBS kelvane_spectrum_file)

if(TARGET kelvane_spectrum_generator)
  kelvane_add_test(spectrum_tool_test SOURCES spectrum_tool_test.cpp
                   LIBS kelvane_spectrum_generator kelvane_spectrum_file kelvane_run_conditions_writer)
  # The tests also run the programs themselves when they are built.
  add_dependencies(spectrum_tool_test kelvane-spectrum)
  if(TARGET Halvrun1)
    add_dependencies(spectrum_tool_test Halvrun1)
  endif()
endif()

if(TARGET kelvane-joken)
  kelvane_add_test(joken_tool_test SOURCES joken_tool_test.cpp)
  add_dependencies(joken_tool_test kelvane-joken)
endif()
