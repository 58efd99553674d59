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
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    KV_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  set(props ENVIRONMENT "${T_ENV}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} TIMEOUT 120)
endfunction()
