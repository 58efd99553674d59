/*
 * Reads fixture files whole, in binary mode, into strings; a path that cannot be opened records a
 * non-fatal test failure naming it.
 */
#include "Tests/Support/Fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kvtest {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string fixtureIn(const std::string& dir, const std::string& name)
{
    return readFile(dir + "/fixtures/" + name);
}

} // namespace kvtest
