# One test executable per module area: every *.cpp of <area>/tests/ is built
# into <name> and registered with CTest, labelled by subsystem.
#
# Every program has a time-out a few times its normal run, so a hang fails
# in minutes instead of at CI's limit; a program that runs longer sets its
# own after it is made: set_tests_properties(<name> PROPERTIES TIMEOUT <s>)
# (kelvarn_test_timeout scales it for sanitizer builds).
set(KELVARN_TEST_TIMEOUT 180 CACHE STRING "Default CTest time-out of a test program in seconds")

# Programs whose tests run several threads: label "threaded", the set the
# thread-sanitizer build runs (ctest -L threaded -LE tsan_unsupported).
set(KELVARN_THREADED_TESTS
  engine_osApiWrappers_tests client_sdk_base_tests client_sdk_timer_tests client_sdk_http_tests
  gameLibs_asyncHTTPClient_tests client_sdk_downloader_root_tests client_sdk_downloader_diskio_tests
  client_sdk_downloader_actions_tests client_sdk_downloader_balancer_tests script_async_tests
  launcher_statsd_tests launcher_network_tests launcher_kavdownload_tests launcher_netModule_tests)

# Test files are compiled a few at a time as one unit: most of a test
# file's compile time is the test framework's and the standard library's
# headers, read once per unit instead of once per file. Names at file scope
# in test files must therefore differ within a program (shared helpers go
# in the area's test header).
option(KELVARN_UNITY_TESTS "Compile test files in groups" ON)
set(KELVARN_UNITY_TEST_BATCH 6 CACHE STRING "Test files per compile unit")

# Sanitizers slow programs down several times; the time-outs follow.
function(kelvarn_test_timeout name seconds)
  if(KELVARN_SANITIZE)
    math(EXPR seconds "${seconds} * 4")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${seconds})
endfunction()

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
  if(KELVARN_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KELVARN_UNITY_TEST_BATCH})
    # GCC takes the included test files for headers and warns about every
    # test fixture in an anonymous namespace.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(labels ${ARG_LABELS})
  if(name IN_LIST KELVARN_THREADED_TESTS)
    list(APPEND labels threaded)
  endif()
  set(tests ${name})
  if(KELVARN_SANITIZE MATCHES "thread")
    # Death tests fork or re-run the program around a deliberate crash,
    # which the thread sanitizer does not follow: under it they are a test
    # of their own, labelled so that runs leave them out by label.
    set(has_death OFF)
    foreach(src ${sources})
      file(STRINGS ${src} death REGEX "Death")
      if(death)
        set(has_death ON)
      endif()
    endforeach()
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-*Death*)
    if(has_death)
      add_test(NAME ${name}_death COMMAND ${name} --gtest_filter=*Death*)
      set_tests_properties(${name}_death PROPERTIES LABELS "${labels};tsan_unsupported")
      list(APPEND tests ${name}_death)
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  foreach(t ${tests})
    kelvarn_test_timeout(${t} ${KELVARN_TEST_TIMEOUT})
    if(KELVARN_SANITIZE MATCHES "thread")
      set_tests_properties(${t} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
    elseif(KELVARN_SANITIZE)
      # Tests ask for impossible sizes on purpose and expect null back.
      set_tests_properties(${t} PROPERTIES
        ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1")
    endif()
  endforeach()
endfunction()
