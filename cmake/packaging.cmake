# The packages, made by CPack from the install rules: a .deb on Linux (the
# "deb" presets) and a zip on Windows (the "zip" presets).
set(CPACK_PACKAGE_NAME wrap16)
set(CPACK_PACKAGE_VENDOR "The wrap16 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show how a signed 16-bit integer overflows")
set(CPACK_PACKAGE_DESCRIPTION "\
A small interactive console program, worded in Romanian: it reads integers,
adds each to 32767 in 16-bit two's-complement arithmetic and prints the
equation, so that every positive value wraps round to a negative sum. It
ends with a wait for a key press on the terminal.
.
Around the dialogue sits an exact console runtime: CR LF records written
one system call each, list-directed integer input, fatal run-time reports
with a traceback on standard error, and console interrupts with defined
exit statuses.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/out/")

set(WRAP16_MAINTAINER "wrap16 developers <wrap16@example.org>" CACHE STRING
  "The Maintainer field of the Debian package")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME wrap16-${PROJECT_VERSION}-win64)
elseif(WRAP16_DEBIAN)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WRAP16_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # A static program needs no other package; a dynamic one gets its
  # dependencies from dpkg-shlibdeps.
  if(NOT WRAP16_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
else()
  set(CPACK_GENERATOR TGZ)
endif()

include(CPack)
