# The shared test support (tests/support/) itself.
kelvane_add_test(testing_support_test SOURCES testing_support_test.cpp)
