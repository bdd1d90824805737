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

# add_wine_test_in_code_page(<target> <code page> <locale> <gtest filter>)
# Runs a test program a second time, in a prefix of its own, under a Unix
# locale whose ANSI code page is <code page> (Wine takes each process's code
# page from its locale), filtered to the cases written for that code page.
function(add_wine_test_in_code_page target code_page locale filter)
  set(name ${target}_cp${code_page})
  add_test(NAME ${name} COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    TIMEOUT 300
    ENVIRONMENT "WINE_TEST_ROOT=${WINE_TEST_ROOT};WINE_TEST_PREFIX_NAME=${name};LANG=${locale};LC_ALL=${locale};KEL_TEST_CODE_PAGE=${code_page}")
endfunction()

# add_wine_heap_test(<target> NAME <name> [FILTER <gtest filter>] LIMIT <seconds> [ENVIRONMENT <var=value>...])
# The program once more, under Wine's heap validation, in the heap-checked
# leg only (label "heap", which the other test presets leave out): it fails
# on any heap finding, and a run that outlasts LIMIT seconds is ended and
# fails, since a finding stops the process for good. The limits are wide:
# a heap-checked run is about 25 times slower than a plain one, and more on
# a machine that others share.
function(add_wine_heap_test target)
  cmake_parse_arguments(ARG "" "NAME;FILTER;LIMIT" "ENVIRONMENT" ${ARGN})
  set(arguments)
  if(ARG_FILTER)
    set(arguments --gtest_filter=${ARG_FILTER})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${target} ${arguments})
  # Each program runs twice (its tests, then their listing), both bounded.
  math(EXPR timeout "2 * ${ARG_LIMIT} + 60")
  set_tests_properties(${ARG_NAME} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    LABELS heap
    TIMEOUT ${timeout}
    ENVIRONMENT "WINE_TEST_ROOT=${WINE_TEST_ROOT};WINE_TEST_PREFIX_NAME=${ARG_NAME};WINE_HEAP_CHECK=${ARG_LIMIT};${ARG_ENVIRONMENT}")
endfunction()
