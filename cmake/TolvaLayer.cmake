# One static library per layer, made from the layer's folder (and its subfolders):
#   *_test.cpp  -> the layer's GoogleTest binary <layer>_tests, registered with CTest
#   *_itest.cpp -> <layer>_itests: tests against the real MariaDB/RabbitMQ (label
#                  "integration"); CTest runs them one at a time, since they share the services
#   *_fuzz.cpp  -> one libFuzzer target each (TOLVA_FUZZ), or, in a normal build, a replay
#                  program that runs the saved corpus tests/corpus/<stem>/ as a CTest test
#   *_main.cpp  -> left to the layer's own CMakeLists (executables)
#   other *.cpp -> the library itself
# A subfolder with a CMakeLists.txt of its own is a library of its own and is left out.
# Globbing keeps the layer's CMakeLists free of file lists, so adding a file is enough.

set(TOLVA_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # Once -O3 inlines std::string's operator+ (literal + temporary), GCC 12 reports a memcpy
  # overlap of 2^63 bytes inside libstdc++ (GCC bug 105329). The check finds nothing real
  # in our code, and ASan still catches overlapping copies.
  list(APPEND TOLVA_WARNINGS -Wno-restrict)
endif()
if(TOLVA_WERROR)
  list(APPEND TOLVA_WARNINGS -Werror)
endif()

add_custom_target(fuzzers)

function(tolva_layer name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(own IN LISTS own_lists)
    get_filename_component(own_dir ${own} DIRECTORY)
    list(FILTER all EXCLUDE REGEX "^${own_dir}/")
  endforeach()
  set(sources)
  set(tests)
  set(itests)
  set(fuzzers)
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_itest\\.cpp$")
      list(APPEND itests ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers ${f})
    elseif(f MATCHES "_main\\.cpp$")
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    target_compile_options(${name} PRIVATE ${TOLVA_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()

  if(TOLVA_BUILD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${L_TEST_DEPS} GTest::gtest_main GTest::gmock)
    target_compile_options(${name}_tests PRIVATE ${TOLVA_WARNINGS})
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${name})
  endif()

  if(TOLVA_BUILD_TESTS AND itests)
    add_executable(${name}_itests ${itests})
    target_link_libraries(${name}_itests PRIVATE ${name} ${L_TEST_DEPS} GTest::gtest_main GTest::gmock)
    target_compile_options(${name}_itests PRIVATE ${TOLVA_WARNINGS})
    target_compile_definitions(${name}_itests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                      TOLVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}_itests DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS integration RUN_SERIAL TRUE)
  endif()

  foreach(f IN LISTS fuzzers)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    set(target fuzz_${stem})
    if(TOLVA_FUZZ)
      add_executable(${target} ${f})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      add_dependencies(fuzzers ${target})
    elseif(TOLVA_BUILD_TESTS)
      add_executable(${target} ${f} ${PROJECT_SOURCE_DIR}/tests/fuzz_replay.cc)
      set(corpus ${PROJECT_SOURCE_DIR}/tests/corpus/${stem})
      add_test(NAME replay_${stem} COMMAND ${target} ${corpus})
      set_tests_properties(replay_${stem} PROPERTIES LABELS "${name};replay")
    else()
      continue()
    endif()
    target_link_libraries(${target} PRIVATE ${name})
    target_compile_options(${target} PRIVATE ${TOLVA_WARNINGS})
  endforeach()
endfunction()
