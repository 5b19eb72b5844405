# The compile and link flags of a hardened Linux program: stack protector,
# stack clash protection, control flow protection, fortified C library calls,
# a position-independent executable, and relocations that are read-only after
# start-up with every symbol bound at once.
#
# Flags the caller already chose win: a distribution that passes its own
# (Debian's dpkg-buildflags through CFLAGS, CXXFLAGS and LDFLAGS) keeps them,
# and this adds only what they lack. A flag that the compiler does not take is
# left out.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

function(lanvoy_harden_compile flag pattern)
  if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "${pattern}")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "LANVOY_CC_HAS${flag}" cvar)
  string(MAKE_C_IDENTIFIER "LANVOY_CXX_HAS${flag}" cxxvar)
  check_c_compiler_flag(${flag} ${cvar})
  check_cxx_compiler_flag(${flag} ${cxxvar})
  if(${cvar} AND ${cxxvar})
    add_compile_options(${flag})
  endif()
endfunction()

lanvoy_harden_compile(-fstack-protector-strong "-fstack-protector")
lanvoy_harden_compile(-fstack-clash-protection "-f(no-)?stack-clash-protection")
lanvoy_harden_compile(-fcf-protection "-f(no-)?cf-protection")

# glibc's checked calls need the optimiser; without it they warn and do
# nothing. The build types that optimise, and any other whose flags say -O.
if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "(^| )-O[1-3sz]?( |$)")
    add_compile_definitions(_FORTIFY_SOURCE=2)
  else()
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
endif()

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-z,?relro")
  add_link_options(LINKER:-z,relro)
endif()
if(NOT "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-z,?now")
  add_link_options(LINKER:-z,now)
endif()
