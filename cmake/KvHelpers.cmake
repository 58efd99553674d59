# Shared build helpers.

# kv_dir_wanted(<dir> <out>): TRUE when KV_DIRS is empty or names <dir> or a parent of it.
function(kv_dir_wanted dir out)
  if(NOT KV_DIRS)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(p IN LISTS KV_DIRS)
    string(LENGTH "${p}/" plen)
    string(SUBSTRING "${dir}/" 0 ${plen} head)
    if(head STREQUAL "${p}/")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# kv_test_time_factor(<out>): how many times longer than in the optimised build a test
# of this build may take for the application's own work: one factor per sanitizer, here
# and nowhere else. ThreadSanitizer records every memory access and lock; AddressSanitizer
# with UndefinedBehaviorSanitizer (what CI runs, or the fuzz build's) checks every access;
# both unoptimised.
function(kv_test_time_factor out)
  string(TOLOWER "${KV_SANITIZE}" sanitize)
  if(sanitize STREQUAL "thread")
    set(${out} 5 PARENT_SCOPE)
  elseif(sanitize MATCHES "^(address|on|yes|true|y|1)$" OR KV_FUZZ)
    set(${out} 2 PARENT_SCOPE)
  else()
    set(${out} 1 PARENT_SCOPE)
  endif()
endfunction()

# kv_build_sanitizers(<out>): the sanitizers this build was configured with, one word:
# "address" (AddressSanitizer with UBSan: KV_SANITIZE=ON or address, or the fuzz build),
# "thread" or "none". Tests/Build checks it against what the compiler tells the sources
# (Tests/Support/Sanitizers.h).
function(kv_build_sanitizers out)
  string(TOLOWER "${KV_SANITIZE}" sanitize)
  if(sanitize STREQUAL "thread")
    set(${out} thread PARENT_SCOPE)
  elseif(sanitize MATCHES "^(address|on|yes|true|y|1)$" OR KV_FUZZ)
    set(${out} address PARENT_SCOPE)
  else()
    set(${out} none PARENT_SCOPE)
  endif()
endfunction()

# kv_test_timeouts(<target> <scope>): gives the target's sources the build's factor
# (KV_TEST_TIME_FACTOR), for the time limits of its tests (Tests/Support/TestTimeouts.h).
function(kv_test_timeouts target scope)
  kv_test_time_factor(factor)
  target_compile_definitions(${target} ${scope} KV_TEST_TIME_FACTOR=${factor})
endfunction()

# kv_add_gtest(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...] [LABELS ...]
#              [PER_CASE <suite>...])
# Builds one GoogleTest executable and registers its cases with ctest: one test
# per suite ("Suite.*"), all its cases in one process, or one test per case
# ("Suite.Case") for the suites named in PER_CASE, whose cases cannot share a
# process. Cases are listed when ctest runs, not at build time, so a build never
# runs test code.
find_package(GTest REQUIRED)
set(KV_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KvGtestSuites.cmake)
function(kv_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS;PER_CASE" ${ARGN})
  # The shared test helpers, added by the first test that links them (also
  # when KV_DIRS leaves their folder out).
  if(("kv_test_support" IN_LIST T_LIBS OR "kwy_fake" IN_LIST T_LIBS OR "kv_screen_fixture" IN_LIST T_LIBS)
     AND NOT TARGET kv_test_support)
    add_subdirectory(${PROJECT_SOURCE_DIR}/Tests/Support ${CMAKE_BINARY_DIR}/Tests/Support)
  endif()
  # Each run of the program writes in a folder of its own under test-runs/ of the build
  # tree (Tests/Support/TestRun.h): KV_TEST_RUN_DIR names it in every test source.
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/Tests/Support/TestRun.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    KV_TEST_RUNS_DIR="${CMAKE_BINARY_DIR}/test-runs")
  target_compile_options(${name} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/Tests/Support/TestRun.h>")
  kv_test_timeouts(${name} PRIVATE)
  # The environment goes through a launcher ("cmake -E env A=1 B=2 test ..."),
  # which serves the listing and every test alike.
  set(executor "")
  if(T_ENV)
    set(executor "${CMAKE_COMMAND};-E;env;${T_ENV}")
  endif()
  # Read by ctest each time it runs: lists the cases again when the executable
  # is newer than the list it wrote last.
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  # ctest's bound on a case, which ends one that hangs, allows this build its factor too.
  kv_test_time_factor(factor)
  math(EXPR case_timeout "120 * ${factor}")
  set(tests "${base}_tests.cmake")
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${name}>]==])\n"
    "  if(NOT EXISTS [==[${tests}]==] OR\n"
    "     NOT [==[${tests}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR\n"
    "     NOT [==[${tests}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include([==[${KV_GTEST_SUITES_SCRIPT}]==])\n"
    "    kv_gtest_suites(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${name}>]==]\n"
    "      EXECUTOR [==[${executor}]==]\n"
    "      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      OUT [==[${tests}]==]\n"
    "      PER_CASE [==[${T_PER_CASE}]==]\n"
    "      LABELS [==[${T_LABELS}]==]\n"
    "      CASE_TIMEOUT ${case_timeout}\n"
    "      SUITE_TIMEOUT_MAX 900\n"
    "      DISCOVERY_TIMEOUT 60)\n"
    "  endif()\n"
    "  include([==[${tests}]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# kv_engine_program_exports(<target>): a program that runs the browser engine keeps its
# copies of the standard library's template code to itself
# (Tests/Platform/UI/engine_program_exports.map says why).
function(kv_engine_program_exports target)
  set(map "${PROJECT_SOURCE_DIR}/Tests/Platform/UI/engine_program_exports.map")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
