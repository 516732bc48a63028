# The same sources give the same bytes, whoever builds them, wherever and
# whenever: tests/reproducible/run builds twice and compares.
#
# The time every tool is to write where it would write the time of day
# (the PE time stamp of wrap16.exe, the entry times of the .deb and the
# zip): SOURCE_DATE_EPOCH as given, else the time of the last commit, else
# (sources without git) the release date.
set(WRAP16_RELEASE_EPOCH 1797033600)  # WRAP16_RELEASE_DATE, 00:00 UTC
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
