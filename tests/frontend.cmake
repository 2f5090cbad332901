# The front end: the screens' logic without a display, and (with Qt) widget tests, the
# end-to-end launch test and the screenshot program.
kelvane_add_test(frontend_logic_test
  SOURCES frontend_setup_test.cpp frontend_start_test.cpp frontend_progress_test.cpp
  LIBS kelvane_start kelvane_setup
  LABELS frontend)

# Widget tests run on Qt's offscreen platform; they need the Qt binding.
if(KELVANE_BUILD_FRONTEND AND TARGET kelvane_qt)
  find_package(Qt6 COMPONENTS Test REQUIRED)
  function(kelvane_add_qt_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE kelvane_qt kelvane_testing_qt Qt6::Test GTest::gtest)
    target_compile_definitions(${name} PRIVATE ${KELVANE_TEST_DEFINITIONS})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS frontend ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endfunction()
  kelvane_add_qt_test(frontend_qt_test frontend_qt_test.cpp)
  kelvane_add_qt_test(frontend_end_to_end_test frontend_end_to_end_test.cpp)
  # The windows on a laptop and a desktop screen: Qt's offscreen platform with two screens.
  add_executable(frontend_fit_test frontend_fit_test.cpp)
  target_link_libraries(frontend_fit_test PRIVATE kelvane_qt kelvane_testing_qt GTest::gtest)
  target_compile_definitions(frontend_fit_test PRIVATE ${KELVANE_TEST_DEFINITIONS})
  gtest_discover_tests(frontend_fit_test DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS frontend ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/support/offscreen_two_screens.json")

  # Renders each screen to PNG files for a person to look at:
  #   screenshots [output directory]   (default: <build>/screenshots)
  add_executable(screenshots screenshots.cpp)
  target_link_libraries(screenshots PRIVATE kelvane_qt kelvane_testing)
  target_compile_definitions(screenshots PRIVATE ${KELVANE_TEST_DEFINITIONS}
                             KELVANE_TRANSLATIONS_DIR="${PROJECT_BINARY_DIR}/translations")
endif()
if(TARGET screenshots)
  # Rendering every screen also checks that none of them fails to draw.
  add_test(NAME frontend_screenshots COMMAND screenshots ${PROJECT_BINARY_DIR}/screenshots)
  set_tests_properties(frontend_screenshots PROPERTIES LABELS frontend ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# The English catalogue holds every marked text of the front end, each translated.
if(KELVANE_BUILD_FRONTEND AND TARGET kelvane_qt)
  find_package(Qt6 COMPONENTS LinguistTools REQUIRED)
  add_test(NAME frontend_catalogue_complete
    COMMAND ${CMAKE_COMMAND} -DLUPDATE=$<TARGET_FILE:Qt6::lupdate>
            -DSOURCES=${PROJECT_SOURCE_DIR}/frontend
            -DCATALOGUE=${PROJECT_SOURCE_DIR}/frontend/translations/kelvane_en.ts
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/catalogue_check
            -P ${PROJECT_SOURCE_DIR}/frontend/translations/check_catalogue.cmake)
  set_tests_properties(frontend_catalogue_complete PROPERTIES LABELS frontend)
endif()

# The screens in English and in Japanese, with the catalogues of the build tree.
if(KELVANE_BUILD_FRONTEND AND TARGET kelvane_qt)
  kelvane_add_qt_test(frontend_language_test frontend_language_test.cpp)
  target_compile_definitions(frontend_language_test PRIVATE
                             KELVANE_TRANSLATIONS_DIR="${PROJECT_BINARY_DIR}/translations")
endif()
