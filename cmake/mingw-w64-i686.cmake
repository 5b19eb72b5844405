# Cross-compiling for 32-bit Windows (i686) with mingw-w64: the same
# settings as the 64-bit build, for the other architecture.
set(LANVOY_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
