# Debian i386: 32-bit x86: 32-bit addresses, size_t and long.
set(wrap16_name i686)
set(wrap16_triplet i686-linux-gnu)
set(wrap16_processor i686)
set(wrap16_qemu i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
