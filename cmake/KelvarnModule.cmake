# A top-level module is one static library made of area folders.
#
# kelvarn_module_areas(<target> [UNITY] AREAS <area> <labels> [<area> <labels> ...])
#   Every *.cpp below <area>/ (outside tests/) goes into <target> (with
#   UNITY compiled KELVARN_UNITY_LIB_BATCH files per unit when
#   KELVARN_UNITY_LIBS is on); each
#   <area>/tests or <area>/<sub>/tests folder becomes the test executable
#   <target>_<area>[_<sub>]_tests, labelled "<target>;<labels>" (labels are
#   comma-separated subsystem names). A folder of the module that is not
#   listed (besides include/, fuzz/ and folders with a CMakeLists.txt of
#   their own, which the module adds itself) stops the configuration, so no
#   code or test goes unbuilt or unlabelled.
function(kelvarn_module_areas target)
  cmake_parse_arguments(ARG "UNITY" "" "AREAS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(listed "")
  list(LENGTH ARG_AREAS n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_AREAS ${i} area)
    list(GET ARG_AREAS ${j} labels)
    list(APPEND listed ${area})
    string(REPLACE "," ";" labels "${labels}")

    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/${area}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/tests/")
    if(sources)
      target_sources(${target} PRIVATE ${sources})
    endif()
    file(GLOB test_dirs LIST_DIRECTORIES true ${dir}/${area}/tests ${dir}/${area}/*/tests)
    foreach(test_dir ${test_dirs})
      file(RELATIVE_PATH rel ${dir} ${test_dir})
      string(REPLACE "/tests" "" rel ${rel})
      string(REPLACE "/" "_" rel ${rel})
      kelvarn_area_tests(${target}_${rel}_tests ${test_dir}
        LABELS "${target};${labels}" LIBS kelvarn::${target})
    endforeach()
  endforeach()

  if(ARG_UNITY AND KELVARN_UNITY_LIBS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KELVARN_UNITY_LIB_BATCH})
    # GCC takes the included sources for headers and warns about every
    # class with a base in an anonymous namespace.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()

  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${dir}/${entry} AND NOT entry MATCHES "^(include|fuzz)$"
       AND NOT EXISTS ${dir}/${entry}/CMakeLists.txt)
      list(FIND listed ${entry} at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${dir}/${entry}: list the area and its subsystem labels in ${dir}/CMakeLists.txt")
      endif()
    endif()
  endforeach()
endfunction()

# kelvarn_fuzz_targets(<dir> LIBS <libs...>)
#   Each <dir>/fuzz_<name>.cpp becomes the libFuzzer program fuzz_<name>
#   (built only with -DKELVARN_FUZZ=ON and clang).
function(kelvarn_fuzz_targets dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT KELVARN_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KELVARN_FUZZ needs clang (libFuzzer)")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/fuzz_*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    kelvarn_target_defaults(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endforeach()
endfunction()
