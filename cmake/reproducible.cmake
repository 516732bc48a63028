# The same sources give the same bytes, whoever builds them, wherever and
# whenever: tests/reproducible/run builds twice and compares.
#
# The time every tool is to write where it would write the time of day
# (the PE time stamp of wrap16.exe, the entry times of the .deb and the
# zip): SOURCE_DATE_EPOCH as given, else the time of the last commit, else
# (sources without git) the release date.

# The release date's midnight, UTC, in seconds since 1970: the days from
# 1970-03-01 of a calendar whose years begin in March (so that the leap day
# ends a year), and the 59 days from 1970-01-01 to 1970-03-01.
block(PROPAGATE WRAP16_RELEASE_EPOCH)
  if(NOT WRAP16_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-0?([1-9][0-9]?)-0?([1-9][0-9]?)$")
    message(FATAL_ERROR "WRAP16_RELEASE_DATE is not YYYY-MM-DD: ${WRAP16_RELEASE_DATE}")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "(${year} - 1970) * 365 + (${year} / 4 - 1970 / 4) - (${year} / 100 - 1970 / 100)
                  + (${year} / 400 - 1970 / 400) + (153 * ${month} + 2) / 5 + ${day} - 1 + 59")
  math(EXPR WRAP16_RELEASE_EPOCH "${days} * 86400")
endblock()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(WRAP16_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(WRAP16_SOURCE_DATE_EPOCH ${WRAP16_RELEASE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only when the sources are the top of a repository of their own: an
    # unpacked tarball inside some other repository has no commit of ours.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE top RESULT_VARIABLE failed
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(NOT failed AND top)
      file(REAL_PATH "${top}" top)
    endif()
    if(NOT failed AND top STREQUAL source_dir)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit_time RESULT_VARIABLE failed
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT failed AND commit_time MATCHES "^[0-9]+$")
        set(WRAP16_SOURCE_DATE_EPOCH ${commit_time})
      endif()
    endif()
  endif()
endif()

# Handed to every tool that would write the time of day: on Windows GNU ld,
# for the PE time stamp (and the checksum over it); on Linux no linker
# writes one. Only the link commands carry it, so a new commit relinks but
# compiles nothing again. The compiler would only put it in __DATE__ and
# __TIME__, which -Wdate-time keeps out of the sources.
if(WIN32)
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_LINKER_LAUNCHER)
      set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${WRAP16_SOURCE_DATE_EPOCH})
    endif()
  endforeach()
endif()
add_compile_options(-Wdate-time)
# And CPack, for the times of the entries of the .deb and the zip.
set(CPACK_WRAP16_SOURCE_DATE_EPOCH ${WRAP16_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)

# No path of the source or build folder in the objects (debug information,
# and through it the build-id): both read as ".". The build folder comes
# second, as GCC takes the last match and it may lie inside the sources.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
