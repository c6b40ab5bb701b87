# feedsum_hardening: an interface target that carries the hardening Debian
# gives its own packages to whatever links it: stack protection, fortified C
# library calls where the build optimises, stack clash protection,
# control-flow protection (x86-64) or branch protection (64-bit Arm), format
# checks, relocations made read-only and bound at start-up, and a
# position-independent executable. With FEEDSUM_HARDEN off it carries
# nothing, and the toolchain's defaults decide.
#
# Each flag is tried first, so a toolchain that lacks one leaves it out
# (Apple's linker takes no -z option; only an x86 compiler takes
# -fcf-protection, only an Arm one -mbranch-protection). A target's own
# options come after CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS (which
# CXXFLAGS and LDFLAGS fill on the first configuration) on the command line,
# so a flag is also left out where the user's flags already decide the same
# thing, in either direction: what a user passes still applies on top.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

add_library(feedsum_hardening INTERFACE)
if(NOT FEEDSUM_HARDEN)
  return()
endif()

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

# A pattern that matches the user's flags which decide what FLAG decides:
# the same option switched on, off or to another level, or for a linker
# keyword its opposite.
function(feedsum_flag_decided_by flag result)
  set(pattern "")
  if(flag MATCHES "^-fstack-protector")
    set(pattern "-f(no-)?stack-protector")
  elseif(flag MATCHES "^-f(stack-clash-protection|cf-protection)")
    set(pattern "-f(no-)?${CMAKE_MATCH_1}")
  elseif(flag MATCHES "^-mbranch-protection")
    set(pattern "-mbranch-protection")
  elseif(flag STREQUAL "-Wformat")
    set(pattern "-W(no-)?format([ =]|$)")
  elseif(flag STREQUAL "-Werror=format-security")
    # gcc warns at every compile about this one without -Wformat.
    set(pattern "-W(no-)?(error=)?format-security|-Wno-format([ =]|$)")
  elseif(flag MATCHES "relro")
    set(pattern "[ ,]-?z[ ,]*(no)?relro")
  elseif(flag MATCHES "now")
    set(pattern "[ ,]-?z[ ,]*(now|lazy)")
  elseif(flag STREQUAL "pie")
    set(pattern " -(f(no-)?(pie|PIE|pic|PIC)|(no-|static-)?pie) ")
  endif()
  set(${result} "${pattern}" PARENT_SCOPE)
endfunction()

# The flags of ARGN that USER_FLAGS do not decide already; a flag no
# pattern covers is always kept.
function(feedsum_flags_left_to_us result user_flags)
  set(left "")
  foreach(flag IN LISTS ARGN)
    feedsum_flag_decided_by("${flag}" pattern)
    if(pattern STREQUAL "" OR NOT " ${user_flags} " MATCHES "${pattern}")
      list(APPEND left "${flag}")
    endif()
  endforeach()
  set(${result} "${left}" PARENT_SCOPE)
endfunction()

# Whether _FORTIFY_SOURCE should be defined for build configuration CONFIG:
# it needs optimisation, and it is left out where the user's flags name it
# or the compiler already defines it (Ubuntu's gcc does when optimising),
# since defining it again is a warning and would override their level. The
# check compiles with the configuration's own flags, and runs at every
# configuration so that a change of those flags counts.
function(feedsum_fortifies config result)
  string(TOUPPER "${config}" upper)
  set(${result} OFF PARENT_SCOPE)
  if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" MATCHES "_FORTIFY_SOURCE")
    return()
  endif()
  set(CMAKE_TRY_COMPILE_CONFIGURATION "${config}")
  set(CMAKE_REQUIRED_QUIET ON)
  set(check FEEDSUM_FORTIFY_${upper})
  check_cxx_source_compiles("
    #if !defined(__OPTIMIZE__) || defined(_FORTIFY_SOURCE)
    #error not an optimised build without _FORTIFY_SOURCE
    #endif
    int main() { return 0; }" ${check})
  set(${result} ${${check}} PARENT_SCOPE)
  unset(${check} CACHE)
endfunction()

feedsum_supported_flags(feedsum_compile_flags COMPILE ${FEEDSUM_HARDENING_COMPILE_FLAGS})
feedsum_supported_flags(feedsum_link_flags LINK ${FEEDSUM_HARDENING_LINK_FLAGS})

# Position-independent code in the executable's form, for every object: the
# static library is linked only into executables, and CMake's own setting
# would build it as for a shared library (-fPIC), which on the decoder costs
# about 4% more instructions than -fPIE. The link options go as one group
# (clang's are -Xlinker -pie), which CMake must neither split nor fold.
check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  list(JOIN CMAKE_CXX_LINK_OPTIONS_PIE " " feedsum_pie_link)
  set(feedsum_pie_link "SHELL:${feedsum_pie_link}")
endif()

# Each build configuration gets what the user's flags leave to us: those of
# all configurations and its own.
if(CMAKE_CONFIGURATION_TYPES)
  set(feedsum_configs ${CMAKE_CONFIGURATION_TYPES})
else()
  set(feedsum_configs ${CMAKE_BUILD_TYPE})
endif()
foreach(config IN LISTS feedsum_configs)
  string(TOUPPER "${config}" upper)
  set(user_compile "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
  set(user_link "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${upper}}")
  feedsum_flags_left_to_us(compile "${user_compile}" ${feedsum_compile_flags})
  feedsum_flags_left_to_us(link "${user_link}" ${feedsum_link_flags})
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    feedsum_flags_left_to_us(pie "${user_compile} ${user_link}" pie)
    if(pie)
      list(APPEND compile ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
      list(APPEND link "${feedsum_pie_link}")
    endif()
  endif()
  # Sanitizer builds go without _FORTIFY_SOURCE: the sanitizers check those
  # calls themselves.
  set(fortify OFF)
  if(NOT FEEDSUM_SANITIZE)
    feedsum_fortifies("${config}" fortify)
  endif()
  set(definitions "")
  if(fortify)
    set(definitions _FORTIFY_SOURCE=2)
  endif()
  if(CMAKE_CONFIGURATION_TYPES)
    foreach(kind compile link definitions)
      set(${kind} "$<$<CONFIG:${config}>:${${kind}}>")
    endforeach()
  endif()
  target_compile_options(feedsum_hardening INTERFACE "${compile}")
  target_link_options(feedsum_hardening INTERFACE "${link}")
  target_compile_definitions(feedsum_hardening INTERFACE "${definitions}")
endforeach()
