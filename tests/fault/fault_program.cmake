# The program linked with the injector of inject.cpp: GNU ld's --wrap routes
# the calls below, made by the program's own objects, through it (the C
# library, the C++ runtime and the sanitizers keep the real ones). The calls
# that can be made to fail are the names of the table in fault_kinds.h,
# read from it here; sigaction and sigwaitinfo are wrapped only to pause at.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/fault_kinds.h WRAP16_FAULT_ROWS REGEX "^    {\"[a-z0-9_]+\", ")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fault_kinds.h)
set(WRAP16_FAULT_CALLS)
foreach(row IN LISTS WRAP16_FAULT_ROWS)
  string(REGEX REPLACE "^    {\"([a-z0-9_]+)\".*" "\\1" call "${row}")
  list(APPEND WRAP16_FAULT_CALLS ${call})
endforeach()
if(NOT WRAP16_FAULT_CALLS)
  message(FATAL_ERROR "no call found in the table of fault_kinds.h")
endif()

# Named as the program is, in a folder of its own, so that its traceback
# rows read the same.
function(wrap16_add_fault_program target folder)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/dialogue/main.cpp ${PROJECT_SOURCE_DIR}/tests/fault/inject.cpp)
  target_link_libraries(${target} PRIVATE wrap16_core)
  # With 64-bit file offsets the headers name four of them with a 64.
  foreach(call IN LISTS WRAP16_FAULT_CALLS ITEMS sigaction sigwaitinfo open64 fstat64 lseek64 pread64)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${call}")
  endforeach()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME wrap16 RUNTIME_OUTPUT_DIRECTORY ${folder})
endfunction()
