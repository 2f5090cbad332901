# Tests of the dosimetry report: its indices, its data files and kelvane-report, and (with Qt
# and pdftoppm) the printed report rendered to PNG.
find_package(nlohmann_json 3 REQUIRED)
kelvane_add_test(report_indices_test SOURCES report_indices_test.cpp
                 LIBS kelvane_report kelvane_spectrum_file)
if(TARGET Halvrun1)
  add_dependencies(report_indices_test Halvrun1)
endif()
kelvane_add_test(report_protocol_test SOURCES report_protocol_test.cpp
                 LIBS kelvane_report nlohmann_json::nlohmann_json)

if(TARGET kelvane-report)
  # The PDF's text, where poppler-utils gives pdftotext.
  find_program(KELVANE_PDFTOTEXT_PROGRAM pdftotext)
  if(NOT KELVANE_PDFTOTEXT_PROGRAM)
    set(KELVANE_PDFTOTEXT_PROGRAM "")
  endif()
  kelvane_add_test(report_files_test SOURCES report_files_test.cpp
                   LIBS kelvane_report kelvane_spectrum_file nlohmann_json::nlohmann_json)
  target_compile_definitions(report_files_test PRIVATE KELVANE_VERSION="${PROJECT_VERSION}"
                             KELVANE_PDFTOTEXT="${KELVANE_PDFTOTEXT_PROGRAM}")
  add_dependencies(report_files_test kelvane-report Halvrun1 kelvane-joken kelvane-merge)

  find_program(KELVANE_PDFTOPPM_PROGRAM pdftoppm)
  if(NOT KELVANE_PDFTOPPM_PROGRAM)
    message(WARNING "pdftoppm not found (poppler-utils): the rendered report pages are not checked")
    set(KELVANE_PDFTOPPM_PROGRAM "")
  endif()
  add_executable(report_pdf_test report_pdf_test.cpp)
  target_link_libraries(report_pdf_test PRIVATE kelvane_report_pdf kelvane_spectrum_file
                        kelvane_testing GTest::gtest)
  target_compile_definitions(report_pdf_test PRIVATE ${KELVANE_TEST_DEFINITIONS}
                             KELVANE_PDFTOPPM="${KELVANE_PDFTOPPM_PROGRAM}")
  add_dependencies(report_pdf_test Halvrun1)
  gtest_discover_tests(report_pdf_test DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "qt" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  # The report and the viewer's numbers under a decimal-comma locale, which localedef (the
  # locales package) makes where the system has none.
  find_program(KELVANE_LOCALEDEF_PROGRAM localedef)
  foreach(program LOCALEDEF PDFTOTEXT)
    if(NOT KELVANE_${program}_PROGRAM)
      set(KELVANE_${program}_PROGRAM "")
    endif()
  endforeach()
  add_executable(report_locale_test report_locale_test.cpp)
  target_link_libraries(report_locale_test PRIVATE kelvane_report_pdf kelvane_viewer
                        kelvane_setup_rules kelvane_spectrum_file kelvane_testing GTest::gtest)
  target_compile_definitions(report_locale_test PRIVATE ${KELVANE_TEST_DEFINITIONS}
                             KELVANE_LOCALEDEF="${KELVANE_LOCALEDEF_PROGRAM}"
                             KELVANE_PDFTOTEXT="${KELVANE_PDFTOTEXT_PROGRAM}")
  gtest_discover_tests(report_locale_test DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "qt" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# The table position: an offset beam in the engine, and the report's series against offset runs.
kelvane_add_test(table_position_test SOURCES table_position_test.cpp
                 LIBS kelvane_engine_run kelvane_run_conditions_writer kelvane_report)
if(KELVANE_SANITIZE)
  target_compile_definitions(table_position_test PRIVATE KELVANE_SANITIZED_BUILD=1)
endif()
