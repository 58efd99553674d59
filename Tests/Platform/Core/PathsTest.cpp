/*
 * Tests the process-wide path and device helpers against a fresh temporary data root. The fixture
 * points the data root at "root" inside a per-test TempDir and clears that override and the
 * resources override afterwards, so no test inherits another's paths. The tests cover: the folder
 * layout and its creation, falling back to the environment, resource lookup kept inside its
 * folder, a persisted device identifier, UUID format, Reachability's fake status and its
 * notifications, and tightening of permissions to the owner.
 */
#include "Platform/Core/Device.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/Reachability.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include <sys/stat.h>

using namespace platform;

namespace {
class PathsTest : public ::testing::Test {
protected:
    // Runs before each test, so every accessor below resolves under this test's own folder.
    void SetUp() override { Paths::setDataRoot(dir.path() / "root"); }
    // Empty paths drop both overrides, so the next test starts from the defaults rather than from
    // a TempDir that is about to be removed.
    void TearDown() override
    {
        Paths::setDataRoot({});
        Paths::setResourcesDir({});
    }
    TempDir dir;
};

TEST_F(PathsTest, FoldersSitUnderTheDataRootAndAreCreated)
{
    const auto root = dir.path() / "root";
    EXPECT_EQ(Paths::dataRoot(), root);
    EXPECT_EQ(Paths::documentsDir(), root / "Documents");
    EXPECT_EQ(Paths::cachesDir(), root / "Library" / "Caches");
    EXPECT_EQ(Paths::tempDir(), root / "tmp");
    // Asking for a folder creates it, so each path exists as a directory right after the call,
    // including libraryDir and privateDir, whose places are not asserted here.
    for (const auto& p : {Paths::documentsDir(), Paths::cachesDir(), Paths::libraryDir(),
                          Paths::tempDir(), Paths::privateDir()})
        EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
}

TEST_F(PathsTest, EnvironmentChoosesRootWhenNotSet)
{
    // With the override cleared, dataRoot must come from the environment; the ASSERT stops the
    // test if the runner never set the variable.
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
    // The name and extension are joined as "name.ext" under the resources folder, so "sub/a" with
    // "txt" gives res/sub/a.txt.
    EXPECT_EQ(Paths::resourcePath("Errors", "plist"), res / "Errors.plist");
    EXPECT_EQ(Paths::resourcePath("sub/a", "txt"), res / "sub" / "a.txt");
    EXPECT_EQ(Paths::resourcePath("Missing", "plist"), std::nullopt);
    // A result must stay inside the resources folder: "../outside" and an absolute path both name
    // a real file outside it and are still refused.
    EXPECT_EQ(Paths::resourcePath("../outside", "txt"), std::nullopt);
    EXPECT_EQ(Paths::resourcePath((dir.path() / "outside").string(), "txt"), std::nullopt);
    EXPECT_EQ(Paths::resourcePath("sub", ""), std::nullopt); // a folder is no resource
}

TEST_F(PathsTest, DeviceIdentifierIsStableAndReplacedWhenDamaged)
{
    // Matches a version-4 UUID in upper-case hex: the first digit of the third group is 4, and the
    // first digit of the fourth group is 8, 9, A or B.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string id = deviceIdentifier();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_EQ(deviceIdentifier(), id);

    // The identifier is kept in this file, which is why the second call above returned the same
    // value.
    const auto file = Paths::libraryDir() / "DeviceIdentifier";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Overwriting with text that is not a UUID makes the next call mint a new identifier, store
    // it, and return it again on the call after.
    std::ofstream(file, std::ios::trunc) << "garbage";
    const std::string fresh = deviceIdentifier();
    EXPECT_TRUE(std::regex_match(fresh, uuid));
    EXPECT_NE(fresh, id);
    EXPECT_EQ(deviceIdentifier(), fresh);
}

TEST(DeviceTest, NewUuidsAreUpperCaseAndDistinct)
{
    std::set<std::string> seen;
    // Each of 100 strings is 36 characters (32 hex digits and 4 hyphens) with no lower-case hex; a
    // set of size 100 means none repeated.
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
    // The observer is keyed by &owner so it can be removed later; the status travels in the
    // notification's std::any object.
    NotificationCenter::defaultCenter().addObserver(
        Reachability::kChangedNotification, &owner,
        [&](const Notification& n) { seen.push_back(std::any_cast<Reachability::Status>(n.object)); });
    Reachability::setFakeStatus(Reachability::Status::ReachableViaWiFi);
    seen.clear(); // from the host's answer to this one: depends on the machine
    Reachability::setFakeStatus(Reachability::Status::NotReachable);
    // A repeated status and refresh() add nothing; only NotReachable and ReachableViaWWAN are
    // recorded, and clearing the fake after removeObserver is not seen.
    Reachability::setFakeStatus(Reachability::Status::NotReachable);
    EXPECT_EQ(Reachability::refresh(), Reachability::Status::NotReachable);
    Reachability::setFakeStatus(Reachability::Status::ReachableViaWWAN);
    NotificationCenter::defaultCenter().removeObserver(&owner);
    // Clearing the fake lets later tests see the host's real status again.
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

TEST_F(PathsTest, DataRootIsTheOwnersAloneAndOlderFilesAreTightened)
{
    namespace fs = std::filesystem;
    // lstat reports a symlink's own bits, not its target's, and the 0777 mask keeps only the
    // permission bits.
    const auto mode = [](const fs::path& p) {
        struct stat st{};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    const auto root = dir.path() / "root";
    // What an older version left: readable by everyone.
    fs::create_directories(root / "Documents" / "BabydataFilePath");
    std::ofstream(root / "Documents" / "Kinderview.sqlite") << "x";
    std::ofstream(root / "Documents" / "BabydataFilePath" / "Baby.plist") << "x";
    const auto outside = dir.path() / "outside.txt";
    std::ofstream(outside) << "not ours";
    ::chmod(outside.c_str(), 0644);
    fs::create_symlink(outside, root / "Documents" / "link");
    // The folders are opened to 0755 and the files to 0644 and 0664, so each one has bits to
    // remove.
    for (const auto& p : {root, root / "Documents", root / "Documents" / "BabydataFilePath"})
        ::chmod(p.c_str(), 0755);
    ::chmod((root / "Documents" / "Kinderview.sqlite").c_str(), 0644);
    ::chmod((root / "Documents" / "BabydataFilePath" / "Baby.plist").c_str(), 0664);

    // Folders end at 0700 and files at 0600 throughout the tree, while the link's target outside
    // the root keeps its 0644.
    restrictToOwner(root);
    EXPECT_EQ(mode(root), 0700u);
    EXPECT_EQ(mode(root / "Documents"), 0700u);
    EXPECT_EQ(mode(root / "Documents" / "BabydataFilePath"), 0700u);
    EXPECT_EQ(mode(root / "Documents" / "Kinderview.sqlite"), 0600u);
    EXPECT_EQ(mode(root / "Documents" / "BabydataFilePath" / "Baby.plist"), 0600u);
    EXPECT_EQ(mode(outside), 0644u) << "a link is not followed";

    // New folders and property-list files are made for the owner alone.
    for (const auto& p : {Paths::cachesDir(), Paths::tempDir(), Paths::libraryDir()})
        EXPECT_EQ(mode(p), 0700u) << p;
    std::error_code ec;
    // Every missing level is made owner-only: both "a" and "a/b" come out 0700.
    ASSERT_TRUE(createPrivateDirectories(Paths::cachesDir() / "a" / "b", ec));
    EXPECT_EQ(mode(Paths::cachesDir() / "a"), 0700u);
    EXPECT_EQ(mode(Paths::cachesDir() / "a" / "b"), 0700u);
    // Writing a property list also creates its missing parent "c", which comes out 0700, and the
    // file itself is 0600.
    ASSERT_TRUE(writePropertyListFile(Paths::cachesDir() / "c" / "x.plist", PlistValue(PlistDictionary{})));
    EXPECT_EQ(mode(Paths::cachesDir() / "c"), 0700u);
    EXPECT_EQ(mode(Paths::cachesDir() / "c" / "x.plist"), 0600u);
}

} // namespace
