# One test executable per module area: every *.cpp of <area>/tests/ is built
# into <name> and registered with CTest, labelled by subsystem.

function(kelvarn_area_tests name dir)
  cmake_parse_arguments(ARG "" "" "LABELS;LIBS" ${ARGN})
  if(NOT KELVARN_BUILD_TESTS OR NOT EXISTS ${dir})
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  kelvarn_target_defaults(${name})
  # Test code is built for its checks, not for speed or a debugger's view of
  # its variables: at -O2 with full debug information it took most of a
  # clean build; -Og with line tables (enough for backtraces) halves that.
  # The libraries under test keep the build type's flags.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og -g1>)
  target_include_directories(${name} PRIVATE ${KELVARN_ROOT}/testing/include)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  if(KELVARN_SANITIZE)
    # Tests ask for impossible sizes on purpose and expect null back.
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1")
  endif()
endfunction()
