# Registers a test program whose listing fails (run by GtestSuites.cmake).
cmake_minimum_required(VERSION 3.20)
include("${SCRIPT}")
kv_gtest_suites(
  EXECUTABLE "${WORK}/broken.sh"
  EXECUTOR /bin/sh
  WORKING_DIRECTORY "${WORK}"
  OUT "${WORK}/broken-tests.cmake"
  CASE_TIMEOUT 120
  SUITE_TIMEOUT_MAX 200
  DISCOVERY_TIMEOUT 30)
