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

# kv_add_gtest(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...] [LABELS ...])
# Builds one GoogleTest executable and registers each of its cases with ctest.
# Cases are listed when ctest runs, not at build time, so a build never runs test code.
find_package(GTest REQUIRED)
include(GoogleTest)
function(kv_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  # The shared test helpers, added by the first test that links them (also
  # when KV_DIRS leaves their folder out).
  if(("kv_test_support" IN_LIST T_LIBS OR "kwy_fake" IN_LIST T_LIBS) AND NOT TARGET kv_test_support)
    add_subdirectory(${PROJECT_SOURCE_DIR}/Tests/Support ${CMAKE_BINARY_DIR}/Tests/Support)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    KV_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # The environment goes through a launcher ("cmake -E env A=1 B=2 test ..."): the
  # ENVIRONMENT property loses every entry after the first on its way through the
  # discovery script. The launcher serves discovery and every case alike.
  if(T_ENV)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${T_ENV}")
  endif()
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} TIMEOUT 120)
endfunction()
