// Fixture files that live beside their tests.
#pragma once

#include <string>

namespace kvtest {

// The whole file as bytes; empty, with a test failure, when it cannot be read.
std::string readFile(const std::string& path);
// dir/fixtures/name: the fixtures folder of a test source folder (pass
// KV_TEST_SOURCE_DIR).
std::string fixture(const std::string& dir, const std::string& name);

}  // namespace kvtest
