# Debian riscv64: 64-bit RISC-V.
set(wrap16_name riscv64)
set(wrap16_triplet riscv64-linux-gnu)
set(wrap16_processor riscv64)
set(wrap16_qemu riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
