// The profiles and the list page made from the entries.
#include "APNTestSupport.h"

#include "Classes/shell/apn/APNProfileBuilder.h"
#include "Platform/Core/Device.h"

namespace kv::shell::test {
namespace {

using platform::PlistValue;

// The template is read from the source tree, not from the resources folder the builder uses, so
// the expected values and key paths come from the file that ships rather than from any copy a test
// replaces.
const char* const kSourceTemplate = KV_SHELL_SOURCE_DIR "/Classes/shell/resources/apn.mobileconfig";

// The parts of a profile the entry sets, read back from the written file.
struct Profile {
    // The whole property list as read; payload and accessPoint point into it and stay null when
    // the file lacks the path to them.
    PlistValue root;
    const PlistValue* payload = nullptr;
    const PlistValue* accessPoint = nullptr;
};

// Walks root PayloadContent[0], then that payload's PayloadContent[0] DefaultsData apns[0], and
// stops at the first step that is missing, not an array or empty. A load that fails is recorded as
// a test failure, yet a Profile with both pointers null is still returned.
Profile readProfile(const fs::path& file)
{
    Profile p;
    const platform::PlistFileResult r = platform::readPropertyListFile(file);
    EXPECT_EQ(r.status, platform::PlistFileStatus::Loaded) << file << ": " << r.error;
    p.root = r.value;
    const PlistValue* content = p.root.get("PayloadContent");
    if (!content || !content->array() || content->array()->empty()) return p;
    p.payload = &(*content->array())[0];
    const PlistValue* inner = p.payload->get("PayloadContent");
    if (!inner || !inner->array() || inner->array()->empty()) return p;
    const PlistValue* defaults = (*inner->array())[0].get("DefaultsData");
    const PlistValue* apns = defaults ? defaults->get("apns") : nullptr;
    if (apns && apns->array() && !apns->array()->empty()) p.accessPoint = &(*apns->array())[0];
    return p;
}

// Folds a missing key and a non-string value into "<absent>", so one string comparison covers both
// a removed key and a written one.
std::string text(const PlistValue* v)
{
    return v && v->string() ? *v->string() : std::string("<absent>");
}

class APNProfileBuilderTest : public APNFixture {
protected:
    // The description a profile keeps when its entry has no summary.
    std::string templateDescription()
    {
        const platform::PlistFileResult r = platform::readPropertyListFile(kSourceTemplate);
        return text(r.value.get("PayloadDescription"));
    }
    std::string indexPage() { return readFile(docs() / "index.htm"); }
};

TEST_F(APNProfileBuilderTest, EachEntryBecomesAProfileAsTheTableSays)
{
    // Each case gives the entry as typed and what the written profile and the list line should
    // hold.
    struct Case {
        const char* what;
        EntryTexts entry;
        std::string apn, username, password, proxy; // "<absent>" when the key is removed
        std::optional<std::int64_t> proxyPort;
        std::string description; // "" for the template's
        std::string detail;      // "" for the first five characters of the UUID
    };
    const std::string absent = "<absent>";
    // clang-format off
    const Case cases[] = {
        {"proxy host and port, no summary", {"cmwap", std::nullopt, "u", "p", "10.0.0.172", 8080},
         "cmwap", "u", "p", "10.0.0.172", 8080, "10.0.0.172:8080", "10.0.0.172:8080"},
        {"the same with port 0", {"cmwap", std::nullopt, "u", "p", "10.0.0.172", 0},
         "cmwap", "u", "p", absent, std::nullopt, "", ""},
        {"empty host with a port", {"cmwap", std::nullopt, std::nullopt, std::nullopt, "", 3128},
         "cmwap", absent, absent, "", 3128, ":3128", ":3128"},
        {"empty user and password", {"cmnet", "", "", "", std::nullopt, 0},
         "cmnet", absent, absent, absent, std::nullopt, "", ""},
        {"a summary", {"cmnet", "办公网络", std::nullopt, std::nullopt, "proxy", 80},
         "cmnet", absent, absent, "proxy", 80, "办公网络", "办公网络"},
        {"no name", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
         absent, absent, absent, absent, std::nullopt, "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto apn = makeEntry(c.entry);
        manager->setAPNs({apn});
        ASSERT_TRUE(manager->synchronize());
        const Profile p = readProfile(profileOf(apn->UUID()));
        ASSERT_NE(p.accessPoint, nullptr);
        EXPECT_EQ(text(p.accessPoint->get("apn")), c.apn);
        EXPECT_EQ(text(p.accessPoint->get("username")), c.username);
        EXPECT_EQ(text(p.accessPoint->get("password")), c.password);
        EXPECT_EQ(text(p.accessPoint->get("proxy")), c.proxy);
        const PlistValue* port = p.accessPoint->get("proxyPort");
        // An absent proxyPort compares as nullopt, so a case expecting no port also fails if the
        // key is there.
        EXPECT_EQ(port ? port->integer() : std::nullopt, c.proxyPort);
        EXPECT_EQ(text(p.root.get("PayloadDescription")),
                  c.description.empty() ? templateDescription() : c.description);
        // The display name is the access-point name; with no name both sides are "<absent>".
        EXPECT_EQ(text(p.root.get("PayloadDisplayName")), c.apn);
        EXPECT_EQ(text(p.root.get("PayloadUUID")), apn->UUID());
        // The inner payload's UUID is a fresh one, not the entry's, as the rebuild test below
        // shows.
        EXPECT_TRUE(platform::isUuidString(text(p.payload->get("PayloadUUID"))));
        // Keys the entry does not set stay as the template has them.
        EXPECT_EQ(text(p.root.get("PayloadType")), "Configuration");
        EXPECT_EQ(text(p.payload->get("PayloadIdentifier")), "org.kinderview.apn.carrier");

        // With no summary and no proxy the line shows the UUID's first five characters; a missing
        // name shows as "(null)", escaped like any other name.
        const std::string detail = c.detail.empty() ? apn->UUID().substr(0, 5) : c.detail;
        const std::string line = "<li><a href=\"" + manager->profilePath(apn->UUID()) + "\">" +
                                 escapeHTML(apn->code.value_or("(null)")) + " - " + detail + "</a></li>";
        EXPECT_NE(indexPage().find(line), std::string::npos) << indexPage();
    }
}

// Two updateFiles runs on one entry: the root UUID, which is the entry's, stays; the inner
// payload's UUID is new each time; and the configs folder still holds a single file, so a rebuild
// overwrites rather than adding one.
TEST_F(APNProfileBuilderTest, ARebuildKeepsTheFileAndProfileIdentifierButNotThePayloadIdentifier)
{
    auto apn = makeEntry({"cmnet"});
    manager->setAPNs({apn});
    manager->updateFiles();
    const Profile first = readProfile(profileOf(apn->UUID()));
    manager->updateFiles();
    const Profile second = readProfile(profileOf(apn->UUID()));
    ASSERT_NE(first.payload, nullptr);
    ASSERT_NE(second.payload, nullptr);
    EXPECT_EQ(text(first.root.get("PayloadUUID")), text(second.root.get("PayloadUUID")));
    EXPECT_NE(text(first.payload->get("PayloadUUID")), text(second.payload->get("PayloadUUID")));
    EXPECT_EQ(fs::directory_entry(docs() / "configs").exists(), true);
    EXPECT_EQ(std::distance(fs::directory_iterator(docs() / "configs"), fs::directory_iterator()), 1);
}

TEST_F(APNProfileBuilderTest, WithoutTheTemplateNoProfileIsWrittenButThePageAndListAre)
{
    // An empty resources folder leaves the builder no template; synchronize still succeeds and
    // writes the page and the list.
    const fs::path empty = root_ / "no-resources";
    fs::create_directories(empty);
    platform::Paths::setResourcesDir(empty);
    auto apn = makeEntry({"cmnet"});
    manager->setAPNs({apn});
    EXPECT_TRUE(manager->synchronize());
    EXPECT_FALSE(fs::exists(profileOf(apn->UUID())));
    EXPECT_NE(indexPage().find(apn->UUID()), std::string::npos);
    EXPECT_EQ(storedList().size(), 1u);

    // A template without the access-point payload cannot be used either.
    std::ofstream(empty / "apn.mobileconfig") << "<plist version=\"1.0\"><dict><key>PayloadContent</key><array/>"
                                                 "</dict></plist>";
    // A template whose PayloadContent is an empty array has no access-point payload, so again no
    // profile is written.
    EXPECT_TRUE(manager->synchronize());
    EXPECT_FALSE(fs::exists(profileOf(apn->UUID())));
}

TEST_F(APNProfileBuilderTest, TheTemplateHoldsEveryKeyPathTheBuilderWrites)
{
    // The template must load and hold, as strings or an integer, every key that readProfile
    // reaches and that the builder sets.
    const platform::PlistFileResult r = platform::readPropertyListFile(kSourceTemplate);
    ASSERT_EQ(r.status, platform::PlistFileStatus::Loaded) << r.error;
    const Profile p = readProfile(kSourceTemplate);
    ASSERT_NE(p.payload, nullptr) << "root PayloadContent[0]";
    ASSERT_NE(p.accessPoint, nullptr) << "payload PayloadContent[0] DefaultsData apns[0]";
    for (const char* key : {"PayloadDescription", "PayloadDisplayName", "PayloadUUID"})
        EXPECT_TRUE(p.root.get(key) && p.root.get(key)->string()) << "root " << key;
    EXPECT_TRUE(p.payload->get("PayloadUUID") && p.payload->get("PayloadUUID")->string());
    for (const char* key : {"apn", "username", "password", "proxy"})
        EXPECT_TRUE(p.accessPoint->get(key) && p.accessPoint->get(key)->string()) << key;
    EXPECT_TRUE(p.accessPoint->get("proxyPort") && p.accessPoint->get("proxyPort")->integer());
    // The project's own identifiers and organisation.
    EXPECT_EQ(text(p.root.get("PayloadIdentifier")), "org.kinderview.apn");
    EXPECT_EQ(text(p.root.get("PayloadOrganization")), "KinderView");
    EXPECT_EQ(text(p.payload->get("PayloadOrganization")), "KinderView");
}

TEST_F(APNProfileBuilderTest, FilesWithPasswordsAreForThisUserOnly)
{
    auto apn = makeEntry({"cmnet", std::nullopt, "u", "secret"});
    manager->setAPNs({apn});
    ASSERT_TRUE(manager->synchronize());
    // The folder is 0700 and each written file 0600, since profiles and the list carry passwords.
    EXPECT_EQ(modeOf(docs() / "configs"), 0700u);
    EXPECT_EQ(modeOf(profileOf(apn->UUID())), 0600u);
    EXPECT_EQ(modeOf(listFile()), 0600u);
    EXPECT_EQ(modeOf(docs() / "index.htm"), 0600u);

    // A folder made earlier with a wider mode is narrowed.
    ::chmod((docs() / "configs").c_str(), 0755);
    manager->updateFiles();
    EXPECT_EQ(modeOf(docs() / "configs"), 0700u);
}

TEST_F(APNProfileBuilderTest, TheListPageIsExactlyItsParts)
{
    const fs::path fixtures = KV_SHELL_SOURCE_DIR "/Tests/Classes/shell/fixtures/apn";
    // The fixtures write the run's token as "TOKEN".
    const auto expected = [&](const char* name) {
        std::string page = readFile(fixtures / name);
        // Each "/TOKEN/" has its five letters replaced by the run's token; the search resumes one
        // past the match.
        for (size_t at = page.find("/TOKEN/"); at != std::string::npos; at = page.find("/TOKEN/", at + 1))
            page.replace(at + 1, 5, manager->token());
        return page;
    };
    manager->setAPNs({});
    manager->updateIndexHTML();
    EXPECT_EQ(indexPage(), expected("index-empty.htm"));

    auto first = makeEntry({"cmnet", "中国移动 & \"公司\""});
    // Fixed UUIDs make the page reproducible byte for byte; the names with &, quotes and tags test
    // that the page escapes them.
    first->setUUID("11111111-2222-4333-8444-555555555555");
    auto second = makeEntry({"<b>x</b>", std::nullopt, std::nullopt, std::nullopt, "10.0.0.172", 80});
    second->setUUID("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    manager->setAPNs({first, second});
    manager->updateIndexHTML();
    EXPECT_EQ(indexPage(), expected("index-two.htm"));
    // The page ends without a newline, as the fixture files do.
    EXPECT_NE(indexPage().back(), '\n');
}

TEST_F(APNProfileBuilderTest, ADeletedEntrysProfileGoesWithIt)
{
    auto kept = makeEntry({"kept", std::nullopt, std::nullopt, "pw1"});
    auto gone = makeEntry({"gone", std::nullopt, std::nullopt, "pw2"});
    manager->setAPNs({kept, gone});
    ASSERT_TRUE(manager->synchronize());
    ASSERT_TRUE(fs::exists(profileOf(gone->UUID())));
    // A stray profile and a link left in the folder go too; other files stay.
    const std::string stray = platform::newUuidString();
    std::ofstream(profileOf(stray)) << "old";
    fs::create_symlink("../APNs.plist", docs() / "configs" / "link.mobileconfig");
    std::ofstream(docs() / "configs" / "notes.txt") << "x";

    // APNs() gives the manager's own list; popping its last element drops `gone`.
    manager->APNs().pop_back();
    ASSERT_TRUE(manager->synchronize());
    EXPECT_TRUE(fs::exists(profileOf(kept->UUID())));
    EXPECT_FALSE(fs::exists(profileOf(gone->UUID())));
    EXPECT_FALSE(fs::exists(profileOf(stray)));
    // The link itself goes; listFile() must still exist afterwards.
    EXPECT_FALSE(fs::is_symlink(docs() / "configs" / "link.mobileconfig"));
    EXPECT_TRUE(fs::exists(listFile())) << "the link's target is untouched";
    EXPECT_TRUE(fs::exists(docs() / "configs" / "notes.txt"));
}

TEST_F(APNProfileBuilderTest, WithoutADocumentsFolderNothingIsSaved)
{
    // A regular file as the data root leaves no documents folder: documentRoot is empty, nothing
    // loads, and synchronize refuses to save.
    const fs::path file = root_ / "not-a-folder";
    std::ofstream(file) << "x";
    platform::Paths::setDataRoot(file);
    makeManager();
    EXPECT_EQ(manager->documentRoot(), std::nullopt);
    EXPECT_TRUE(manager->APNs().empty());
    manager->APNs().push_back(makeEntry({"a"}));
    EXPECT_FALSE(manager->synchronize());
    // The data root is set back so later steps see the fixture's folder.
    platform::Paths::setDataRoot(root_);
}

} // namespace
} // namespace kv::shell::test
