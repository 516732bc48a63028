# Renders the manual page as HTML (cmake -P, from the build). mandoc writes
# only to standard output; a shell redirect in the build rule would leave a
# partial page behind when it fails, which the next build would take for
# done. Here the page is written whole or not at all.
#   cmake -DMANDOC=<mandoc> -DMAN_PAGE=<page> -DHTML=<output> -P manual_html.cmake
execute_process(COMMAND ${MANDOC} -T html ${MAN_PAGE}
  OUTPUT_FILE ${HTML}.part
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${HTML}.part)
  message(FATAL_ERROR "mandoc -T html ${MAN_PAGE} failed: ${status}")
endif()
file(RENAME ${HTML}.part ${HTML})
