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

# add_wine_test(<target> [TIMEOUT seconds])
function(add_wine_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "WINE_TEST_ROOT=${WINE_TEST_ROOT}")
endfunction()
