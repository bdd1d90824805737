# Test programs are Windows executables: CTest runs them under Wine, each in a
# Wine prefix of its own, copied from a template prefix made fresh for every run.
set(WINE_TEST_ROOT ${CMAKE_BINARY_DIR}/wine)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/wine-run)
endif()

function(add_wine_prefix_fixture)
  add_test(NAME wine_prefix_template
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/make-prefix ${WINE_TEST_ROOT}/template)
  set_tests_properties(wine_prefix_template PROPERTIES FIXTURES_SETUP wine_prefix)
endfunction()

# add_wine_test(<target> [TIMEOUT seconds] [NAME test] [FILTER gtest-filter])
# NAME and FILTER make one CTest entry of several that share a program, each
# running its part of the program's tests in a Wine prefix of its own.
function(add_wine_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT;NAME;FILTER" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  set(arguments)
  if(ARG_FILTER)
    set(arguments --gtest_filter=${ARG_FILTER})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${target} ${arguments})
  set_tests_properties(${ARG_NAME} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "WINE_TEST_ROOT=${WINE_TEST_ROOT};WINE_TEST_PREFIX_NAME=${ARG_NAME}")
endfunction()
