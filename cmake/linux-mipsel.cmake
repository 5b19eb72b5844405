# Linux on mipsel, built with Debian's mipsel-linux-gnu cross compiler (see linux-cross.cmake).
set(LANVOY_CROSS_PROCESSOR mipsel)
set(LANVOY_CROSS_TRIPLE mipsel-linux-gnu)
set(LANVOY_CROSS_QEMU qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
