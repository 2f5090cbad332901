# Tests of the beam source, the transport, the dose tally and the engine's physics as a whole.

kelvane_add_test(beam_source_test SOURCES beam_source_test.cpp LIBS kelvane_beam_source)
