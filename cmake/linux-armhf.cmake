# Linux on armhf, built with Debian's arm-linux-gnueabihf cross compiler (see linux-cross.cmake).
set(LANVOY_CROSS_PROCESSOR armv7l)
set(LANVOY_CROSS_TRIPLE arm-linux-gnueabihf)
set(LANVOY_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
