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
