#include "Platform/Core/Device.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

using namespace platform;

namespace {
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override { Paths::setDataRoot(dir.path() / "root"); }
    void TearDown() override
    {
        Paths::setDataRoot({});
        Paths::setResourcesDir({});
    }
    TempDir dir;
};
} // namespace

TEST_F(PathsTest, FoldersSitUnderTheDataRootAndAreCreated)
{
    const auto root = dir.path() / "root";
    EXPECT_EQ(Paths::dataRoot(), root);
    EXPECT_EQ(Paths::documentsDir(), root / "Documents");
    EXPECT_EQ(Paths::cachesDir(), root / "Library" / "Caches");
    EXPECT_EQ(Paths::tempDir(), root / "tmp");
    for (const auto& p : {Paths::documentsDir(), Paths::cachesDir(), Paths::libraryDir(),
                          Paths::tempDir(), Paths::privateDir()})
        EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
}

TEST_F(PathsTest, EnvironmentChoosesRootWhenNotSet)
{
    Paths::setDataRoot({});
    // The test runner sets KV_DATA_ROOT so nothing lands in the home folder.
    const char* env = std::getenv("KV_DATA_ROOT");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Paths::dataRoot(), std::filesystem::path(env));
}

TEST_F(PathsTest, ResourcePathFindsFilesAndRefusesEscapes)
{
    const auto res = dir.path() / "res";
    std::filesystem::create_directories(res / "sub");
    std::ofstream(res / "Errors.plist") << "x";
    std::ofstream(res / "sub" / "a.txt") << "x";
    std::ofstream(dir.path() / "outside.txt") << "x";
    Paths::setResourcesDir(res);
    EXPECT_EQ(Paths::resourcePath("Errors", "plist"), res / "Errors.plist");
    EXPECT_EQ(Paths::resourcePath("sub/a", "txt"), res / "sub" / "a.txt");
    EXPECT_EQ(Paths::resourcePath("Missing", "plist"), std::nullopt);
    EXPECT_EQ(Paths::resourcePath("../outside", "txt"), std::nullopt);
    EXPECT_EQ(Paths::resourcePath((dir.path() / "outside").string(), "txt"), std::nullopt);
    EXPECT_EQ(Paths::resourcePath("sub", ""), std::nullopt); // a folder is no resource
}

TEST_F(PathsTest, DeviceIdentifierIsStableAndReplacedWhenDamaged)
{
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string id = deviceIdentifier();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_EQ(deviceIdentifier(), id);

    const auto file = Paths::libraryDir() / "DeviceIdentifier";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ofstream(file, std::ios::trunc) << "garbage";
    const std::string fresh = deviceIdentifier();
    EXPECT_TRUE(std::regex_match(fresh, uuid));
    EXPECT_NE(fresh, id);
    EXPECT_EQ(deviceIdentifier(), fresh);
}

TEST(DeviceTest, NewUuidsAreUpperCaseAndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string u = newUuidString();
        EXPECT_EQ(u.size(), 36u);
        EXPECT_EQ(u.find_first_of("abcdef"), std::string::npos);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(ReachabilityTest, ChangesOfTheFakeStatusAreAnnouncedOnce)
{
    std::vector<Reachability::Status> seen;
    int owner = 0;
    NotificationCenter::defaultCenter().addObserver(
        Reachability::kChangedNotification, &owner,
        [&](const Notification& n) { seen.push_back(std::any_cast<Reachability::Status>(n.object)); });
    Reachability::setFakeStatus(Reachability::Status::ReachableViaWiFi);
    seen.clear(); // from the host's answer to this one: depends on the machine
    Reachability::setFakeStatus(Reachability::Status::NotReachable);
    Reachability::setFakeStatus(Reachability::Status::NotReachable);
    EXPECT_EQ(Reachability::refresh(), Reachability::Status::NotReachable);
    Reachability::setFakeStatus(Reachability::Status::ReachableViaWWAN);
    NotificationCenter::defaultCenter().removeObserver(&owner);
    Reachability::setFakeStatus(std::nullopt);
    EXPECT_EQ(seen, (std::vector<Reachability::Status>{Reachability::Status::NotReachable,
                                                        Reachability::Status::ReachableViaWWAN}));
}

TEST(ReachabilityTest, FakeStatusOverridesHost)
{
    Reachability::setFakeStatus(Reachability::Status::NotReachable);
    EXPECT_FALSE(Reachability::isReachable());
    Reachability::setFakeStatus(Reachability::Status::ReachableViaWWAN);
    EXPECT_TRUE(Reachability::isReachable());
    EXPECT_EQ(Reachability::currentStatus(), Reachability::Status::ReachableViaWWAN);
    Reachability::setFakeStatus(std::nullopt);
}
