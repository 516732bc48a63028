# Debian s390x: 64-bit IBM Z, big-endian.
set(wrap16_name s390x)
set(wrap16_triplet s390x-linux-gnu)
set(wrap16_processor s390x)
set(wrap16_qemu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
