# The hardening Debian gives its own packages, for every build: stack
# protection, fortified C library calls where the build optimises, stack
# clash protection, control-flow protection (x86-64) or branch protection
# (64-bit Arm), format checks, relocations made read-only and bound at
# start-up, and a position-independent executable.
#
# Each flag is tried first, so a toolchain that lacks one leaves it out
# (Apple's linker takes no -z option; only an x86 compiler takes
# -fcf-protection, only an Arm one -mbranch-protection). The flags go before
# the user's own in CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS (which CXXFLAGS
# and LDFLAGS fill on the first configuration), so that what a user passes
# still applies on top.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(FEEDSUM_HARDENING_COMPILE_FLAGS
  -fstack-protector-strong
  -fstack-clash-protection
  -fcf-protection
  -mbranch-protection=standard
  -Wformat
  -Werror=format-security)
set(FEEDSUM_HARDENING_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)

# The flags of FLAGS that the compiler (or, with LINK, the linker) takes.
# Each is tried with those taken before it (-Werror=format-security is
# refused without -Wformat), and with warnings as errors: clang only warns
# that a flag for another processor goes unused.
function(feedsum_supported_flags result kind)
  set(taken "")
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "FEEDSUM_${kind}_TAKES${flag}" check)
    if(kind STREQUAL "LINK")
      set(CMAKE_REQUIRED_LINK_OPTIONS ${taken})
      check_linker_flag(CXX "${flag}" ${check})
    else()
      list(JOIN taken " " CMAKE_REQUIRED_FLAGS)
      string(APPEND CMAKE_REQUIRED_FLAGS " -Werror")
      check_cxx_compiler_flag("${flag}" ${check})
    endif()
    if(${check})
      list(APPEND taken "${flag}")
    endif()
  endforeach()
  set(${result} "${taken}" PARENT_SCOPE)
endfunction()

# The build configurations (of CONFIGS) that should get _FORTIFY_SOURCE: it
# needs optimisation, and it is left out where the user's flags name it or
# the compiler already defines it (Ubuntu's gcc does when optimising), since
# defining it again is a warning and would override their level. The check
# compiles with each configuration's own flags, and runs at every
# configuration so that a change of those flags counts.
function(feedsum_configs_to_fortify result)
  set(fortified "")
  foreach(config IN LISTS ARGN)
    string(TOUPPER "${config}" upper)
    if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" MATCHES "_FORTIFY_SOURCE")
      continue()
    endif()
    set(CMAKE_TRY_COMPILE_CONFIGURATION "${config}")
    set(CMAKE_REQUIRED_QUIET ON)
    set(check FEEDSUM_FORTIFY_${upper})
    check_cxx_source_compiles("
      #if !defined(__OPTIMIZE__) || defined(_FORTIFY_SOURCE)
      #error not an optimised build without _FORTIFY_SOURCE
      #endif
      int main() { return 0; }" ${check})
    if(${check})
      list(APPEND fortified "${config}")
    endif()
    unset(${check} CACHE)
  endforeach()
  set(${result} "${fortified}" PARENT_SCOPE)
endfunction()

feedsum_supported_flags(feedsum_compile_flags COMPILE ${FEEDSUM_HARDENING_COMPILE_FLAGS})
feedsum_supported_flags(feedsum_link_flags LINK ${FEEDSUM_HARDENING_LINK_FLAGS})
list(JOIN feedsum_compile_flags " " feedsum_compile_flags)
list(JOIN feedsum_link_flags " " feedsum_link_flags)
string(STRIP "${feedsum_compile_flags} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)
string(STRIP "${feedsum_link_flags} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)

# Sanitizer builds go without _FORTIFY_SOURCE: the sanitizers check those
# calls themselves.
if(NOT FEEDSUM_SANITIZE)
  if(CMAKE_CONFIGURATION_TYPES)
    feedsum_configs_to_fortify(feedsum_fortified ${CMAKE_CONFIGURATION_TYPES})
  else()
    feedsum_configs_to_fortify(feedsum_fortified ${CMAKE_BUILD_TYPE})
  endif()
  if(feedsum_fortified)
    list(JOIN feedsum_fortified "," feedsum_fortified)
    add_compile_definitions($<$<CONFIG:${feedsum_fortified}>:_FORTIFY_SOURCE=2>)
  endif()
endif()

# Position-independent code in the executable's form, for every object: the
# static library is linked only into executables, and CMake's own setting
# would build it as for a shared library (-fPIC), which on the decoder costs
# about 4% more instructions than -fPIE.
check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  list(JOIN CMAKE_CXX_COMPILE_OPTIONS_PIE " " feedsum_pie_compile)
  list(JOIN CMAKE_CXX_LINK_OPTIONS_PIE " " feedsum_pie_link)
  string(STRIP "${feedsum_pie_compile} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)
  string(STRIP "${feedsum_pie_link} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)
endif()
