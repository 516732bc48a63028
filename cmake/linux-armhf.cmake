# Debian armhf: 32-bit ARM with hardware floating point, where char is unsigned.
set(wrap16_name armhf)
set(wrap16_triplet arm-linux-gnueabihf)
set(wrap16_processor arm)
set(wrap16_qemu arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
