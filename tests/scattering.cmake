# Tests of the scattering samplers: their worked values, draw counts and chi-square checks
# against the Klein-Nishina and form-factor densities.

kelvane_add_test(scattering_test
  SOURCES scattering_test.cpp
  LIBS kelvane_transport kelvane_reference)
