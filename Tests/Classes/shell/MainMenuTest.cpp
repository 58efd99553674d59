// The menu lists: what the loader keeps and in which order, and the three lists the
// application ships.
#include "ShellTestSupport.h"

#include "Classes/shell/MainMenu.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Image.h"

#include <fstream>
#include <set>

namespace kv::shell::test {
namespace {

namespace fs = std::filesystem;
using platform::PlistDictionary;
using platform::PlistValue;

// Builds one menu entry with all five fields, where index and visible take any property-list value
// so that the cases can vary their types; text and imageName are always the same.
PlistValue item(PlistValue index, PlistValue visible, const char* className = "SomeViewController")
{
    return PlistValue(PlistDictionary{{"index", std::move(index)},
                                      {"className", PlistValue(className)},
                                      {"text", PlistValue("文字")},
                                      {"imageName", PlistValue("main_video")},
                                      {"visible", std::move(visible)}});
}

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test runs that happen at the same time from sharing one folder.
        folder = fs::temp_directory_path() / ("kv-menu-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload lets teardown finish without throwing when the folder cannot be
        // removed.
        fs::remove_all(folder, ec);
    }
    // The keys of the list `entries`, as loaded.
    std::vector<std::string> load(const PlistDictionary& entries)
    {
        const fs::path file = folder / "menu.plist";
        // Every case writes to the same file name, so each load replaces the previous list.
        EXPECT_TRUE(platform::writePropertyListFile(file, PlistValue(entries)));
        std::vector<std::string> keys;
        // The keys are kept in the order the loader returns them, so comparing vectors checks both
        // which items are present and their order.
        for (const MainMenu& m : MainMenuManager::loadWithConfigPath(file))
            keys.push_back(m.key);
        return keys;
    }
    fs::path folder;
};

TEST_F(MainMenuTest, VisibleItemsSortedByTheirIndex)
{
    // One shared true value, used wherever a case only needs an item to be visible.
    const PlistValue yes(true);
    // Each case has a name that is printed on failure, the entries to write, and the keys expected
    // in their loaded order.
    const struct {
        const char* name;
        PlistDictionary entries;
        std::vector<std::string> keys;
    } cases[] = {
        {"visible read as the platform's boolean",
         {{"a", item(PlistValue(1), PlistValue(false))},
          {"b", item(PlistValue(2), PlistValue("NO"))},
          {"c", item(PlistValue(3), PlistValue(0))},
          {"d", item(PlistValue(4), PlistValue("YES"))},
          {"e", item(PlistValue(5), PlistValue(1))},
          {"f", item(PlistValue(6), PlistValue("1"))},
          {"g", item(PlistValue(7), PlistValue("0"))},
          {"h", item(PlistValue(8), PlistValue(PlistDictionary{}))}},
         {"d", "e", "f"}},
        {"an item without visible is not shown",
         {{"a", PlistValue(PlistDictionary{{"index", PlistValue(1)}})}, {"b", item(PlistValue(2), yes)}},
         {"b"}},
        {"numbers by value whatever the entry order",
         {{"a", item(PlistValue(10), yes)}, {"b", item(PlistValue(9), yes)}, {"c", item(PlistValue(2.5), yes)}},
         {"c", "b", "a"}},
        {"texts character by character: \"10\" before \"9\"",
         {{"a", item(PlistValue("9"), yes)}, {"b", item(PlistValue("10"), yes)}, {"c", item(PlistValue("2"), yes)}},
         {"b", "c", "a"}},
        {"mixed: numbers by value first, then texts",
         {{"a", item(PlistValue("1"), yes)},
          {"b", item(PlistValue(10), yes)},
          {"c", item(PlistValue("05"), yes)},
          {"d", item(PlistValue(3), yes)}},
         {"d", "b", "c", "a"}},
        {"an invisible item takes no position",
         {{"a", item(PlistValue(1), yes)},
          {"b", item(PlistValue(2), PlistValue(false))},
          {"c", item(PlistValue(3), yes)}},
         {"a", "c"}},
        {"equal indexes keep the keys' order, items without an index come last",
         {{"z", item(PlistValue(1), yes)},
          {"m", PlistValue(PlistDictionary{{"visible", yes}})},
          {"a", item(PlistValue(1), yes)},
          {"q", PlistValue("no dictionary")}},
         {"a", "z", "m"}},
    };
    // In the first case only "YES", 1 and "1" count as visible, so d, e and f remain, ordered by
    // indexes 4, 5 and 6. In the mixed case the numbers 3 and 10 come first as d and b. The texts
    // follow, with "05" before "1", giving c and then a.
    for (const auto& c : cases)
        EXPECT_EQ(load(c.entries), c.keys) << c.name;
}

// The number 7 is expected to come back as the text "7", and the text "07" keeps its leading zero.
// kVideo comes first because number indexes sort before text ones.
TEST_F(MainMenuTest, AnItemKeepsItsTextsAndTheIndexAsStored)
{
    const fs::path file = folder / "menu.plist";
    ASSERT_TRUE(platform::writePropertyListFile(
        file, PlistValue(PlistDictionary{{"kVideo", item(PlistValue(7), PlistValue(true), "ResourcesListController")},
                                         {"kText", item(PlistValue("07"), PlistValue(true), "")}})));
    // Two entries are written, both visible, so both are expected and the checks below can index 0
    // and 1.
    const std::vector<MainMenu> items = MainMenuManager::loadWithConfigPath(file);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].key, "kVideo");
    EXPECT_EQ(items[0].index, "7");
    EXPECT_EQ(items[0].className, "ResourcesListController");
    EXPECT_EQ(items[0].text, "文字");
    EXPECT_EQ(items[0].imageName, "main_video");
    EXPECT_EQ(items[1].index, "07");
    // An empty className is kept rather than dropping the item.
    EXPECT_EQ(items[1].className, "");
}

// A missing file, a truncated file and a root that is an array instead of a dictionary all give an
// empty list rather than an error.
TEST_F(MainMenuTest, AMissingOrUnreadableListGivesNoItems)
{
    EXPECT_TRUE(MainMenuManager::loadWithConfigPath(folder / "missing.plist").empty());
    {
        // The inner block closes the stream, so the broken text is on disk before it is loaded.
        std::ofstream out(folder / "broken.plist");
        out << "<plist><dict><key>a</key>";
    }
    EXPECT_TRUE(MainMenuManager::loadWithConfigPath(folder / "broken.plist").empty());
    ASSERT_TRUE(platform::writePropertyListFile(folder / "array.plist", PlistValue(platform::PlistArray{})));
    EXPECT_TRUE(MainMenuManager::loadWithConfigPath(folder / "array.plist").empty());
}

// The shipped lists: each loads, names only the screens meant to be reached from the
// menu, and each icon is one of the application's pictures.
TEST(ShippedMenuLists, LoadNameOnlyTheMenuScreensAndHaveTheirIcons)
{
    // The resources directory is set before the lists and pictures below are read from it.
    platform::Paths::setResourcesDir(KV_SHELL_TEST_RESOURCES);
    // The application is obtained before any picture is looked up below.
    ui::Application::shared();
    // Screen classes that any of the lists may name.
    const std::set<std::string> common = {
        "MessageRecordViewController", "ContactsViewController",      "MomentsViewController",
        "CookbookViewController",      "ExpertFormViewController",    "StorageController",
        "ServiceIntroViewController",  "SystemSettingViewController", "ResourcesListController"};
    // own lists the classes this list may name besides the common ones, and required lists those
    // that must appear at least once.
    const struct {
        const char* file;
        std::set<std::string> own;
        std::set<std::string> required;
    } lists[] = {
        {kMenuListHeadMaster,
         {"ClassListViewController", "SearchPlanController"},
         {"ClassListViewController", "SearchPlanController"}},
        {kMenuListTeacher,
         {"ClassMembersViewController", "SearchPlanController"},
         {"ClassMembersViewController", "SearchPlanController"}},
        {kMenuListParent, {"BabySafetyViewController"}, {"BabySafetyViewController"}},
    };
    for (const auto& list : lists) {
        // Failures inside the loop are tagged with the list's file name.
        SCOPED_TRACE(list.file);
        const std::vector<MainMenu> items =
            MainMenuManager::loadWithConfigPath(fs::path(KV_SHELL_TEST_RESOURCES) / list.file);
        ASSERT_FALSE(items.empty());
        std::set<std::string> classes, keys;
        for (const MainMenu& m : items) {
            SCOPED_TRACE(m.key);
            // insert reports false for a key it already holds, which catches duplicates.
            EXPECT_TRUE(keys.insert(m.key).second) << "keys are unique";
            // Only number indexes are expected, which makes the indexValue comparison at the end
            // meaningful.
            EXPECT_EQ(m.indexKind, MainMenu::IndexKind::Number);
            EXPECT_FALSE(m.text.empty());
            // Each icon name must resolve to a non-null picture.
            EXPECT_FALSE(ui::Image::named(QString::fromStdString(m.imageName)).isNull()) << m.imageName;
            // The notice and teacher-review entries are exempt from the class check and are not
            // counted toward required.
            if (m.key == kMenuKeyNotice || m.key == kMenuKeyTeacherReview) continue;
            EXPECT_TRUE(common.count(m.className) || list.own.count(m.className)) << m.className;
            classes.insert(m.className);
        }
        for (const std::string& c : list.required)
            EXPECT_TRUE(classes.count(c)) << c;
        // These three keys must be present in every shipped list.
        for (const char* key : {kMenuKeyNotice, kMenuKeyTeacherReview, kMenuKeyMessageRecord}) {
            EXPECT_TRUE(keys.count(key)) << key;
        }
        // A strict less-than means no two entries in a list share an index value.
        for (size_t i = 1; i < items.size(); ++i)
            EXPECT_LT(items[i - 1].indexValue, items[i].indexValue);
    }
    // The new-message mark and the school page's tab pictures.
    for (const char* name : {"main_new_msg", "school_main", "school_main_sel"}) {
        // Pictures that appear in no list are checked once, after every list.
        EXPECT_FALSE(ui::Image::named(QString::fromUtf8(name)).isNull()) << name;
    }
}

} // namespace
} // namespace kv::shell::test
