# Cross-compiling for a Linux router or board with Debian's cross compilers,
# for the architecture that the including toolchain file names in
# LANVOY_CROSS_TRIPLE (and LANVOY_CROSS_QEMU, the user-mode emulator of that
# architecture). Everything links statically: the result runs on a box that
# has no C library of the build host's, and its tests run here under
# qemu-user with no foreign root at all.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${LANVOY_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${LANVOY_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LANVOY_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LANVOY_CROSS_TRIPLE} /usr/lib/${LANVOY_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
set(CMAKE_CROSSCOMPILING_EMULATOR ${LANVOY_CROSS_QEMU})
