// The settings screens on files in the test's documents folder: the parameter settings
// and their file, the tab editor and its file, and the system settings menu.
#include "AccountTestSupport.h"

#include "Classes/shell/AboutController.h"
#include "Classes/shell/SystemHelpController.h"
#include "Classes/shell/SystemParameterSettingViewController.h"
#include "Classes/shell/SystemSettingViewController.h"
#include "Classes/shell/TabItemEditController.h"
#include "Platform/Core/Device.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Label.h"

#include <fstream>

namespace kv::shell::test {
namespace {

using platform::PlistValue;

// Fixture for the settings screens: each screen is made from its registered class name, pushed on
// the root, and `nav` is kept so `leave()` can go back; the screens write their files on leaving,
// so the tests read the files only after `leave()` or a push.
class SettingsTest : public AccountFixture {
protected:
    // A name the registry does not know gives null; `EXPECT_NE` records the failure but does not
    // stop the test, so the null result is still pushed and returned.
    std::shared_ptr<SystemParameterSettingViewController> openParameters()
    {
        auto screen = std::dynamic_pointer_cast<SystemParameterSettingViewController>(
            ui::ViewControllerRegistry::make("SystemParameterSettingViewController"));
        EXPECT_NE(screen, nullptr);
        // Each open replaces `nav`; `leave()` and the top-of-stack checks use the last one.
        nav = pushOnRoot(screen);
        return screen;
    }
    std::shared_ptr<TabItemEditController> openTabs()
    {
        auto screen =
            std::dynamic_pointer_cast<TabItemEditController>(ui::ViewControllerRegistry::make("TabItemEditController"));
        EXPECT_NE(screen, nullptr);
        nav = pushOnRoot(screen);
        return screen;
    }
    void leave()
    {
        // Popping without animation and then pumping lets the popped screen's leaving work, such
        // as writing its property list, run before the test reads the file.
        nav->popToRootViewController(false);
        pump();
    }
    // Only the value of the read result is kept, so a test sees the parsed dictionary and not
    // whether the read succeeded.
    static PlistValue readFile(const std::filesystem::path& p) { return platform::readPropertyListFile(p).value; }
    static std::string text(const PlistValue& dict, const std::string& key)
    {
        const PlistValue* v = dict.get(key);
        return v && v->string() ? *v->string() : std::string("<none>");
    }
    // The rows' item names, top to bottom, read through their titles.
    static std::vector<std::string> rowNames(TabItemEditController& s)
    {
        std::vector<std::string> names;
        // The order comes from the controller's item array, so after a move or a reload it shows
        // the model's order, not the cells'.
        for (const TabItem& i : s.tabBarInfoArray())
            names.push_back(i.name);
        return names;
    }
    // Reads rows 0 and 1 of one section and reports, for each, whether its cell shows a checkmark;
    // every section of the parameter screen is read as two rows.
    static std::vector<bool> checks(SystemParameterSettingViewController& s, int section)
    {
        std::vector<bool> out;
        for (int row = 0; row < 2; ++row)
            out.push_back(s.parameterTableView()->cellForRow({section, row})->accessoryType() ==
                          ui::TableViewCell::Accessory::Checkmark);
        return out;
    }

    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(SettingsTest, TheParameterListShowsItsKeysTexts)
{
    auto s = openParameters();
    EXPECT_EQ(s->title(), QStringLiteral("系统设置"));
    EXPECT_EQ(s->navigationItem().leftBarButtonItem->title(), QStringLiteral("返回"));
    ui::TableView& t = *s->parameterTableView();
    // One entry per section: its header and the texts of its two rows; row 0's label is expected
    // bold in every section.
    const struct {
        int section;
        QString header, row0, row1;
    } cases[] = {{0, "云台控制方式", "手势控制", "按钮控制"},
                 {1, "视频全屏方式", "自动全屏", "手动全屏"},
                 {2, "地图类型", "在线地图", "系统地图"},
                 {3, "其他", "界面管理", "UDID"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(s->titleForHeader(t, c.section), c.header);
        EXPECT_EQ(t.cellForRow({c.section, 0})->textLabel()->text(), c.row0);
        EXPECT_EQ(t.cellForRow({c.section, 1})->textLabel()->text(), c.row1);
        EXPECT_TRUE(t.cellForRow({c.section, 0})->textLabel()->font().bold());
    }
    // Section 1 has a footer and section 0 has none; the other sections' footers are not checked.
    EXPECT_EQ(s->titleForFooter(t, 1), QStringLiteral("全屏模式"));
    EXPECT_TRUE(s->titleForFooter(t, 0).isEmpty());
}

TEST_F(SettingsTest, AChoiceIsWrittenOnLeavingAndShownOnTheNextVisit)
{
    // With no file yet, sections 0 to 2 check row 0, and section 3, whose rows are actions, checks
    // neither row.
    auto s = openParameters();
    // First visit: no file, row 0 checked everywhere.
    for (int section = 0; section < 3; ++section)
        EXPECT_EQ(checks(*s, section), (std::vector<bool>{true, false}));
    EXPECT_EQ(checks(*s, 3), (std::vector<bool>{false, false}));
    EXPECT_FALSE(std::filesystem::exists(SystemParameterSettingViewController::filePath()));

    // Tapping row 1 moves the check within its section only; no file is written until the screen
    // is left.
    s->parameterTableView()->tapRow({0, 1}); // "Button_Control"
    EXPECT_EQ(checks(*s, 0), (std::vector<bool>{false, true}));
    leave();
    // The values are written as text: row 1 of section 0 gives "1", and the untouched sections
    // give "0".
    const PlistValue file = readFile(SystemParameterSettingViewController::filePath());
    EXPECT_EQ(text(file, "PTZ_Control_Mode"), "1");
    EXPECT_EQ(text(file, "Video_Full_Screen_Mode"), "0");
    EXPECT_EQ(text(file, "mapType"), "0");

    // A new screen reads the file back: the choice of row 1 in section 0 comes back as a control
    // type of 1.
    s = openParameters();
    EXPECT_EQ(s->PTZControlType(), 1);
    EXPECT_EQ(checks(*s, 0), (std::vector<bool>{false, true}));
    EXPECT_EQ(checks(*s, 1), (std::vector<bool>{true, false}));
}

TEST_F(SettingsTest, KeysTheScreenDoesNotKnowStayAndMissingOnesReadZero)
{
    // The file has a map type that only starts with a digit, two keys the screen does not use, and
    // no control or full-screen keys.
    PlistValue file;
    file.set("mapType", "1 (online)");
    file.set("Brightness", "7");
    file.set("Nested", PlistValue(platform::PlistArray{PlistValue("a")}));
    ASSERT_TRUE(platform::writePropertyListFile(SystemParameterSettingViewController::filePath(), file));
    auto s = openParameters();
    // "1 (online)" reads as 1 from its leading digits; keys that are missing read as 0.
    EXPECT_EQ(s->selectMapType(), 1) << "leading digits";
    EXPECT_EQ(s->PTZControlType(), 0);
    EXPECT_EQ(s->videoFullScreenMode(), 0);
    // Row 1 of section 1 sets the full-screen mode to 1 before leaving.
    s->parameterTableView()->tapRow({1, 1});
    leave();
    // Writing keeps the unknown keys and their values, the nested array included, writes the map
    // type back as plain "1", and adds the missing control key as "0".
    const PlistValue after = readFile(SystemParameterSettingViewController::filePath());
    EXPECT_EQ(text(after, "Brightness"), "7");
    ASSERT_NE(after.get("Nested"), nullptr);
    EXPECT_EQ(*after.get("Nested"), PlistValue(platform::PlistArray{PlistValue("a")}));
    EXPECT_EQ(text(after, "mapType"), "1");
    EXPECT_EQ(text(after, "Video_Full_Screen_Mode"), "1");
    EXPECT_EQ(text(after, "PTZ_Control_Mode"), "0");
}

TEST_F(SettingsTest, PushingTheTabEditorWritesTheParametersToo)
{
    auto s = openParameters();
    // Section 2 row 1 picks the second map type; section 3 row 0 pushes the tab editor, and the
    // file already has mapType "1" without any `leave()`.
    s->parameterTableView()->tapRow({2, 1});
    s->parameterTableView()->tapRow({3, 0});
    pump();
    ASSERT_NE(dynamic_cast<TabItemEditController*>(nav->topViewController()), nullptr);
    EXPECT_EQ(text(readFile(SystemParameterSettingViewController::filePath()), "mapType"), "1");
}

TEST_F(SettingsTest, TheUdidRowShowsTheDeviceIdentifier)
{
    auto s = openParameters();
    // The UDID row raises exactly one alert whose message is the device identifier and whose only
    // checked button is "确定".
    s->parameterTableView()->tapRow({3, 1});
    const auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), QStringLiteral("UDID"));
    EXPECT_EQ(alerts[0]->message(), QString::fromStdString(platform::deviceIdentifier()));
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), QStringLiteral("确定"));
}

TEST_F(SettingsTest, TheTabEditorShowsTheDefaultListAndKeepsOneItemVisible)
{
    // The tab editor opens with its table in editing mode and, with no file, the default order.
    auto s = openTabs();
    EXPECT_EQ(s->title(), QStringLiteral("界面管理"));
    EXPECT_TRUE(s->aTable()->isEditing());
    EXPECT_EQ(rowNames(*s), (std::vector<std::string>{"PUList", "Logicgroup", "Map", "Storage"}));
    const QString titles[] = {"视频预览", "逻辑分组", "电子地图", "存储"};
    for (int row = 0; row < 4; ++row) {
        ui::TableViewCell* cell = s->aTable()->cellForRow({0, row});
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->textLabel()->text(), titles[row]);
        EXPECT_TRUE(cell->showsReorderControl());
        EXPECT_FALSE(cell->imageView()->image().isNull());
        EXPECT_DOUBLE_EQ(s->aTable()->rectForRow({0, row}).height(), 45);
        ASSERT_NE(s->switchForRow(row), nullptr);
        // A switch keeps its own size, as on the phone; the place is the screen's.
        EXPECT_EQ(s->switchForRow(row)->frame().topLeft(), QPointF(200, 8));
        EXPECT_TRUE(s->switchForRow(row)->isOn());
    }
    // Three off are allowed; the fourth snaps back on.
    for (int row = 0; row < 3; ++row)
        s->switchForRow(row)->toggle();
    EXPECT_FALSE(s->switchForRow(2)->isOn());
    s->switchForRow(3)->toggle();
    EXPECT_TRUE(s->switchForRow(3)->isOn());
    leave();
    // The file holds one dictionary per item, keyed by item name, with "Item", "Index" (its row as
    // text) and "Visibel" as YES or NO; the key is spelled as the screen reads it.
    const PlistValue file = readFile(TabItemEditController::filePath());
    const char* expectVisible[] = {"NO", "NO", "NO", "YES"};
    const char* names[] = {"PUList", "Logicgroup", "Map", "Storage"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const PlistValue* entry = file.get(names[i]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(text(*entry, "Item"), names[i]);
        EXPECT_EQ(text(*entry, "Index"), std::to_string(i));
        EXPECT_EQ(text(*entry, "Visibel"), expectVisible[i]);
    }
}

TEST_F(SettingsTest, MovingStorageToTheTopWritesItFirst)
{
    auto s = openTabs();
    // Moving row 3 to row 0 shifts the other three down by one.
    ASSERT_TRUE(s->aTable()->moveRow({0, 3}, {0, 0}));
    // Back writes (and so does leaving).
    s->navigationItem().leftBarButtonItem->trigger();
    pump();
    // Indices are renumbered 0 to 3 in the new order: Storage 0, then PUList, Logicgroup and Map.
    const PlistValue file = readFile(TabItemEditController::filePath());
    EXPECT_EQ(text(*file.get("Storage"), "Index"), "0");
    EXPECT_EQ(text(*file.get("PUList"), "Index"), "1");
    EXPECT_EQ(text(*file.get("Logicgroup"), "Index"), "2");
    EXPECT_EQ(text(*file.get("Map"), "Index"), "3");
    // A new editor reads its order from the file, so Storage comes first, with its title "存储".
    s = openTabs();
    EXPECT_EQ(rowNames(*s), (std::vector<std::string>{"Storage", "PUList", "Logicgroup", "Map"}));
    EXPECT_EQ(s->aTable()->cellForRow({0, 0})->textLabel()->text(), QStringLiteral("存储"));
}

// Files of other shapes: the list always holds the four items once each.
TEST_F(SettingsTest, AnyTabFileGivesFourRows)
{
    // Builds one item entry; `index` is a `PlistValue` so a case can give it as text or as an
    // integer.
    auto entry = [](const char* item, PlistValue index, const char* visible) {
        PlistValue e;
        e.set("Item", item);
        e.set("Index", std::move(index));
        e.set("Visibel", visible);
        return e;
    };
    // Each case gives the file's entries (key and entry), then the expected order and visibility.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, PlistValue>> entries;
        std::vector<std::string> order;
        std::vector<bool> visible;
    } cases[] = {
        {"text indices compare as text",
         {{"PUList", entry("PUList", "9", "YES")},
          {"Map", entry("Map", "10", "NO")},
          {"Storage", entry("Storage", "0", "YES")},
          {"Logicgroup", entry("Logicgroup", "2", "YES")}},
         {"Storage", "Map", "Logicgroup", "PUList"},
         {true, false, true, true}},
        {"numbers by value before texts",
         {{"PUList", entry("PUList", "1", "YES")},
          {"Map", entry("Map", int64_t{10}, "YES")},
          {"Storage", entry("Storage", int64_t{9}, "NO")},
          {"Logicgroup", entry("Logicgroup", "0", "YES")}},
         {"Storage", "Map", "Logicgroup", "PUList"},
         {false, true, true, true}},
        {"only one item",
         {{"Map", entry("Map", "0", "NO")}},
         {"Map", "PUList", "Logicgroup", "Storage"},
         {false, true, true, true}},
        {"unknown and repeated items",
         {{"Radar", entry("Radar", "0", "YES")},
          {"Storage", entry("Storage", "1", "NO")},
          {"Storage2", entry("Storage", "2", "YES")}},
         {"Storage", "PUList", "Logicgroup", "Map"},
         {false, true, true, true}},
        {"empty dictionary", {}, {"PUList", "Logicgroup", "Map", "Storage"}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistValue file;
        for (const auto& [key, value] : c.entries)
            file.set(key, value);
        ASSERT_TRUE(platform::writePropertyListFile(TabItemEditController::filePath(), file));
        // `itemsFromFile` is static and reads the file without any screen, so each case needs no
        // push.
        const auto items = TabItemEditController::itemsFromFile(TabItemEditController::filePath());
        std::vector<std::string> order;
        std::vector<bool> visible;
        for (const TabItem& i : items) {
            order.push_back(i.name);
            visible.push_back(i.visible);
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(visible, c.visible);
    }
    // A file that is no property list reads as the default list.
    std::filesystem::remove(TabItemEditController::filePath());
    {
        std::ofstream(TabItemEditController::filePath()) << "not a list";
    }
    EXPECT_EQ(TabItemEditController::itemsFromFile(TabItemEditController::filePath()).size(), 4u);
}

TEST_F(SettingsTest, TheSystemMenuOpensItsScreensByName)
{
    // The system menu is also made by name, so it is null if the name is not registered, and the
    // test stops there.
    auto menu = std::dynamic_pointer_cast<SystemSettingViewController>(
        ui::ViewControllerRegistry::make("SystemSettingViewController"));
    ASSERT_NE(menu, nullptr);
    nav = pushOnRoot(menu);
    EXPECT_EQ(menu->title(), QStringLiteral("设置"));
    const QString titles[] = {"文件管理", "系统设置", "系统帮助", "关于我们"};
    for (int row = 0; row < 4; ++row) {
        ui::TableViewCell* cell = menu->aTableView()->cellForRow({0, row});
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->textLabel()->text(), titles[row]);
        EXPECT_FALSE(cell->imageView()->image().isNull());
    }
    // Row 0 names a screen this system does not have.
    menu->aTableView()->tapRow({0, 0});
    pump();
    // The tap on a screen the registry cannot make pushes nothing, so the menu stays on top.
    EXPECT_EQ(nav->topViewController(), menu.get());
    const struct {
        int row;
        const char* className;
    } rows[] = {{1, "SystemParameterSettingViewController"}, {2, "SystemHelpController"}, {3, "AboutController"}};
    // Rows 1 to 3 each push the screen whose class name the case gives; each one is popped and any
    // alert it raised is dismissed, so the next tap starts from the menu.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.className);
        menu->aTableView()->tapRow({0, r.row});
        pump();
        ASSERT_NE(nav->topViewController(), menu.get());
        EXPECT_EQ(nav->topViewController()->className(), r.className);
        nav->popViewController(false);
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0, false);
        pump();
    }
    // Rows outside 0 to 3, below or above, push nothing.
    menu->didSelectRow(-1);
    menu->didSelectRow(4);
    EXPECT_EQ(nav->topViewController(), menu.get());
}

TEST_F(SettingsTest, TheFourRowsFillTheViewButFiftyPoints)
{
    auto menu = std::make_shared<SystemSettingViewController>();
    nav = pushOnRoot(menu);
    // A 504-point-tall view leaves 504 − 50 = 454 points for four rows, so each row is 454 / 4 =
    // 113.5 high.
    menu->view()->setFrame(QRectF(0, 64, 320, 504));
    menu->aTableView()->reloadData();
    for (int row = 0; row < 4; ++row)
        EXPECT_DOUBLE_EQ(menu->aTableView()->rectForRow({0, row}).height(), 113.5);
}

TEST_F(SettingsTest, Screenshots)
{
    auto s = openParameters();
    // Row 1 of section 0 is checked before the picture, so it shows a choice other than the
    // default.
    s->parameterTableView()->tapRow({0, 1});
    screenshot(QStringLiteral("parameter_settings"),
               {QStringLiteral("系统设置云台控制方式手势按钮视频全屏自动手动全屏模式地图类型在线系统其他界面管理")},
               ui::Label::systemFont(15, true));
    leave();
    auto t = openTabs();
    // Row 1's switch is turned off so the picture shows an off switch among the on ones.
    t->switchForRow(1)->toggle();
    screenshot(QStringLiteral("tab_item_edit"), {QStringLiteral("界面管理视频预览逻辑分组电子地图存储")},
               ui::Label::systemFont(17));
    leave();
    auto menu = std::make_shared<SystemSettingViewController>();
    // The menu is pushed on the existing navigation, above the root, instead of going through
    // `pushOnRoot`.
    nav->pushViewController(menu, false);
    pump();
    screenshot(QStringLiteral("system_settings"), {QStringLiteral("设置文件管理系统设置系统帮助关于我们")},
               ui::Label::systemFont(17));
}

} // namespace
} // namespace kv::shell::test
