include_guard(GLOBAL)

# A test program of many files is built as a few large sources: each file
# parsed GoogleTest (and with MinGW-w64 the Windows headers) again and
# compiled the same templates again, most of a test build's time. Its files
# therefore hold nothing of their own under a name another file uses.
# Clang still gains from reading GoogleTest's header once for all of them;
# GCC's precompiled header costs more than those few sources then save.
function(wrap16_test_program target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
endfunction()

# A driver runs the program as a process of its own and links none of its
# code. In a sanitized build the sanitizers watch the program; instrumenting
# the driver too would double its build time for nothing they could find in
# the program.
function(wrap16_driver_program target)
  wrap16_test_program(${target})
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
