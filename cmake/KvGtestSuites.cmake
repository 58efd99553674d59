# Runs when ctest reads the test list (included from the file kv_add_gtest writes):
# lists the cases of one GoogleTest executable and registers one ctest test per
# suite ("Suite.*", running --gtest_filter=Suite.*), or one per case for the suites
# named as needing a process of their own. Starting a sanitized process with an
# offscreen application costs about a second, so a suite of quick cases runs far
# faster in one process; a failing case is still named in the output
# ("[  FAILED  ] Suite.Case").

cmake_policy(VERSION 3.20)

# Quotes one argument for the generated script as a bracket argument, its guard
# long enough that the text cannot close it.
function(kv_gtest_quote arg out)
  if(arg MATCHES "^[-./:=a-zA-Z0-9_]+$")
    set(${out} "${arg}" PARENT_SCOPE)
    return()
  endif()
  set(eq "=")
  while(TRUE)
    string(FIND "${arg}" "]${eq}]" at)
    if(at EQUAL -1)
      break()
    endif()
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${arg}]${eq}]" PARENT_SCOPE)
endfunction()

# Appends "<command>(<args>)" to the variable script of the caller.
function(kv_gtest_line command)
  set(line "${command}(")
  set(sep "")
  foreach(arg IN LISTS ARGN)
    kv_gtest_quote("${arg}" q)
    string(APPEND line "${sep}${q}")
    set(sep " ")
  endforeach()
  string(APPEND script "${line})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# Gives the test the labels A_LABELS of the caller (a list kept whole).
macro(kv_gtest_labels name)
  if(A_LABELS)
    kv_gtest_quote("${name}" qname)
    string(APPEND script "set_tests_properties(${qname} PROPERTIES LABELS \"${A_LABELS}\")\n")
  endif()
endmacro()

# kv_gtest_suites(EXECUTABLE <file> OUT <ctest file> [EXECUTOR <cmd>...]
#                 [PER_CASE <suite>...] [LABELS <label>...]
#                 [CASE_TIMEOUT <s>] [SUITE_TIMEOUT_MAX <s>] [DISCOVERY_TIMEOUT <s>])
function(kv_gtest_suites)
  cmake_parse_arguments(A "" "EXECUTABLE;OUT;CASE_TIMEOUT;SUITE_TIMEOUT_MAX;DISCOVERY_TIMEOUT;WORKING_DIRECTORY"
    "EXECUTOR;PER_CASE;LABELS" ${ARGN})
  execute_process(
    COMMAND ${A_EXECUTOR} "${A_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${A_WORKING_DIRECTORY}"
    TIMEOUT ${A_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the cases of ${A_EXECUTABLE} failed (${result}):\n${output}\n${errors}")
  endif()

  # Lines of the listing: "Suite." (or "Prefix/Suite/0.  # TypeParam = ...") opens a
  # suite; "  Case" (or "  Case/0  # GetParam() = ...") is one of its cases. The
  # comments are dropped: the filter needs only the names.
  string(REGEX REPLACE " +#[^\n]*" "" output "${output}")
  string(REPLACE ";" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
      continue()
    endif()
    if(line MATCHES "^  +(.+)$")
      if(suite STREQUAL "")
        message(FATAL_ERROR "Case before any suite in the listing of ${A_EXECUTABLE}: ${line}")
      endif()
      string(MAKE_C_IDENTIFIER "${suite}" key)
      list(APPEND cases_${key} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
    else()
      message(FATAL_ERROR "Unexpected line in the listing of ${A_EXECUTABLE}: ${line}")
    endif()
  endforeach()

  set(script "")
  set(common WORKING_DIRECTORY "${A_WORKING_DIRECTORY}")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(cases ${cases_${key}})
    list(LENGTH cases count)
    if(count EQUAL 0)
      continue()
    endif()
    # A disabled suite or case is listed but not run by a filter on its suite.
    set(disabled_suite FALSE)
    if(suite MATCHES "(^|/)DISABLED_")
      set(disabled_suite TRUE)
    endif()
    list(FIND A_PER_CASE "${suite}" per_case)
    if(NOT per_case EQUAL -1 OR disabled_suite)
      foreach(case IN LISTS cases)
        set(name "${suite}.${case}")
        kv_gtest_line(add_test "${name}" ${A_EXECUTOR} "${A_EXECUTABLE}"
          "--gtest_filter=${name}" --gtest_also_run_disabled_tests)
        kv_gtest_line(set_tests_properties "${name}" PROPERTIES ${common}
          TIMEOUT ${A_CASE_TIMEOUT} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
        if(disabled_suite OR case MATCHES "^DISABLED_")
          kv_gtest_line(set_tests_properties "${name}" PROPERTIES DISABLED TRUE)
        endif()
        kv_gtest_labels("${name}")
      endforeach()
    else()
      # The whole suite in one process: each case keeps the time it had alone, up
      # to a bound that still ends a hung suite well within a CI run.
      math(EXPR timeout "${A_CASE_TIMEOUT} * ${count}")
      if(timeout GREATER A_SUITE_TIMEOUT_MAX)
        set(timeout ${A_SUITE_TIMEOUT_MAX})
      endif()
      set(name "${suite}.*")
      kv_gtest_line(add_test "${name}" ${A_EXECUTOR} "${A_EXECUTABLE}" "--gtest_filter=${name}")
      kv_gtest_line(set_tests_properties "${name}" PROPERTIES ${common} TIMEOUT ${timeout})
      kv_gtest_labels("${name}")
    endif()
  endforeach()
  # Written aside and renamed into place: two ctest runs starting together in one build
  # (a repeat beside a full run) both write the list, and one must never read the
  # other's half-written file.
  string(RANDOM LENGTH 16 suffix)
  file(WRITE "${A_OUT}.${suffix}.tmp" "${script}")
  file(RENAME "${A_OUT}.${suffix}.tmp" "${A_OUT}")
endfunction()
