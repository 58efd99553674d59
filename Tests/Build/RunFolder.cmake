# kv_run_folder(<name> <out>): makes a fresh folder <RUNS>/<name>-XXXXXX for one run of a
# check (RUNS: the build tree's test-runs/), so two runs of the suite side by side never
# share one; the check removes it when it passes.
function(kv_run_folder name out)
  if(NOT RUNS)
    message(FATAL_ERROR "RUNS names the folder of test runs (-DRUNS=...)")
  endif()
  file(MAKE_DIRECTORY "${RUNS}")
  execute_process(COMMAND mktemp -d "${RUNS}/${name}-XXXXXX"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE dir ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR dir STREQUAL "")
    message(FATAL_ERROR "cannot make a folder in ${RUNS}: ${err}")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()
