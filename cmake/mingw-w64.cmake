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
# Hardening, the same for every program built here. The stack protector
# links GCC's libssp statically (no DLL; it imports nothing newer than XP);
# mingw-w64's _FORTIFY_SOURCE checks need optimisation, so the Debug build
# goes without them. The headers name Vista (6.0), the oldest Windows
# promised, and the program is terminal-server aware. DYNAMIC_BASE,
# NX_COMPAT and (64-bit) HIGH_ENTROPY_VA are binutils' defaults. Release
# programs are stripped. CFG, CET shadow stacks and SafeSEH tables are left:
# GCC 12 has no -mguard=cf, and GNU ld 2.40 writes no guard or safe-handler
# tables and cannot set the CETCOMPAT flag.
set(CMAKE_C_FLAGS_INIT "-fstack-protector-strong")
set(CMAKE_CXX_FLAGS_INIT "-fstack-protector-strong")
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_C_FLAGS_${config}_INIT "-D_FORTIFY_SOURCE=2")
  set(CMAKE_CXX_FLAGS_${config}_INIT "-D_FORTIFY_SOURCE=2")
endforeach()
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
       " -fstack-protector-strong -Wl,--major-subsystem-version,6,--minor-subsystem-version,0"
       " -Wl,--major-os-version,6,--minor-os-version,0 -Wl,--tsaware"
       " -Wl,--dynamicbase,--nxcompat")
if(LANVOY_MINGW_ARCH STREQUAL x86_64)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--high-entropy-va")
endif()
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
# Tests of the cross-compiled binaries run under Wine; a 32-bit build in a
# 32-bit prefix of its own (see wine-run.sh).
if(LANVOY_MINGW_ARCH STREQUAL i686)
  set(CMAKE_CROSSCOMPILING_EMULATOR env LANVOY_WINEARCH=win32
                                    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
