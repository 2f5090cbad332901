# The Debian package: `cpack -G DEB` in a Release build directory writes kelvane_<version>_<arch>.deb
# with everything `cmake --install` installs under /usr. The libraries it needs come from
# dpkg-shlibdeps; the terminal window the engine runs in and the front end's fonts are added.
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monte Carlo dose in a phantom during a cone-beam CT scan")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Kelvane computes the absorbed-dose distribution inside a cylindrical\n"
       "phantom of ICRU soft tissue during a non-helical cone-beam X-ray CT scan,\n"
       "by Monte Carlo simulation of photon transport. It contains the engine\n"
       "Halvrun1, the Qt front end Kelvane-1 with its launcher kelvane, the tools\n"
       "kelvane-joken, kelvane-merge, kelvane-spectrum and kelvane-physics-data, the\n"
       "dosimetry report kelvane-report, the size-specific dose factors kelvane-sweep,\n"
       "the physics data files, sample spectra and\n"
       "the Python 3 module kelvane.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# A stripped program keeps the compilers' version notes in .comment, which nothing reads: the
# package's programs and its Python module are stripped of them too. This runs after every other
# install rule.
find_program(KELVANE_OBJCOPY NAMES objcopy ${CMAKE_OBJCOPY})
if(KELVANE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB programs \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*\"
                         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages/*.so\")
      foreach(program IN LISTS programs)
        file(READ \"\${program}\" magic LIMIT 4 HEX)
        if(magic STREQUAL \"7f454c46\")
          execute_process(COMMAND \"${KELVANE_OBJCOPY}\" --remove-section=.comment \"\${program}\"
                          COMMAND_ERROR_IS_FATAL ANY)
        endif()
      endforeach()
    endif()")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvane developers <kelvane@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shared libraries the programs link come through dpkg-shlibdeps (libhdf5-103-1 for NAME.h5,
# Qt 6, Open MPI); these are the packages the programs run, not link.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xterm | x-terminal-emulator, fonts-ipafont-gothic, fonts-liberation")
# Open MPI runs Halvrun1 as the ranks of a job; Qt's own catalogues give the standard buttons and
# dialogs in the screens' language.
# The Python module (in /usr/lib/python3/dist-packages) runs in Debian's Python 3 with NumPy.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openmpi-bin, qt6-translations-l10n")
if(TARGET kelvane_python)
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", python3, python3-numpy")
endif()

include(CPack)
