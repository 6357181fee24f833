# Precompiled headers (off by default: with debug information the tests'
# precompiled header is some 200 MB, which every unit reads in, and a build of
# the repository tests without the compiler cache on two cores took longer
# with it than without): the standard library, Boost and GoogleTest headers
# that nearly every compile unit parses are compiled once per build. A
# library's units use the precompiled header of a target whose compile flags
# and definitions are the same as theirs (GCC falls back to the plain header,
# only slower, when they differ: -Winvalid-pch says so). With ccache, set
# CCACHE_SLOPPINESS=pch_defines,time_macros, or every unit misses the cache.
option(CORVALYNTH_PCH "Precompile the common standard library, Boost and GoogleTest headers" OFF)
if(CORVALYNTH_FUZZ)
  # clang checks the definitions of the command line strictly; the fuzzing build is run by hand.
  set(CORVALYNTH_PCH OFF)
endif()

# corvalynth_precompile(<target> [FROM <owner>] [TESTS]): <target> gets its own
# precompiled header (the tests' one with TESTS), or uses <owner>'s.
function(corvalynth_precompile target)
  cmake_parse_arguments(ARG "TESTS" "FROM" "" ${ARGN})
  if(NOT CORVALYNTH_PCH OR NOT TARGET ${target})
    return()
  endif()
  if(ARG_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_FROM})
  elseif(ARG_TESTS)
    target_precompile_headers(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch/Tests.h")
  else()
    target_precompile_headers(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch/Common.h")
  endif()
endfunction()
