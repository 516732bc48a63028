# The hardening of the Linux builds: stack protection, checked buffer
# calls, stack-clash probes, control-flow protection where the target has
# it, and the tables a program is relocated through made read-only once it
# has started. The Debian package turns this off and takes Debian's own
# flags instead (its preset); the Windows program keeps what MinGW-w64's
# linker gives by default (a relocatable image at a random base, a
# non-executable stack and heap), which tests/hardening/run checks.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

option(WRAP16_HARDENING "Harden the Linux builds (stack protector, FORTIFY, stack-clash probes, immediate binding)" ON)

# Links target (a program) statically: on Linux as a static PIE where the C
# library allows it, so that the program is loaded at a random address like
# any other.
function(wrap16_link_static target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  elseif(WRAP16_STATIC_PIE)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE -static-pie)
    # The program relocates itself as it starts: packed, its relative
    # relocations take a fraction of the room and of the start-up time.
    if(WRAP16_PACK_RELATIVE_RELOCS)
      target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
    endif()
  else()
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

if(WIN32 OR NOT WRAP16_HARDENING)
  set(WRAP16_STATIC_PIE OFF)
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
# Each flag only where this compiler has it for this target: not every
# target has stack-clash probes, and -fcf-protection is x86's alone.
foreach(flag stack-clash-protection cf-protection)
  string(MAKE_C_IDENTIFIER "WRAP16_HAS_${flag}" has)
  check_cxx_compiler_flag(-f${flag} ${has})
  if(${has})
    add_compile_options(-f${flag})
  endif()
endforeach()
# FORTIFY works only with the optimiser on; a toolchain may define a level
# of its own first.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=3>)
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)

# Not every port of the C library can start a static PIE (rcrt1.o).
set(CMAKE_REQUIRED_FLAGS -fPIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("int main() { return 0; }" WRAP16_STATIC_PIE)
# A linker that cannot pack them (aarch64's in binutils 2.40) says it
# ignores the option and still succeeds: its word decides.
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie LINKER:-z,pack-relative-relocs)
check_cxx_source_compiles("int main() { return 0; }" WRAP16_PACK_RELATIVE_RELOCS FAIL_REGEX "pack-relative-relocs")
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
