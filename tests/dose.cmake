# Tests of the beam source, the transport, the dose tally and the engine's physics as a whole.

kelvane_add_test(beam_source_test SOURCES beam_source_test.cpp LIBS kelvane_beam_source)
kelvane_add_test(dose_tally_test SOURCES dose_tally_test.cpp LIBS kelvane_dose_tally)
kelvane_add_test(transport_test SOURCES transport_test.cpp LIBS kelvane_transport)
