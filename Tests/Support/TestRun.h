// The folder a run of a test program writes in: made for that run alone (a fresh folder
// under the build tree's test-runs/), so two runs of the suite side by side, in one build
// tree, never share a home, a database or an outbox. Every test program links its maker
// (TestRun.cpp) and reads this header first, so KV_TEST_RUN_DIR names the folder in any
// test source:
//
//     const auto home = std::filesystem::path(KV_TEST_RUN_DIR) / "home";
//
// The run's temporary folder (TMPDIR, std::filesystem::temp_directory_path()) and its
// data root (KV_DATA_ROOT) lie inside it too, for the programs the test starts as well.
// The folder goes when the program ends with every test passed; a failed or killed run
// leaves it for a look, until a later run clears folders older than a day.
//
// KV_TEST_BINARY_DIR is the older name of the same folder.
#pragma once

namespace kvtest {

// The run's folder, made before the first test runs (a death test's child that runs the
// program again gets the folder of the run that started it).
const char* runDirectory();

} // namespace kvtest

#define KV_TEST_RUN_DIR (::kvtest::runDirectory())
#define KV_TEST_BINARY_DIR KV_TEST_RUN_DIR
