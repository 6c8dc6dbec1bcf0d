# orv_add_gtest(<target> SOURCES ... [LIBS ...] LABELS ... [CASES <filter> <env> ...])
#
# Builds one GoogleTest executable. Without CASES the whole executable is one CTest test.
# With CASES, each (filter, environment) pair becomes its own test process, so cases that
# depend on process-global state (the runtime, the log manager, the environment) start fresh.
# An environment of "-" means none beyond the sanitizer settings; several variables are
# separated by "|" (NAME=value|NAME2=value2). A process that runs no test fails, so a mistyped
# filter cannot pass unnoticed. With CASE_LOGS each case process logs to a file of its own,
# tests/<target>.<filter>.log, named to it in ORVANE_LOG_FILE.
#
# Each executable is also a prerequisite of one target per label, <label>_tests, so a lane
# builds only what it runs: concurrency_tests for the tsan lane, sim_tests and gpu_tests for
# the lane on the real CUDA headers.

function(orv_add_gtest target)
  cmake_parse_arguments(ARG "CASE_LOGS" "" "SOURCES;LIBS;LABELS;CASES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  foreach(label IN LISTS ARG_LABELS)
    if(NOT TARGET ${label}_tests)
      add_custom_target(${label}_tests)
    endif()
    add_dependencies(${label}_tests ${target})
  endforeach()
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LIBS})
  # Shared test helpers are included as "tests/support/...".
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_CASES)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}"
      ENVIRONMENT "${ORV_SANITIZER_ENV}" FAIL_REGULAR_EXPRESSION "Running 0 tests")
    return()
  endif()
  list(LENGTH ARG_CASES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_CASES ${i} filter)
    list(GET ARG_CASES ${j} env)
    string(REPLACE "*" "" name "${filter}")
    add_test(NAME ${target}.${name} COMMAND ${target} --gtest_filter=${filter})
    set(test_env ${ORV_SANITIZER_ENV})
    if(ARG_CASE_LOGS)
      string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" log "${filter}")
      list(APPEND test_env ORVANE_LOG_ENABLE=1
        ORVANE_LOG_FILE=${CMAKE_BINARY_DIR}/tests/${target}.${log}.log)
    endif()
    if(NOT env STREQUAL "-")
      string(REPLACE "|" ";" extra "${env}")
      list(APPEND test_env ${extra})
    endif()
    set_tests_properties(${target}.${name} PROPERTIES LABELS "${ARG_LABELS}"
      ENVIRONMENT "${test_env}" FAIL_REGULAR_EXPRESSION "Running 0 tests")
  endforeach()
endfunction()
