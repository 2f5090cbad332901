# The hardening flags of the Debian build policy, from dpkg-buildflags where it is installed:
# fortified C library calls, the stack protector, format checks, and a read-only relocation
# table bound at start-up. The optimisation and debug flags it also lists are left to the build
# type. Sanitizer builds and machines without dpkg-buildflags build without them. None of these
# flags changes a floating-point operation.
find_program(KELVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(KELVANE_DPKG_BUILDFLAGS AND NOT KELVANE_SANITIZE)
  option(KELVANE_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)
else()
  option(KELVANE_HARDENING "Build with the hardening flags of dpkg-buildflags" OFF)
endif()
if(KELVANE_HARDENING)
  if(NOT KELVANE_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "KELVANE_HARDENING is on, but dpkg-buildflags was not found (install dpkg-dev)")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${KELVANE_DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(kelvane_${kind})
    foreach(flag IN LISTS flags)
      # -O and -g are the build type's; a file prefix map names this machine's folders.
      if(NOT flag MATCHES "^-(O|g$|ffile-prefix-map)")
        list(APPEND kelvane_${kind} ${flag})
      endif()
    endforeach()
  endforeach()
  # _FORTIFY_SOURCE needs optimisation, which a Debug build has not.
  foreach(flag IN LISTS kelvane_CPPFLAGS)
    if(flag MATCHES "_FORTIFY_SOURCE")
      add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
  add_compile_options(${kelvane_CXXFLAGS})
  add_link_options(${kelvane_LDFLAGS})
endif()
# Compiled code names neither the source nor the build tree: the file names that assertions
# and other __FILE__ uses keep are relative to them.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
