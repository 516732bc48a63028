# The program linked with the injector of inject.cpp: GNU ld's --wrap routes
# the calls below, made by the program's own objects, through it (the C
# library, the C++ runtime and the sanitizers keep the real ones). Any of
# the calls but sigaction and sigwait can be made to fail (fault_kinds.h); some can be
# paused at, for the tests that act at a chosen step.
set(WRAP16_FAULT_CALLS read write pread tee recv lseek fstat getsockopt pipe2 open ioctl poll tcgetattr tcsetattr
    tcgetpgrp pthread_create strerror_r backtrace readlink dladdr malloc realloc)

# Named as the program is, in a folder of its own, so that its traceback
# rows read the same.
function(wrap16_add_fault_program target folder)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/dialogue/main.cpp ${PROJECT_SOURCE_DIR}/tests/fault/inject.cpp)
  target_link_libraries(${target} PRIVATE wrap16_core)
  # With 64-bit file offsets the headers name four of them with a 64.
  foreach(call IN LISTS WRAP16_FAULT_CALLS ITEMS sigaction sigwait open64 fstat64 lseek64 pread64)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${call}")
  endforeach()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME wrap16 RUNTIME_OUTPUT_DIRECTORY ${folder})
endfunction()
