// Fixture files that live beside their tests.
#pragma once

#include <string>

namespace kvtest {

// The whole file as bytes; empty, with a test failure, when it cannot be read.
std::string readFile(const std::string& path);
// dir/fixtures/name: the fixtures folder of a test source folder.
std::string fixtureIn(const std::string& dir, const std::string& name);

#ifdef KV_TEST_SOURCE_DIR
namespace {
// name in the fixtures folder beside the including test's CMakeLists.txt.
inline std::string fixture(const std::string& name)
{
    return fixtureIn(KV_TEST_SOURCE_DIR, name);
}
} // namespace
#endif

} // namespace kvtest
