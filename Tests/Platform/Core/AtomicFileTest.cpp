/*
 * Tests two file writers and a host address lookup, each file test in its own TempDir.
 * writeFileAtomically is expected to replace the file's bytes whole, with 0600 unless a mode is
 * given, to replace a link rather than write through it, and to leave any temporary file gone.
 * publishNewFile must take the first name no entry holds, adding -2, -3 and so on. ipv4AddressOf
 * picks from a given list, and ipv4Interfaces reads the host's.
 */
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/NetworkInterfaces.h"
#include "TempDir.h"
#include "Tests/Support/ScopedUmask.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// lstat reports a link's own mode, not its target's. A failed lstat gives 0, which matches no mode
// the tests expect.
mode_t modeOf(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(AtomicFileTest, ReplacesTheFileWithTheGivenMode)
{
    TempDir dir;
    const fs::path file = dir.path() / "page.htm";
    std::ofstream(file) << "old";
    // The embedded NUL makes the length 9, so a write that stops at the first NUL would fail the
    // next check.
    ASSERT_TRUE(platform::writeFileAtomically(file, std::string("new\0bytes", 9), 0600));
    EXPECT_EQ(read(file), std::string("new\0bytes", 9));
    EXPECT_EQ(modeOf(file), 0600u);
    // Only page.htm may remain in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST(AtomicFileTest, AFileIsTheOwnersAloneUnlessAModeIsGiven)
{
    // Under umask 022 neither 0600 nor 0644 loses a bit, so each mode checked is exactly the one
    // the write chose.
    kvtest::ScopedUmask mask(022);
    TempDir dir;
    const fs::path file = dir.path() / "DeviceIdentifier";
    ASSERT_TRUE(platform::writeFileAtomically(file, "id\n"));
    EXPECT_EQ(modeOf(file), 0600u);
    ASSERT_TRUE(platform::writeFileAtomically(file, "page", 0644));
    EXPECT_EQ(modeOf(file), 0644u) << "a mode asked for is given";
}

TEST(AtomicFileTest, ALinkInPlaceIsReplacedNotFollowed)
{
    TempDir dir;
    const fs::path target = dir.path() / "secret";
    std::ofstream(target) << "keep";
    // page.htm is a link to secret; writing through it would change secret's "keep".
    fs::create_symlink(target, dir.path() / "page.htm");
    ASSERT_TRUE(platform::writeFileAtomically(dir.path() / "page.htm", "page", 0600));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "page.htm"));
    EXPECT_EQ(read(target), "keep");
    EXPECT_EQ(read(dir.path() / "page.htm"), "page");
}

TEST(AtomicFileTest, AFailedWriteLeavesWhatWasThere)
{
    TempDir dir;
    // A folder in the file's place cannot be replaced by a file.
    const fs::path file = dir.path() / "list.plist";
    // A non-empty folder cannot be renamed over, so the write must fail and the folder stay.
    fs::create_directories(file / "inside");
    EXPECT_FALSE(platform::writeFileAtomically(file, "x", 0600));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // A missing parent folder is also a failure.
    EXPECT_FALSE(platform::writeFileAtomically(dir.path() / "missing" / "f", "x"));
}

TEST(NetworkInterfacesTest, TheAddressOfANamedOrTheFirstUsableInterface)
{
    const std::vector<platform::InterfaceAddress> list = {
        {"lo", "127.0.0.1", true, true},
        {"eth0", "10.0.0.1", false, false},
        {"wlan0", "192.0.2.7", true, false},
        {"wlan0", "192.0.2.8", true, false},
    };
    struct Case {
        const char* name;
        std::optional<std::string> address;
    };
    for (const Case& c : {Case{"", "192.0.2.7"}, Case{"wlan0", "192.0.2.8"}, Case{"eth0", "10.0.0.1"},
                          Case{"lo", "127.0.0.1"}, Case{"en0", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ipv4AddressOf(list, c.name), c.address);
    }
    // With only a loopback entry, an empty name finds nothing.
    EXPECT_EQ(platform::ipv4AddressOf({{"lo", "127.0.0.1", true, true}}, ""), std::nullopt);
}

TEST(NetworkInterfacesTest, TheHostListsItsLoopback)
{
    bool loopback = false;
    for (const platform::InterfaceAddress& a : platform::ipv4Interfaces())
        loopback = loopback || (a.loopback && a.address == "127.0.0.1");
    EXPECT_TRUE(loopback);
}

// A new file is published whole under the first name nothing has (a link or a dangling
// link counts), never replacing what is there, with no temporary file left beside it.
TEST(AtomicFileTest, ANewFileTakesTheFirstFreeNameAndReplacesNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> there; // "name" a file holding "old", "@name" a dangling link
        const char* published;
    } cases[] = {
        {"a free name", {}, "20150612093005.png"},
        {"the second's name taken", {"20150612093005.png"}, "20150612093005-2.png"},
        {"two taken, one by a link", {"20150612093005.png", "@20150612093005-2.png"}, "20150612093005-3.png"},
        {"a gap is filled", {"20150612093005.png", "20150612093005-3.png"}, "20150612093005-2.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets its own umask, so the 0600 checked below does not come from the umask.
        kvtest::ScopedUmask mask(022);
        TempDir dir;
        for (const std::string& name : c.there) {
            if (name.front() == '@')
                fs::create_symlink(dir.path() / "nowhere", dir.path() / name.substr(1));
            else
                std::ofstream(dir.path() / name) << "old";
        }
        const auto published = platform::publishNewFile(dir.path(), "20150612093005", ".png", "picture");
        ASSERT_TRUE(published);
        EXPECT_EQ(*published, dir.path() / c.published);
        EXPECT_EQ(read(*published), "picture");
        EXPECT_EQ(modeOf(*published), 0600u);
        for (const std::string& name : c.there) {
            if (name.front() == '@')
                EXPECT_TRUE(fs::is_symlink(dir.path() / name.substr(1)));
            else
                EXPECT_EQ(read(dir.path() / name), "old") << name;
        }
        // Only the published file is new, so count = c.there.size() + 1.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(c.there.size() + 1))
            << "no temporary file is left";
    }
    // A folder that is not there: nothing published, nothing made.
    TempDir dir;
    // A missing folder gives no result, and the folder must not be created.
    EXPECT_FALSE(platform::publishNewFile(dir.path() / "gone", "a", ".png", "x"));
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

} // namespace
