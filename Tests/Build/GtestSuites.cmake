# The ctest registration of GoogleTest programs (cmake/KvGtestSuites.cmake) read
# against a made-up listing: one test per suite with its filter, one per case for
# the suites named PER_CASE, disabled suites kept per case and marked, the listing's
# comments (parameter values with brackets and semicolons) dropped, labels whole.
#   cmake -DSCRIPT=<KvGtestSuites.cmake> -DRUNS=<folder of test runs> -P GtestSuites.cmake
# Its files go to a folder of this run's own, removed when the check passes.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/RunFolder.cmake")
kv_run_folder(gtest-suites WORK)

# A stand-in test program: prints the listing whatever it is asked.
file(WRITE "${WORK}/listing.txt" [==[Running main() from /src/gtest_main.cc
Plain.
  A
  B
Inst/Param.
  Case/0  # GetParam() = [1; "]=]"]
  Case/1  # GetParam() = 2
Typed/0.  # TypeParam = std::map<int, int>
  Works
Alone.
  One
  Two
DISABLED_Off.
  X
Mixed.
  DISABLED_Later
  Now
]==])
file(WRITE "${WORK}/program.sh" "#!/bin/sh\ncat '${WORK}/listing.txt'\n")
file(CHMOD "${WORK}/program.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

include("${SCRIPT}")
kv_gtest_suites(
  EXECUTABLE "${WORK}/program.sh"
  EXECUTOR /bin/sh
  WORKING_DIRECTORY "${WORK}"
  OUT "${WORK}/tests.cmake"
  PER_CASE Alone Unlisted
  LABELS ui slow
  CASE_TIMEOUT 120
  SUITE_TIMEOUT_MAX 200
  DISCOVERY_TIMEOUT 30)

# Reads the generated file with the two commands recorded instead of run.
set(seen "")
function(add_test name)
  set_property(GLOBAL APPEND PROPERTY kv_added "${name}")
  string(REPLACE ";" " " args "${ARGN}")
  set_property(GLOBAL PROPERTY "kv_cmd_${name}" "${args}")
endfunction()
function(set_tests_properties name)
  cmake_parse_arguments(P "" "TIMEOUT;DISABLED;LABELS" "" ${ARGN})
  if(DEFINED P_TIMEOUT)
    set_property(GLOBAL PROPERTY "kv_timeout_${name}" "${P_TIMEOUT}")
  endif()
  if(DEFINED P_DISABLED)
    set_property(GLOBAL PROPERTY "kv_disabled_${name}" "${P_DISABLED}")
  endif()
  if(ARGN MATCHES "LABELS;ui;slow")
    set_property(GLOBAL PROPERTY "kv_labels_${name}" "ui;slow")
  endif()
endfunction()
include("${WORK}/tests.cmake")

set(failures "")
macro(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    string(APPEND failures "${what}: got \"${got}\", want \"${want}\"\n")
  endif()
endmacro()

get_property(added GLOBAL PROPERTY kv_added)
expect("tests" "${added}"
  "Plain.*;Inst/Param.*;Typed/0.*;Alone.One;Alone.Two;DISABLED_Off.X;Mixed.*")
# name, command, timeout, disabled
foreach(row IN ITEMS
    "Plain.*|/bin/sh ${WORK}/program.sh --gtest_filter=Plain.*|200|"
    "Inst/Param.*|/bin/sh ${WORK}/program.sh --gtest_filter=Inst/Param.*|200|"
    "Typed/0.*|/bin/sh ${WORK}/program.sh --gtest_filter=Typed/0.*|120|"
    "Alone.One|/bin/sh ${WORK}/program.sh --gtest_filter=Alone.One --gtest_also_run_disabled_tests|120|"
    "Alone.Two|/bin/sh ${WORK}/program.sh --gtest_filter=Alone.Two --gtest_also_run_disabled_tests|120|"
    "DISABLED_Off.X|/bin/sh ${WORK}/program.sh --gtest_filter=DISABLED_Off.X --gtest_also_run_disabled_tests|120|TRUE"
    "Mixed.*|/bin/sh ${WORK}/program.sh --gtest_filter=Mixed.*|200|")
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 name)
  list(GET f 1 command)
  list(GET f 2 timeout)
  list(LENGTH f n)
  set(disabled "")
  if(n GREATER 3)
    list(GET f 3 disabled)
  endif()
  get_property(got GLOBAL PROPERTY "kv_cmd_${name}")
  expect("${name} command" "${got}" "${command}")
  get_property(got GLOBAL PROPERTY "kv_timeout_${name}")
  expect("${name} timeout" "${got}" "${timeout}")
  get_property(got GLOBAL PROPERTY "kv_disabled_${name}")
  expect("${name} disabled" "${got}" "${disabled}")
  get_property(got GLOBAL PROPERTY "kv_labels_${name}")
  expect("${name} labels" "${got}" "ui;slow")
endforeach()

# A program that cannot list its cases stops the registration with its output.
file(WRITE "${WORK}/broken.sh" "#!/bin/sh\necho 'cannot start: missing library'\nexit 3\n")
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DSCRIPT=${SCRIPT}" "-DWORK=${WORK}" -P "${CMAKE_CURRENT_LIST_DIR}/GtestSuitesBroken.cmake"
  RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(r EQUAL 0 OR NOT err MATCHES "Listing the cases of[ \n]+[^ \n]*broken.sh[ \n]+failed[ \n]+\\(3\\).*cannot start: missing library")
  string(APPEND failures "a failing listing: result ${r}, output \"${err}\"\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}(the files are in ${WORK})")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "registration as expected")
