# Cross-compiling for Windows with mingw-w64, 64-bit unless the including
# toolchain file sets LANVOY_MINGW_ARCH (mingw-w64-i686.cmake: 32-bit). The
# -posix compilers: the default win32 thread model of GCC 12 lacks
# std::mutex and std::thread. Everything links statically, so Lanvoy.exe
# needs no runtime DLL.
if(NOT LANVOY_MINGW_ARCH)
  set(LANVOY_MINGW_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${LANVOY_MINGW_ARCH})
set(CMAKE_C_COMPILER ${LANVOY_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${LANVOY_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${LANVOY_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${LANVOY_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests of the cross-compiled binaries run under Wine; a 32-bit build in a
# 32-bit prefix of its own (see wine-run.sh).
if(LANVOY_MINGW_ARCH STREQUAL i686)
  set(CMAKE_CROSSCOMPILING_EMULATOR env LANVOY_WINEARCH=win32
                                    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
