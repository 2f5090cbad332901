# The programs' command lines and manual pages, and the installed tree on its own.
set(kelvane_option_tools Halvrun1 kelvane-joken kelvane-spectrum kelvane-physics-data kelvane-merge
    kelvane-report kelvane-sweep Kelvane-1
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

# The Debian package of this build tree unpacked into a scratch root (made once, by the test
# install_test_package), and its programs run there.
if(TARGET Halvrun1 AND KELVANE_BUILD_FRONTEND)
  set(kelvane_package_root "${CMAKE_CURRENT_BINARY_DIR}/install-test-package")
  add_executable(install_test install_test.cpp)
  target_link_libraries(install_test PRIVATE kelvane_testing GTest::gtest GTest::gtest_main)
  target_compile_definitions(install_test PRIVATE ${KELVANE_TEST_DEFINITIONS}
                             KELVANE_PACKAGE_ROOT="${kelvane_package_root}"
                             KELVANE_HARDENED=$<BOOL:${KELVANE_HARDENING}>
                             KELVANE_SANITIZED=$<BOOL:${KELVANE_SANITIZE}>
                             KELVANE_VERSION="${PROJECT_VERSION}"
                             KELVANE_PYTHON_MODULE=$<TARGET_EXISTS:kelvane_python>)
  add_dependencies(install_test Halvrun1 Kelvane-1 kelvane_man_pages)
  if(TARGET kelvane_python)
    add_dependencies(install_test kelvane_python)
  endif()
  foreach(tool kelvane-joken kelvane-spectrum kelvane-physics-data kelvane-merge kelvane-report
               kelvane-sweep)
    if(TARGET ${tool})
      add_dependencies(install_test ${tool})
    endif()
  endforeach()
  add_test(NAME install_test_package
           COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${PROJECT_BINARY_DIR} -DROOT=${kelvane_package_root}
                   -DCPACK=${CMAKE_CPACK_COMMAND} -P ${PROJECT_SOURCE_DIR}/packaging/test_package.cmake)
  set_tests_properties(install_test_package PROPERTIES FIXTURES_SETUP kelvane_package)
  gtest_discover_tests(install_test DISCOVERY_TIMEOUT 60
                       PROPERTIES FIXTURES_REQUIRED kelvane_package)
endif()
