# Debian arm64: 64-bit ARM.
set(wrap16_name aarch64)
set(wrap16_triplet aarch64-linux-gnu)
set(wrap16_processor aarch64)
set(wrap16_qemu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
