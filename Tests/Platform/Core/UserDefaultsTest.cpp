/*
 * Tests a preferences store kept as a plist file, the text-to-number and text-to-bool rules its
 * readers follow, and a credential store kept apart in an owner-only file. Tests either open a
 * UserDefaults on a file in a temporary folder, or use DataRootTest, which points the data root at
 * a fresh folder and reloads the standard instances around each test. Changes are visible in
 * memory at once and reach disk through the shared "userDefaults" queue, so tests call synchronize
 * before reading the file back or counting writes. The last test runs a child process that must
 * leave its changes on disk when it exits.
 */
#include "Platform/Core/UserDefaults.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Tests/Support/FileEvents.h"
#include "Tests/Support/HeldQueue.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace platform;

namespace {
std::string readFileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Masking with 07777 keeps only the permission, setuid, setgid and sticky bits and drops the
// file-type bits, so a regular file with rw for the owner compares equal to 0600. If stat fails,
// the expectation records the path and the zeroed struct gives 0.
mode_t fileModeOf(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Points the data root at a fresh folder for one test.
class DataRootTest : public ::testing::Test {
protected:
    // The root is set before reloadForTesting, so the reloaded standard instance resolves its file
    // under the new folder.
    void SetUp() override
    {
        Paths::setDataRoot(dir.path());
        UserDefaults::reloadForTesting();
    }
    // An empty root plus a reload keeps later tests from holding a standard instance bound to this
    // test's folder, which is removed with dir.
    void TearDown() override
    {
        Paths::setDataRoot({});
        UserDefaults::reloadForTesting();
    }
    TempDir dir;
};

struct IntegerTextCase {
    std::string text;
    std::int64_t value;
};
// Gives gtest a readable name for each case, with quotes so the empty text still shows in a
// failure.
void PrintTo(const IntegerTextCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}
class IntegerFromTextTest : public ::testing::TestWithParam<IntegerTextCase> {};
TEST_P(IntegerFromTextTest, ReadsLeadingNumber)
{
    EXPECT_EQ(integerFromText(GetParam().text), GetParam().value) << GetParam().text;
}
// Leading spaces and a sign are accepted and reading stops at the first non-digit: "12abc" gives
// 12, "3.9" gives 3, "0x10" stops at 'x' and gives 0. Text with no digits gives 0, and values past
// the 64-bit range clamp to INT64_MAX or INT64_MIN instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerFromTextTest,
    ::testing::Values(IntegerTextCase{"42", 42}, IntegerTextCase{"  -17", -17},
                      IntegerTextCase{"+8", 8}, IntegerTextCase{"12abc", 12},
                      IntegerTextCase{"abc", 0}, IntegerTextCase{"", 0}, IntegerTextCase{"-", 0},
                      IntegerTextCase{"3.9", 3}, IntegerTextCase{"0x10", 0},
                      IntegerTextCase{"9223372036854775807", INT64_MAX},
                      IntegerTextCase{"9223372036854775808", INT64_MAX},
                      IntegerTextCase{"-9223372036854775808", INT64_MIN},
                      IntegerTextCase{"-99999999999999999999", INT64_MIN}));

struct BoolTextCase {
    std::string text;
    bool value;
};
void PrintTo(const BoolTextCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}
class BoolFromTextTest : public ::testing::TestWithParam<BoolTextCase> {};
TEST_P(BoolFromTextTest, ReadsLikeThePlatform)
{
    EXPECT_EQ(boolFromText(GetParam().text), GetParam().value) << GetParam().text;
}
// True for YES, yes, true, T and any non-zero number, including " 007" and "-5". False for "0",
// "000", NO, false, the empty text and text that begins with a letter such as "x1".
INSTANTIATE_TEST_SUITE_P(
    Texts, BoolFromTextTest,
    ::testing::Values(BoolTextCase{"1", true}, BoolTextCase{"YES", true}, BoolTextCase{"yes", true},
                      BoolTextCase{"true", true}, BoolTextCase{"T", true}, BoolTextCase{" 007", true},
                      BoolTextCase{"-5", true}, BoolTextCase{"0", false}, BoolTextCase{"000", false},
                      BoolTextCase{"NO", false}, BoolTextCase{"false", false},
                      BoolTextCase{"", false}, BoolTextCase{"x1", false}));

// "Gone" is removed before synchronize, so it never reaches the file; reading an absent key as a
// string gives nullopt rather than an empty string.
TEST(UserDefaultsTest, ValuesSurviveReloadFromDisk)
{
    TempDir dir;
    const auto file = dir.path() / "Preferences.plist";
    {
        UserDefaults d(file);
        d.setString("RedirectUrl", "http://10.0.0.5/ws");
        d.setInteger("versionInstalled", 4);
        d.setBool("AutoLogin", true);
        d.setString("Gone", "x");
        d.remove("Gone");
        EXPECT_TRUE(d.synchronize());
    }
    UserDefaults again(file);
    EXPECT_EQ(again.string("RedirectUrl"), "http://10.0.0.5/ws");
    EXPECT_EQ(again.integer("versionInstalled"), 4);
    EXPECT_TRUE(again.boolean("AutoLogin"));
    EXPECT_FALSE(again.contains("Gone"));
    EXPECT_EQ(again.string("Gone"), std::nullopt);
}

// Stored types convert on read: an integer 7 reads as true and as "7", while the real 0.75 reads
// as "0.75" as a string but as 0 as an integer.
TEST(UserDefaultsTest, AbsentAndTextValuesReadAsThePlatformDoes)
{
    TempDir dir;
    UserDefaults d(dir.path() / "p.plist");
    EXPECT_EQ(d.integer("absent"), 0);
    EXPECT_FALSE(d.boolean("absent"));
    d.setString("n", " 42 apples");
    d.setString("b", "YES");
    d.setString("nb", "no");
    d.setInteger("i", 7);
    EXPECT_EQ(d.integer("n"), 42);
    EXPECT_TRUE(d.boolean("b"));
    EXPECT_FALSE(d.boolean("nb"));
    EXPECT_TRUE(d.boolean("i"));
    EXPECT_EQ(d.string("i"), "7");
    d.setValue("r", PlistValue(0.75));
    EXPECT_EQ(d.string("r"), "0.75");
    EXPECT_EQ(d.integer("r"), 0);
}

TEST(UserDefaultsTest, DamagedFileStartsEmptyAndIsReplacedOnNextChange)
{
    TempDir dir;
    const auto file = dir.path() / "p.plist";
    // The text stops inside a key, so the file cannot be parsed. The store opens empty instead of
    // failing, and the first synchronize replaces the file with a readable one.
    std::ofstream(file) << "<plist><dict><key>x";
    ScopedLogCapture log;
    UserDefaults d(file);
    EXPECT_FALSE(d.contains("x"));
    d.setInteger("y", 1);
    ASSERT_TRUE(d.synchronize());
    UserDefaults again(file);
    EXPECT_EQ(again.integer("y"), 1);
}

TEST_F(DataRootTest, StandardDefaultsLiveUnderLibraryPreferences)
{
    UserDefaults::standard().setString("k", "v");
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    const auto file = dir.path() / "Library" / "Preferences" / "Preferences.plist";
    EXPECT_EQ(UserDefaults::standard().file(), file);
    EXPECT_TRUE(std::filesystem::exists(file));
    // The reload drops the in-memory instance, so finding "k" again shows it was read from the
    // file.
    UserDefaults::reloadForTesting();
    EXPECT_EQ(UserDefaults::standard().string("k"), "v");
}

TEST_F(DataRootTest, CredentialsSurviveReloadInOwnerOnlyFileAndStayOutOfDefaults)
{
    const std::string secret = "s3cr3t-\xe5\xaf\x86-\x01";
    UserDefaults::standard().setString("PhoneNum", "13800000000");
    ASSERT_TRUE(CredentialStore::standard().set("13800000000", secret));
    ASSERT_TRUE(CredentialStore::standard().set("other", "x"));

    const auto credFile = dir.path() / "Private" / "Credentials.plist";
    ASSERT_TRUE(std::filesystem::exists(credFile));
    // The file must be 0600 and its Private folder 0700.
    EXPECT_EQ(fileModeOf(credFile), 0600u);
    EXPECT_EQ(fileModeOf(dir.path() / "Private"), 0700u);

    // A second store on the same file sees the value, and its removal is seen at once through
    // standard(), so both stores reach the same file.
    FileCredentialStore reloaded(credFile);
    EXPECT_EQ(reloaded.get("13800000000"), secret);
    EXPECT_TRUE(reloaded.remove("other"));
    EXPECT_EQ(CredentialStore::standard().get("other"), std::nullopt);
    EXPECT_EQ(CredentialStore::standard().get("13800000000"), secret);

    ASSERT_TRUE(UserDefaults::standard().synchronize());
    const std::string defaultsText = readFileText(UserDefaults::standard().file());
    // The defaults file holds the account name stored under PhoneNum but none of the secret.
    EXPECT_NE(defaultsText.find("13800000000"), std::string::npos);
    EXPECT_EQ(defaultsText.find("s3cr3t"), std::string::npos);
}

TEST_F(DataRootTest, CredentialFileLoosenedByHandIsWrittenOwnerOnlyAgain)
{
    ASSERT_TRUE(CredentialStore::standard().set("a", "1"));
    const auto credFile = dir.path() / "Private" / "Credentials.plist";
    // The mode is loosened to 0644 by hand; the next set must bring it back to 0600.
    ASSERT_EQ(::chmod(credFile.c_str(), 0644), 0);
    ASSERT_TRUE(CredentialStore::standard().set("a", "2"));
    EXPECT_EQ(fileModeOf(credFile), 0600u);
}

TEST_F(DataRootTest, ReplacementStoreIsUsedByStandard)
{
    struct MemoryStore : CredentialStore {
        std::map<std::string, std::string> m;
        // The comma operator stores the value and then returns true.
        bool set(const std::string& a, const std::string& s) override { return m[a] = s, true; }
        std::optional<std::string> get(const std::string& a) const override
        {
            auto it = m.find(a);
            return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
        bool remove(const std::string& a) override { return m.erase(a), true; }
    } memory;
    // The standard store is reset to nullptr before memory goes out of scope, so standard() is not
    // left pointing at a destroyed object. No credential file may appear while the replacement is
    // in use.
    CredentialStore::setStandard(&memory);
    CredentialStore::standard().set("a", "b");
    CredentialStore::setStandard(nullptr);
    EXPECT_EQ(memory.m.at("a"), "b");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Private" / "Credentials.plist"));
}

// Builds a key unique to each writer and index: writerKey(2, 7) gives "k2-7".
std::string writerKey(int writer, int i)
{
    std::string key = "k";
    key += std::to_string(writer);
    key += '-';
    key += std::to_string(i);
    return key;
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing)
{
    TempDir dir;
    const auto file = dir.path() / "p.plist";
    {
        UserDefaults d(file);
        std::vector<std::thread> writers;
        // Four threads set 25 keys each, 100 in all, and read "k0-0" between writes so that reads
        // and writes overlap.
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&d, t] {
                for (int i = 0; i < 25; ++i) {
                    d.setInteger(writerKey(t, i), i);
                    (void)d.integer("k0-0");
                }
            });
        for (auto& w : writers)
            w.join();
    }
    // Nothing calls synchronize before d is destroyed, so all 100 values found on reopening must
    // have been written when d was closed.
    UserDefaults again(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(again.integer(writerKey(t, i)), i);
}

// A value the file cannot carry (text that is not UTF-8 or holds control characters) is
// refused on its own: it must not stay in memory and block every later write.
TEST(UserDefaultsTest, UnstorableValueIsRefusedAndLaterChangesStillReachTheFile)
{
    // The values hold a control character, bytes that are not UTF-8, an array whose second element
    // has a control character, and a key with a control character.
    const std::vector<std::pair<std::string, PlistValue>> bad = {
        {"Nick", PlistValue(std::string("a\x01" "b"))},
        {"Raw", PlistValue(std::string("\xff\xfe"))},
        {"Nested", PlistValue(PlistArray{PlistValue(std::string("ok")), PlistValue(std::string("\x1b[0m"))})},
        {std::string("Key\x02"), PlistValue(std::string("fine"))},
    };
    // Each case gets its own folder and store, so a refusal in one case cannot affect the next.
    for (const auto& [key, value] : bad) {
        SCOPED_TRACE(key);
        TempDir dir;
        const auto file = dir.path() / "p.plist";
        UserDefaults d(file);
        d.setString("Before", "1");
        d.setValue(key, value);
        // The refusal happens inside setValue itself: the key is absent at once, not only after a
        // write fails.
        EXPECT_FALSE(d.contains(key));
        d.setString("After", "2");
        EXPECT_TRUE(d.synchronize());
        UserDefaults again(file);
        EXPECT_EQ(again.string("Before"), "1");
        EXPECT_EQ(again.string("After"), "2");
    }
}

// Changes are kept in memory at once and written on the defaults' own queue, never on
// the thread that makes them: those made while a write waits for its turn reach the file
// in that one write.
TEST(UserDefaultsTest, ChangesMadeWhileAWriteWaitsReachTheFileInOneWrite)
{
    TempDir dir;
    const auto file = dir.path() / "p.plist";
    UserDefaults d(file);
    // Watches the folder for files closed after writing or moved into it; each event for "p.plist"
    // counts as one write.
    kvtest::FileEvents written(dir.path(), IN_MOVED_TO | IN_CLOSE_WRITE);
    ASSERT_TRUE(written.watching());
    {
        // Until held goes out of scope, the shared "userDefaults" queue runs nothing, so any write
        // the changes schedule has to wait.
        kvtest::HeldQueue held(SerialQueue::shared("userDefaults"));
        for (int i = 0; i < 20; ++i) {
            d.setInteger("kSelectResolution", i % 3);
            d.setString(writerKey(0, i), "v");
        }
        d.remove(writerKey(0, 0));
        // The loop's last value is 19 % 3 = 1, and it must be readable before anything is written.
        EXPECT_EQ(d.integer("kSelectResolution"), 19 % 3) << "read back at once";
        EXPECT_FALSE(d.contains(writerKey(0, 0)));
        EXPECT_EQ(written.count("p.plist"), 0) << "nothing written on the caller's thread";
    }
    ASSERT_TRUE(d.synchronize());
    // Forty sets and one remove, all made while the queue was held, must end in exactly one write.
    EXPECT_EQ(written.count("p.plist"), 1) << "one write for every change";
    UserDefaults again(file);
    EXPECT_EQ(again.integer("kSelectResolution"), 19 % 3);
    EXPECT_FALSE(again.contains(writerKey(0, 0)));
    EXPECT_EQ(again.string(writerKey(0, 19)), "v");
}

namespace {

// Where the child of the end's test keeps its data root: the parent reads it after.
std::filesystem::path endTestRoot()
{
    // This is computed from the data root in force at the time of the call. The child calls it
    // before setting the root, so parent and child reach the same folder as long as both start
    // from the same root.
    return Paths::dataRoot() / "defaults-at-the-end";
}

// The application's last changes, just before its end and the process's exit.
[[noreturn]] void changeAndEnd()
{
    Paths::setDataRoot(endTestRoot());
    UserDefaults::reloadForTesting();
    UserDefaults& d = UserDefaults::standard();
    d.setString("AutoLogin", "0");
    // Sets the value 201 times, ending at 200. Nothing calls synchronize, so only the end of the
    // application and the exit can put 200 on disk.
    for (int i = 0; i <= 200; ++i)
        d.setInteger("kSelectResolution", i);
    MainQueue::endApplication();
    std::exit(0);
}

} // namespace

// Values changed just before the application's end are on disk after the process is gone:
// its exit runs the write the defaults' queue still holds.
TEST(UserDefaultsTest, ChangesMadeJustBeforeTheEndAreOnDiskAfterIt)
{
    std::error_code ec;
    // The error_code overload keeps a missing folder from throwing.
    std::filesystem::remove_all(endTestRoot(), ec);
    // The program runs threads from its load (ThreadStarter.h): the child runs it again
    // rather than going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any output on stderr; only an exit code of 0 is required.
    EXPECT_EXIT(changeAndEnd(), ::testing::ExitedWithCode(0), "");
    // A UserDefaults opened on the explicit file reads what the child left without rebinding this
    // process's standard instance.
    UserDefaults after(endTestRoot() / "Library" / "Preferences" / "Preferences.plist");
    EXPECT_EQ(after.string("AutoLogin"), "0");
    EXPECT_EQ(after.integer("kSelectResolution"), 200);
    std::filesystem::remove_all(endTestRoot(), ec);
}

} // namespace
