# The front end: the screens' logic without a display, and (with Qt) widget tests, the
# end-to-end launch test and the screenshot program.
kelvane_add_test(frontend_logic_test
  SOURCES frontend_setup_test.cpp frontend_start_test.cpp
  LIBS kelvane_start kelvane_setup
  LABELS frontend)
