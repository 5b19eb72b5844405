# Linux on aarch64, built with Debian's aarch64-linux-gnu cross compiler (see linux-cross.cmake).
set(LANVOY_CROSS_PROCESSOR aarch64)
set(LANVOY_CROSS_TRIPLE aarch64-linux-gnu)
set(LANVOY_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
