# Packages made with CPack from an installed build: a Debian package on
# Linux (the program, its manual page, the library, its header, the CMake
# package files, the README and the licence) and a zip on Windows (the
# program with the README and the licence beside it, and the library).
set(CPACK_PACKAGE_NAME mmlscribe)
set(CPACK_PACKAGE_VENDOR "the mmlscribe authors")
set(CPACK_PACKAGE_CONTACT "the mmlscribe authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Standard MIDI File to MML (Music Macro Language) converter")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The summary above is the description's first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "mmlscribe converts a Standard MIDI File of format 0 or 1 into MML text,\n\
every event carried into the text. The package holds the command line\n\
program, its manual page and the C++ library with its header and CMake\n\
package files (find_package(mmlscribe)). MIT licence, copyright the\n\
mmlscribe authors.")
endif()

include(CPack)
