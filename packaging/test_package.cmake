# The installed tree the install test runs: the Debian package of the build tree, made with
# CPack and unpacked into ROOT (ROOT/usr), or, without dpkg-deb, the build tree installed into
# ROOT/usr with `cmake --install --strip`. Run by ctest once, before the tests that use it.
#   cmake -DBINARY_DIR=... -DROOT=... -DCPACK=... -P test_package.cmake
file(REMOVE_RECURSE "${ROOT}")
file(MAKE_DIRECTORY "${ROOT}")
find_program(DPKG_DEB dpkg-deb)
if(DPKG_DEB)
  execute_process(COMMAND "${CPACK}" --config "${BINARY_DIR}/CPackConfig.cmake" -G DEB
                          -B "${ROOT}/package"
                  WORKING_DIRECTORY "${ROOT}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB debian "${ROOT}/package/*.deb")
  execute_process(COMMAND "${DPKG_DEB}" -x ${debian} "${ROOT}/tree" COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${ROOT}/made-by" "dpkg-deb\n${debian}\n")
else()
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --strip
                          --prefix "${ROOT}/tree/usr" COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${ROOT}/made-by" "cmake\n")
endif()
