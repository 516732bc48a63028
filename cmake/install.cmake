# Where `cmake --install` puts the program and its documents.
#
# On Linux the GNU layout: bin/wrap16, share/man/man1/wrap16.1 and
# share/doc/wrap16/ (README.md, copyright). On Windows one flat folder, the
# way a zip is unpacked and used there: wrap16.exe, README.txt (a plain text
# of its own, doc/README.windows.txt, as README.md speaks of Linux),
# copyright.txt, the texts with CR LF line ends, and the manual page as
# wrap16.html, since Windows has no reader of manual pages.
include(GNUInstallDirs)

option(WRAP16_INSTALL_STRIP "Install the program stripped of its debug information and symbols" ON)
option(WRAP16_DEBIAN "Install as a Debian package wants it: the manual page and the changelog compressed" OFF)

# Stripping is chosen here rather than by `cmake --install --strip`, so that
# a plain install and every package get the same stripped program; an
# install with the debug information is -DWRAP16_INSTALL_STRIP=OFF.
if(WRAP16_INSTALL_STRIP)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()

set(doc_sources ${PROJECT_SOURCE_DIR}/doc)

configure_file(${doc_sources}/wrap16.1.in ${PROJECT_BINARY_DIR}/doc/wrap16.1 @ONLY)
set(man_page ${PROJECT_BINARY_DIR}/doc/wrap16.1)

if(WIN32)
  install(TARGETS wrap16 RUNTIME DESTINATION .)
  foreach(text doc/README.windows.txt:README.txt doc/copyright:copyright.txt)
    string(REPLACE ":" ";" text "${text}")
    list(GET text 0 from)
    list(GET text 1 to)
    # Read and written whole, not configured: a README may hold @ signs.
    file(READ ${PROJECT_SOURCE_DIR}/${from} content)
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${PROJECT_BINARY_DIR}/${to} "${content}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${from})
    install(FILES ${PROJECT_BINARY_DIR}/${to} DESTINATION .)
  endforeach()

  # Rendered at build time, so that the HTML follows every change of the
  # page. Every Windows build installs it, so every Windows configure needs
  # mandoc: a zip without its manual must not be made in silence.
  find_program(MANDOC mandoc)
  if(NOT MANDOC)
    message(FATAL_ERROR "mandoc not found: the Windows install and zip hold the manual as "
      "wrap16.html, rendered by mandoc. Install the Debian package mandoc.")
  endif()
  set(man_html ${PROJECT_BINARY_DIR}/doc/wrap16.html)
  add_custom_command(OUTPUT ${man_html}
    COMMAND ${CMAKE_COMMAND} -DMANDOC=${MANDOC} -DMAN_PAGE=${man_page} -DHTML=${man_html}
            -P ${PROJECT_SOURCE_DIR}/cmake/manual_html.cmake
    DEPENDS ${man_page} ${PROJECT_SOURCE_DIR}/cmake/manual_html.cmake
    VERBATIM)
  add_custom_target(wrap16_manual_html ALL DEPENDS ${man_html})
  install(FILES ${man_html} DESTINATION .)
  return()
endif()

install(TARGETS wrap16 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md ${doc_sources}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog names the version it describes first: it must be this one.
file(STRINGS ${doc_sources}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^wrap16 \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog does not begin with version ${PROJECT_VERSION}: ${changelog_head}")
endif()

if(WRAP16_DEBIAN)
  # gzip -9n: the best compression, and no name or time stamp in the
  # header, so that the package is the same bytes at every build.
  find_program(GZIP gzip REQUIRED)
  set(doc_build ${PROJECT_BINARY_DIR}/doc)
  add_custom_command(OUTPUT ${doc_build}/wrap16.1.gz ${doc_build}/changelog.gz
    COMMAND ${GZIP} -9nkf wrap16.1
    COMMAND ${CMAKE_COMMAND} -E copy ${doc_sources}/changelog changelog
    COMMAND ${GZIP} -9nf changelog
    WORKING_DIRECTORY ${doc_build}
    DEPENDS ${man_page} ${doc_sources}/changelog
    VERBATIM)
  add_custom_target(wrap16_compressed_docs ALL DEPENDS ${doc_build}/wrap16.1.gz ${doc_build}/changelog.gz)
  install(FILES ${doc_build}/wrap16.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc_build}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc_sources}/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The manual page renders with no warning, wherever the tools are at hand.
if(WRAP16_TESTS)
  find_program(MANDOC mandoc)
  find_program(GROFF groff)
  if(MANDOC)
    add_test(NAME manual_page.mandoc_lint COMMAND ${MANDOC} -T lint ${man_page})
    set_tests_properties(manual_page.mandoc_lint PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  endif()
  # Both print what they find; groff exits 0 all the same. Any output fails.
  if(GROFF)
    add_test(NAME manual_page.groff_warnings COMMAND ${GROFF} -t -man -ww -z ${man_page})
    set_tests_properties(manual_page.groff_warnings PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  endif()
endif()
