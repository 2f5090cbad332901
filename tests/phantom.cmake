# The phantom's conditions: phantom.json, the presets, and the run set kelvane-joken writes.

kelvane_add_test(phantom_conditions_test SOURCES phantom_conditions_test.cpp
                 LIBS kelvane_run_conditions)
