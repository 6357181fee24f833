# Unity builds: each target's sources are compiled in batches of a few files
# per compile unit, so that the standard library, Boost and GoogleTest headers
# they share are parsed once per batch and not once per file. A file whose
# file-local names clash with another's is kept out with the source property
# SKIP_UNITY_BUILD_INCLUSION.
option(CORVALYNTH_UNITY "Compile each target's sources in batches (unity build)" ON)
set(CORVALYNTH_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity compile unit")
if(CORVALYNTH_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${CORVALYNTH_UNITY_BATCH_SIZE})
endif()
# A batch includes its sources by their absolute names, which would then be
# the files that error records name: names start at the source root instead.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

# LLVM's linker, when present, links the test programs (each links nearly
# every library, with debug information) in a fraction of the time of the
# default one.
option(CORVALYNTH_LLD "Link with lld when the compiler accepts it" ON)
if(CORVALYNTH_LLD AND NOT CORVALYNTH_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" CORVALYNTH_HAVE_LLD)
  if(CORVALYNTH_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Line tables only (GCC's -g1, clang's -gline-tables-only): stack traces of
# failed tests and sanitizer reports still name functions, files and lines,
# while compile units are a quarter of the size and compile and link markedly
# faster than with full debug information. Turn off to debug with variables.
option(CORVALYNTH_LINE_TABLES "Debug information with line tables only" ON)
if(CORVALYNTH_LINE_TABLES)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(line_tables_flag -gline-tables-only)
  else()
    set(line_tables_flag -g1)
  endif()
  # After the build type's own -g, so that it wins.
  add_compile_options("$<$<CONFIG:Debug,RelWithDebInfo>:${line_tables_flag}>")
endif()
