# Build flags shared by every target of this project (and only by them).

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES AND PROJECT_IS_TOP_LEVEL)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(PROJECT_IS_TOP_LEVEL)
  find_program(KELVARN_CCACHE ccache)
  if(KELVARN_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${KELVARN_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${KELVARN_CCACHE})
  endif()
  find_program(KELVARN_MOLD mold)
  if(KELVARN_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Library sources are compiled a few at a time as one unit, as the tests
# are: a unit's time is mostly the headers it reads (the downloader's
# libtorrent headers above all), read once per unit instead of once per
# file. Names at file scope must therefore differ between the files of
# such a library, and a macro a source defines reaches the files after it
# in its unit.
option(KELVARN_UNITY_LIBS "Compile library sources in groups" ON)
set(KELVARN_UNITY_LIB_BATCH 8 CACHE STRING "Library files per compile unit")

set(KELVARN_SANITIZE_FLAGS "")
if(KELVARN_SANITIZE)
  set(KELVARN_SANITIZE_FLAGS -fsanitize=${KELVARN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

if(KELVARN_FUZZ)
  # Coverage for libFuzzer in every library the targets link.
  list(APPEND KELVARN_SANITIZE_FLAGS -fsanitize=fuzzer-no-link)
endif()

# Applies the project's compile options to one of its own targets.
function(kelvarn_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra
    # Constant folding must give the same result as run time.
    -ffp-contract=off
    ${KELVARN_SANITIZE_FLAGS})
  # Assertions stay on in the optimised test build.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-UNDEBUG>)
  if(KELVARN_SANITIZE_FLAGS)
    target_link_options(${target} PRIVATE ${KELVARN_SANITIZE_FLAGS})
  endif()
endfunction()
