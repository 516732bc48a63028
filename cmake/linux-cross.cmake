# Cross-builds the Linux program for another Debian architecture with
# Debian's cross compiler (package g++-<triplet>, which brings the target's
# C and C++ libraries under /usr/<triplet>), and runs what it builds, tests
# included, under qemu-user. The files linux-<arch>.cmake beside this one
# name the target and include it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${wrap16_processor})

set(CMAKE_C_COMPILER ${wrap16_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${wrap16_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${wrap16_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where a dynamically linked program finds its loader and libraries.
find_program(WRAP16_QEMU qemu-${wrap16_qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WRAP16_QEMU} -L /usr/${wrap16_triplet})
# The name the tests of this target are listed under.
set(WRAP16_TARGET_NAME ${wrap16_name})
