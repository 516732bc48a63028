# Debian ppc64el: 64-bit POWER, little-endian.
set(wrap16_name ppc64el)
set(wrap16_triplet powerpc64le-linux-gnu)
set(wrap16_processor ppc64le)
set(wrap16_qemu ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
