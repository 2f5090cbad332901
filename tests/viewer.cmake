# Tests of the result viewer: reading result files, the dose maps and the pointer read-outs, and
# (with Qt) its window and the screenshots of it.

kelvane_add_test(viewer_test SOURCES viewer_test.cpp viewer_result_file_test.cpp viewer_uncertainty_test.cpp
                 viewer_merge_test.cpp viewer_grid_test.cpp
                 LIBS kelvane_viewer kelvane_dose_tally kelvane_run_result)
add_dependencies(viewer_test Halvrun1 kelvane-merge)  # the merge tests run both

if(TARGET kelvane_qt)
  # Window tests run without a display, on Qt's offscreen platform. viewer_screenshots writes
  # <build>/screenshots/viewer_*.png.
  foreach(t viewer_qt_test viewer_screenshots)
    add_executable(${t} ${t}.cpp)
    target_link_libraries(${t} PRIVATE kelvane_qt kelvane_testing_qt GTest::gtest)
    if(t STREQUAL viewer_qt_test)
      find_package(Qt6 COMPONENTS Test REQUIRED)
      target_link_libraries(${t} PRIVATE Qt6::Test)
    endif()
    target_compile_definitions(${t} PRIVATE ${KELVANE_TEST_DEFINITIONS}
                               KELVANE_TRANSLATIONS_DIR="${PROJECT_BINARY_DIR}/translations")
    if(TARGET Halvrun1)
      add_dependencies(${t} Halvrun1)  # they run the engine for a real result
    endif()
    gtest_discover_tests(${t} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "qt" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endif()
