// The access-point record and the store: "APNs.plist" written and read back.
#include "APNTestSupport.h"

#include "Platform/Core/Device.h"

#include <functional>

namespace kv::shell::test {
namespace {

using platform::PlistDictionary;
using platform::PlistValue;

// Adds nothing to APNFixture, so each test starts with the manager that the fixture's SetUp builds
// over a data root where no list file has been written yet.
class APNStoreTest : public APNFixture {};

TEST_F(APNStoreTest, FirstRunIsEmptyAndOneEntryIsWritten)
{
    EXPECT_TRUE(manager->APNs().empty());
    // Reading the store creates no file; "APNs.plist" appears only once synchronize() saves.
    EXPECT_FALSE(fs::exists(listFile()));
    auto apn = std::make_shared<LTAPN>();
    apn->code = "cmnet";
    // An empty username is set, not left unset. The expected dictionary below keeps "username" as
    // "" but leaves out summary, host and password, which stay std::nullopt.
    apn->username = "";
    manager->APNs().push_back(apn);
    ASSERT_TRUE(manager->synchronize());

    const platform::PlistArray list = storedList();
    ASSERT_EQ(list.size(), 1u);
    // The port is written as 0 even though it was never set. The uuid that was written must equal
    // what UUID() returns after the save, so a uuid, once made, stays fixed.
    const PlistDictionary expected{{"uuid", apn->UUID()}, {"port", 0}, {"code", "cmnet"}, {"username", ""}};
    EXPECT_EQ(*list[0].dictionary(), expected) << "unset texts are left out, empty ones kept";
    EXPECT_TRUE(platform::isUuidString(apn->UUID()));
}

TEST_F(APNStoreTest, ReadingTheFileTakesEachValueAsItMayBe)
{
    const std::string good = "0A1B2C3D-4E5F-4061-8273-A4B5C6D7E8F9";
    struct Case {
        const char* what;
        std::string element; // the <dict> of one entry
        // This is storedUUID() as loaded. Calling UUID() fills an unset one, so the check must
        // come before UUID() is called.
        APNText uuid;        // what the record holds before UUID() is read
        std::uint64_t port;
        APNText code;
    };
    // A field of the wrong type or out of range is dropped on its own and the rest of the entry
    // still loads. For example, 70000 or -1 leaves port at 0, a real 3128 is taken as 3128, and a
    // lower-case or path-like uuid stays unset. An element that is not a dictionary still gives
    // one entry, with every field at its default.
    const Case cases[] = {
        {"all fields",
         "<dict><key>uuid</key><string>" + good +
             "</string><key>port</key><integer>8080</integer><key>code</key><string>cmwap</string></dict>",
         good, 8080, "cmwap"},
        {"no uuid", "<dict><key>code</key><string>x</string></dict>", std::nullopt, 0, "x"},
        {"uuid of another type", "<dict><key>uuid</key><integer>7</integer></dict>", std::nullopt, 0, std::nullopt},
        {"uuid reaching out of its folder", "<dict><key>uuid</key><string>../x</string></dict>", std::nullopt, 0,
         std::nullopt},
        {"lower-case uuid", "<dict><key>uuid</key><string>0a1b2c3d-4e5f-4061-8273-a4b5c6d7e8f9</string></dict>",
         std::nullopt, 0, std::nullopt},
        {"port as text", "<dict><key>port</key><string>8080</string></dict>", std::nullopt, 0, std::nullopt},
        {"negative port", "<dict><key>port</key><integer>-1</integer></dict>", std::nullopt, 0, std::nullopt},
        {"oversized port", "<dict><key>port</key><integer>70000</integer></dict>", std::nullopt, 0, std::nullopt},
        {"port as real", "<dict><key>port</key><real>3128</real></dict>", std::nullopt, 3128, std::nullopt},
        {"code of another type", "<dict><key>code</key><true/></dict>", std::nullopt, 0, std::nullopt},
        {"element not a dictionary", "<string>cmnet</string>", std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream is flushed and closed at the end of this statement, before
        // makeManager() reads the file.
        std::ofstream(listFile()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
                                  << c.element << "</array></plist>\n";
        // Rebuilding the manager makes it read the list file again, as a new process start would.
        makeManager();
        ASSERT_EQ(manager->APNs().size(), 1u);
        LTAPN& apn = *manager->APNs()[0];
        EXPECT_EQ(apn.storedUUID(), c.uuid);
        EXPECT_EQ(apn.port, c.port);
        EXPECT_EQ(apn.code, c.code);

        // A replaced or missing uuid is made on first read and kept by the next save.
        const std::string uuid = apn.UUID();
        EXPECT_TRUE(platform::isUuidString(uuid));
        EXPECT_EQ(apn.UUID(), uuid);
        // Saving and loading again shows that the uuid made in memory is the one the file keeps,
        // and that the port survives the round trip (3128 stays 3128, 0 stays 0).
        ASSERT_TRUE(manager->synchronize());
        makeManager();
        ASSERT_EQ(manager->APNs().size(), 1u);
        EXPECT_EQ(manager->APNs()[0]->storedUUID(), uuid);
        EXPECT_EQ(manager->APNs()[0]->port, c.port);
    }
}

TEST_F(APNStoreTest, AFileThatIsNoListReadsEmptyAndIsReplacedByTheNextSave)
{
    // The three texts are a property list whose root is a dictionary, text that is not a property
    // list, and an empty file. Each must read as an empty list, and the save must then write a
    // one-entry list in its place.
    for (const char* text : {"<plist version=\"1.0\"><dict/></plist>", "not a property list", ""}) {
        SCOPED_TRACE(text);
        std::ofstream(listFile()) << text;
        makeManager();
        EXPECT_TRUE(manager->APNs().empty());
        manager->APNs().push_back(std::make_shared<LTAPN>());
        ASSERT_TRUE(manager->synchronize());
        EXPECT_EQ(storedList().size(), 1u);
    }
}

// A list file that cannot be read is kept aside whole before the next save writes a new
// one: the entries in it are never written over.
TEST_F(APNStoreTest, AnUnreadableListFileIsSetAsideNeverWrittenOver)
{
    // The text stops after "</array>" with no closing "</plist>". That is why the first case below
    // counts as cut short and does not parse.
    const std::string stored =
        "<plist version=\"1.0\"><array><dict><key>uuid</key><string>6F1E0D6C-2A44-4B1B-9E1E-1C2B3D4E5F60</string>"
        "<key>code</key><string>cmnet</string><key>password</key><string>pw</string></dict></array>";
    struct Case {
        const char* kind;
        std::function<void(const fs::path&)> make;
        // make puts something at the list path that cannot be read, and check examines what was
        // moved aside.
        std::function<void(const fs::path&)> check; // the file set aside is the file that was there
    };
    // Builds a check that compares the aside file byte for byte with what make wrote. bytes is
    // captured by value because the returned lambda outlives this call.
    const auto bytesKept = [](std::string bytes) {
        return [bytes](const fs::path& aside) { EXPECT_EQ(readFile(aside), bytes); };
    };
    const std::vector<Case> cases = {
        {"does not parse (cut short)", [&](const fs::path& f) { std::ofstream(f) << stored; }, bytesKept(stored)},
        {"not a property list", [](const fs::path& f) { std::ofstream(f) << "\x01\x02garbage"; },
         bytesKept("\x01\x02garbage")},
        {"no list of entries", [](const fs::path& f) { std::ofstream(f) << "<plist version=\"1.0\"><dict/></plist>"; },
         bytesKept("<plist version=\"1.0\"><dict/></plist>")},
        {"too large",
         [&](const fs::path& f) {
             std::ofstream(f) << stored;
             // The aside copy is checked by its size and not by its bytes, because the size is
             // what makes this case unreadable.
             fs::resize_file(f, 65u * 1024 * 1024); // sparse: takes no disk
         },
         [](const fs::path& aside) { EXPECT_EQ(fs::file_size(aside), 65u * 1024 * 1024); }},
        {"cannot be opened (a folder)",
         [](const fs::path& f) {
             // A folder in place of the file cannot be opened as a list. The file "inside" lets
             // the check confirm that the whole folder was moved, not recreated.
             fs::create_directories(f);
             std::ofstream(f / "inside") << "x";
         },
         [](const fs::path& aside) { EXPECT_TRUE(fs::exists(aside / "inside")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::error_code ec;
        // Emptying the documents folder between cases keeps each aside name at
        // "APNs.plist.unreadable". A leftover from the previous case would push the new one to a
        // numbered name. Errors are ignored.
        for (const auto& e : fs::directory_iterator(docs()))
            fs::remove_all(e.path(), ec);
        c.make(listFile());
        makeManager();
        EXPECT_TRUE(manager->APNs().empty());
        manager->APNs().push_back(makeEntry({"new"}));
        // Setting aside happens as part of this save. Loading alone is only shown to give an empty
        // list.
        ASSERT_TRUE(manager->synchronize());
        EXPECT_EQ(storedList().size(), 1u);
        const fs::path aside = docs() / "APNs.plist.unreadable";
        ASSERT_TRUE(fs::exists(aside));
        c.check(aside);
    }

    // A second unreadable file goes beside the first, which stays as it was.
    std::ofstream(listFile()) << "second";
    makeManager();
    EXPECT_TRUE(manager->APNs().empty());
    // Even a save of an empty list first moves the unreadable file aside.
    ASSERT_TRUE(manager->synchronize());
    EXPECT_EQ(readFile(docs() / "APNs.plist.unreadable-2"), "second");
    EXPECT_TRUE(fs::exists(docs() / "APNs.plist.unreadable" / "inside"));
}

TEST_F(APNStoreTest, SynchronizeKeepsTheOrderAndAReplacedEntryItsPlace)
{
    auto& list = manager->APNs();
    for (const char* code : {"a", "b", "c"})
        list.push_back(makeEntry({code}));
    auto replacement = makeEntry({"B"});
    // UUID() makes list[1]'s uuid if it has none yet. The replacement takes that uuid, so after
    // the reload it is found at index 1 with the same uuid.
    replacement->setUUID(list[1]->UUID());
    list[1] = replacement;
    ASSERT_TRUE(manager->synchronize());
    makeManager();
    std::vector<std::string> codes;
    for (const auto& apn : manager->APNs())
        codes.push_back(apn->code.value_or("?"));
    EXPECT_EQ(codes, (std::vector<std::string>{"a", "B", "c"}));
    EXPECT_EQ(manager->APNs()[1]->UUID(), replacement->UUID());
}

TEST_F(APNStoreTest, AListFileThatCannotBeWrittenAnswersFalseAndTheListKeepsTheChange)
{
    manager->APNs().push_back(makeEntry({"a"}));
    // A folder now sits at the list path, so the save cannot write. synchronize() answers false,
    // and the entry added in memory stays in the list.
    blockListFile();
    EXPECT_FALSE(manager->synchronize());
    EXPECT_EQ(manager->APNs().size(), 1u);
}

TEST_F(APNStoreTest, KeyedAccessAnswersTheSixFieldNamesOnly)
{
    LTAPN apn;
    // A fresh entry's port reads back as the text "0", not as nothing.
    EXPECT_EQ(apn.objectForKeyedSubscript("port"), "0");
    // None of these keys is accepted. Setting is ignored, getting gives std::nullopt, and the uuid
    // cannot be changed through keyed access, even under "uuid".
    for (const char* key : {"uuid", "UUID", "proxy", ""}) {
        SCOPED_TRACE(key);
        const std::string before = apn.UUID();
        apn.setObjectForKeyedSubscript(key, "x");
        EXPECT_EQ(apn.objectForKeyedSubscript(key), std::nullopt);
        EXPECT_EQ(apn.UUID(), before);
    }
    struct PortCase {
        const char* text;
        std::uint64_t port;
    };
    // Port text is read by its leading digits: "12ab" gives 12, and " 42" gives 42 after skipping
    // the space. Empty text, "-1" and "70000" give 0, while 65535 is kept. Reading back gives the
    // stored number in decimal.
    for (const PortCase& c : {PortCase{"8080", 8080}, PortCase{"12ab", 12}, PortCase{" 42", 42}, PortCase{"", 0},
                              PortCase{"-1", 0}, PortCase{"70000", 0}, PortCase{"65535", 65535}}) {
        SCOPED_TRACE(c.text);
        apn.setObjectForKeyedSubscript("port", std::string(c.text));
        EXPECT_EQ(apn.port, c.port);
        EXPECT_EQ(apn.objectForKeyedSubscript("port"), std::to_string(c.port));
    }
    for (const char* key : {"code", "summary", "host", "username", "password"}) {
        SCOPED_TRACE(key);
        apn.setObjectForKeyedSubscript(key, std::string("v-") + key);
        EXPECT_EQ(apn.objectForKeyedSubscript(key), std::string("v-") + key);
        // Setting std::nullopt clears a text field, so it reads back unset rather than empty.
        apn.setObjectForKeyedSubscript(key, std::nullopt);
        EXPECT_EQ(apn.objectForKeyedSubscript(key), std::nullopt);
    }
}

TEST_F(APNStoreTest, TheKeyedArchiveKeepsAnUnsetUUIDUnset)
{
    // The entry is built from a dictionary that has no "uuid", so it starts with no stored uuid.
    LTAPN fromFile = LTAPN::modelObjectWithDictionary(PlistValue(PlistDictionary{{"code", "x"}, {"port", 80}}));
    fromFile.password = "pw";
    DictionaryCoder coder;
    fromFile.encodeWithCoder(coder);
    EXPECT_EQ(coder.values().count("uuid"), 0u) << "encoding makes no UUID";
    EXPECT_EQ(fromFile.storedUUID(), std::nullopt);
    // The port is archived as the integer 80, not as text.
    EXPECT_EQ(coder.values().at("port"), PlistValue(80));

    // Decoding keeps the uuid unset and brings the password back, so the archive holds the
    // password even though the description below hides it.
    LTAPN back = LTAPN::initWithCoder(coder);
    EXPECT_EQ(back.storedUUID(), std::nullopt);
    EXPECT_EQ(back.code, "x");
    EXPECT_EQ(back.password, "pw");
    EXPECT_EQ(back.summary, std::nullopt);
    EXPECT_EQ(back.port, 80u);

    LTAPN fresh;
    DictionaryCoder second;
    fresh.encodeWithCoder(second);
    // Encodes a default-constructed entry and checks that the stored uuid decoded from it matches
    // that entry's UUID().
    EXPECT_EQ(LTAPN::initWithCoder(second).storedUUID(), fresh.UUID());
}

TEST_F(APNStoreTest, TheDescriptionMasksThePassword)
{
    auto apn = makeEntry({"cmnet", std::nullopt, "user", "secret-pw"});
    const std::string text = apn->description();
    EXPECT_NE(text.find("cmnet"), std::string::npos);
    EXPECT_NE(text.find(apn->UUID()), std::string::npos);
    // On failure the whole description is printed, to show where the password leaked.
    EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
}

TEST_F(APNStoreTest, ARequiredFieldGetsTheRequiredPlaceholder)
{
    // The arguments are the field name, its title, its value and whether it is required. Only a
    // required field gets the placeholder checked below, and a field that is not required gets an
    // empty one.
    const LTAPNField required = LTAPNField::fieldWithName("code", "接入点", "v", true);
    EXPECT_TRUE(required.isRequired());
    EXPECT_EQ(required.placeholder, "必填");
    EXPECT_EQ(required.fieldType, 0u);
    EXPECT_EQ(required.fieldValue, "v");
    EXPECT_EQ(LTAPNField::fieldWithName("host", "代理主机", "", false).placeholder, "");
}

} // namespace
} // namespace kv::shell::test
