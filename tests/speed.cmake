# The engine's fast paths (shortened searches, precomputed values) against the plain algorithms,
# and whole histories of both on the same random numbers.

kelvane_add_test(speed_paths_test SOURCES speed_paths_test.cpp
                 LIBS kelvane_transport kelvane_reference LABELS physics)

# The engine's dose against the plain reference algorithm's, statistically, in batches. One ctest
# entry for the whole file, so that its three runs of 10^6 histories are made once, not once per
# test.
add_executable(statistical_comparison_test statistical_comparison_test.cpp)
target_link_libraries(statistical_comparison_test PRIVATE kelvane_transport kelvane_reference
                      GTest::gtest GTest::gtest_main)
target_compile_definitions(statistical_comparison_test PRIVATE ${KELVANE_TEST_DEFINITIONS})
add_test(NAME StatisticalComparison COMMAND statistical_comparison_test)
set_tests_properties(StatisticalComparison PROPERTIES LABELS physics)
