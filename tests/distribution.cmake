# The programs' command lines and manual pages, and the installed tree on its own.
set(kelvane_option_tools Halvrun1 kelvane-joken kelvane-spectrum kelvane-physics-data kelvane-merge
    kelvane-report Kelvane-1
    kelvane-bench-run kelvane-batch-dose kelvane-dose-compare)
kelvane_add_test(program_options_test SOURCES program_options_test.cpp)
target_compile_definitions(program_options_test PRIVATE KELVANE_VERSION="${PROJECT_VERSION}")
foreach(tool IN LISTS kelvane_option_tools)
  if(TARGET ${tool})
    add_dependencies(program_options_test ${tool})
    string(MAKE_C_IDENTIFIER "KELVANE_PROGRAM_${tool}" definition)
    string(TOUPPER "${definition}" definition)
    target_compile_definitions(program_options_test PRIVATE "${definition}=\"$<TARGET_FILE:${tool}>\"")
  endif()
endforeach()
if(KELVANE_BUILD_FRONTEND)
  target_compile_definitions(program_options_test PRIVATE
                             KELVANE_LAUNCHER="${PROJECT_BINARY_DIR}/kelvane")
endif()

# The Debian package of this build tree unpacked into a scratch root, and its programs run there.
if(TARGET Halvrun1 AND KELVANE_BUILD_FRONTEND)
  kelvane_add_test(install_test SOURCES install_test.cpp)
  target_compile_definitions(install_test PRIVATE KELVANE_CMAKE_COMMAND="${CMAKE_COMMAND}"
                             KELVANE_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
                             KELVANE_VERSION="${PROJECT_VERSION}")
  add_dependencies(install_test Halvrun1 Kelvane-1 kelvane_man_pages)
  foreach(tool kelvane-joken kelvane-spectrum kelvane-physics-data kelvane-merge kelvane-report)
    if(TARGET ${tool})
      add_dependencies(install_test ${tool})
    endif()
  endforeach()
endif()
