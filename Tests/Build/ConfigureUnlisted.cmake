# Configures a scratch copy of the top-level build (its CMakeLists.txt and cmake/, with
# folders made here) and checks that a folder with a CMakeLists.txt that nothing names
# stops the configure with a message, while listed and added folders configure.
#   cmake -DSOURCE=<checkout> -DRUNS=<folder of test runs> -P ConfigureUnlisted.cmake
# The scratch copy is made in a folder of this run's own, removed when the check passes.
include("${CMAKE_CURRENT_LIST_DIR}/RunFolder.cmake")
kv_run_folder(configure-unlisted WORK)
set(src "${WORK}/src")
set(bin "${WORK}/build")
file(MAKE_DIRECTORY "${src}")
file(COPY "${SOURCE}/CMakeLists.txt" "${SOURCE}/cmake" DESTINATION "${src}")

# configure(<KV_DIRS> <expect success TRUE|FALSE> [regex])
function(configure dirs ok)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${src}" -B "${bin}" -G Ninja "-DKV_DIRS=${dirs}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "configure with KV_DIRS=${dirs} failed:\n${out}${err}")
  endif()
  if(NOT ok AND rc EQUAL 0)
    message(FATAL_ERROR "configure with KV_DIRS=${dirs} succeeded; it must stop")
  endif()
  if(ARGC GREATER 2 AND NOT said MATCHES "${ARGV2}")
    message(FATAL_ERROR "configure with KV_DIRS=${dirs} did not say ${ARGV2}:\n${out}${err}")
  endif()
endfunction()

# Nothing under Classes/: configures.
configure(none TRUE)

# A folder the list does not name stops the configure, whatever KV_DIRS picks.
file(WRITE "${src}/Classes/stray/CMakeLists.txt" "add_library(kv_stray INTERFACE)\n")
configure(none FALSE "no list of the top-level CMakeLists.txt names .*: Classes/stray\\.")
file(REMOVE_RECURSE "${src}/Classes/stray")
file(WRITE "${src}/Tests/Classes/stray/CMakeLists.txt" "add_test(NAME stray COMMAND true)\n")
configure(none FALSE "Tests/Classes/stray")
file(REMOVE_RECURSE "${src}/Tests/Classes/stray")

# A listed folder configures; a folder inside it must be added by it.
file(WRITE "${src}/Classes/Web/CMakeLists.txt" "add_library(kv_web INTERFACE)\n")
file(WRITE "${src}/Classes/Web/inner/CMakeLists.txt" "add_library(kv_inner INTERFACE)\n")
configure(Classes/Web FALSE "Classes/Web/inner")
# ... unless this configure leaves its parent out.
configure(none TRUE)
file(APPEND "${src}/Classes/Web/CMakeLists.txt" "add_subdirectory(inner)\n")
configure(Classes/Web TRUE)
file(REMOVE_RECURSE "${WORK}")
