# kelvane-sweep: its factor, table and plot in-process, and the program run.
if(TARGET kelvane-sweep)
  add_executable(sweep_test sweep_test.cpp)
  target_link_libraries(sweep_test PRIVATE kelvane_sweep kelvane_testing_qt kelvane_testing
                        GTest::gtest)
  target_compile_definitions(sweep_test PRIVATE ${KELVANE_TEST_DEFINITIONS})
  add_dependencies(sweep_test kelvane-sweep)
  gtest_discover_tests(sweep_test DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "qt" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
