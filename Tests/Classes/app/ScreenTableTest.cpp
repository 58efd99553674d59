// Every class name the application opens by name resolves in the application's own link
// (this test links kv_app, as the application does, and calls its start-up
// registration), except the screens README.md lists as not built yet.
//
// A change that builds a screen adds each name its code opens by name to kOpenings; names
// the main-menu lists carry are read from the lists themselves.
#include "Classes/app/AppScreens.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/UI/ViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// One expected opening by name. className is the exact key passed to the registry, and openedBy
// only labels the failure trace. A class name may appear in several openings, as
// BabyDetailInfoViewController and ComposeMsgController do, and each opening is checked on its
// own.
struct Opening {
    std::string className;
    std::string openedBy;
};

// The openings by class name in the code.
const Opening kOpenings[] = {
    {"LoginViewController", "AppDelegate::didFinishLaunchingWithOptions (the sign-in screen)"},
    {"MainRootViewController", "LoginViewController::enterToMyCamera (the main screen)"},
    {"ApnListViewController", "LoginViewController::apnSetting, presentByName"},
    {"RegistUserViewController", "LoginViewController::registUser and forgetPassord, presentByName"},
    {"OneParaViewController", "SourceViewController::didSelectRow with editAble (the one-field editor)"},
    {"MoreViewController", "MainRootViewController::settingAction (the menu button)"},
    {"ModifyPwdViewController", "MoreViewController::modifyPwdViewController"},
    {"SourceViewController", "MoreViewController::filterSetting (the moments filter)"},
    {"AboutController", "MoreViewController::aboutView, SystemSettingViewController row 3"},
    {"BabyDetailInfoViewController", "MoreViewController::showBabyDetail"},
    {"FamilyMemberViewController", "MoreViewController::showFamilyMembers"},
    {"MediaFileManageController", "SystemSettingViewController row 0"},
    {"SystemParameterSettingViewController", "SystemSettingViewController row 1"},
    {"SystemHelpController", "SystemSettingViewController row 2"},
    {"TabItemEditController", "SystemParameterSettingViewController, section 3 row 0"},
    {"SchoolViewController", "RegistStudyInfoViewController::showSchoolInfoView"},
    {"PunchViewController", "MainRootViewController::addAttendance (the baby row's attend button)"},
    {"FamilyMemberDetailViewController", "MainRootViewController::didSelectRow, the teacher's top row"},
    {"MovementDetailViewController", "MainRootViewController::enterMomentsDetailView (a moment of the banner)"},
    {"MessageViewController", "MainRootViewController::noticeViewController (the news and notice lists)"},
    {"ResourcesListController", "the main screen's menu item \"kVideo\" (the camera list)"},
    {"LocalFileViewController", "ResourcesListController::viewLocalFile (the local files)"},
    {"CSChatMessageViewController", "the chat screen by name (opened with ChatPartnerReceiver; the main screen spots it)"},
    {"BabyDetailInfoViewController", "ClassListTeacherBabyDetailController and ClassMembersViewController (a baby)"},
    {"CSChatMessageViewController", "ClassListTeacherBabyDetailController::actionSheet (\"进入聊天\")"},
    {"BabyPrzeListViewController", "ClassMembersViewController::prizeStatis (\"红花统计\")"},
    {"ComposeMsgController", "MessageViewController::composeNewMsg (the notices tab's add button)"},
    {"ComposeMsgController", "MomentsViewController::composeNewMoment (the moments feed's add button)"},
    {"BabyDutiyViewController", "BabyDetailInfoViewController::showBabyDutiyInfo (the teacher's \"打卡信息\")"},
    {"PrizeCategoryViewController", "BabyDetailInfoViewController::issuePrize (\"发红花\")"},
    {"BabyPrzeListViewController", "BabyDetailInfoViewController::showBabyPrizes (the parent's \"宝宝奖励\")"},
    {"VideoPlayViewController", "ExpertFormViewController::didSelectRow (a lecture)"},
};

// The main-menu lists of the three client kinds; each item's "className" opens a screen.
const char* const kMenuLists[] = {"MainMenue_HeadMaster.plist", "MainMenue_Teacher.plist", "MainMenue_Jiazhang.plist"};
// Items whose screen the main screen builds itself; their class name is not used.
const std::set<std::string> kBuiltByTheMainScreen = {"kNotice", "kTeacherReview"};

// Builds openings from every item of the three menu lists. The order within a list follows the
// dictionary's own iteration. Each item's openedBy reads like "menu list MainMenue_Teacher.plist,
// item kStorage", so a failure points at the list and the key.
std::vector<Opening> menuOpenings()
{
    std::vector<Opening> out;
    for (const char* name : kMenuLists) {
        const platform::PlistFileResult list =
            platform::readPropertyListFile(std::filesystem::path(KV_APP_TEST_RESOURCES) / name);
        // This uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void
        // function. An unreadable list is recorded as a failure, and the loop still goes on to the
        // other lists.
        EXPECT_NE(list.status, platform::PlistFileStatus::Unreadable) << name << ": " << list.error;
        const platform::PlistDictionary* items = list.value.dictionary();
        // A list whose top value is no dictionary adds no openings and is skipped. Without this,
        // the dereference below would read through a null pointer.
        if (!items)
            continue;
        for (const auto& [key, item] : *items) {
            const platform::PlistValue* cls = item.get("className");
            // An item is left out when its key is one the main screen builds itself, or when it
            // has no className, or its className is not a string, or is the empty string. The key
            // test comes first, so those items are never examined at all.
            if (kBuiltByTheMainScreen.count(key) || !cls || !cls->string() || cls->string()->empty())
                continue;
            out.push_back({*cls->string(), std::string("menu list ") + name + ", item " + key});
        }
    }
    return out;
}

// The names under the README's heading "Screens not built yet", one "- `Name`" a line.
std::set<std::string> notBuiltYet()
{
    std::ifstream in(KV_APP_TEST_README);
    EXPECT_TRUE(in) << "cannot read " << KV_APP_TEST_README;
    // The pattern matches lines such as "  - `PunchViewController` later" or "* `X`", with any
    // leading whitespace. Group 1 captures an identifier that starts with a letter or an
    // underscore. Any text after the closing backtick is ignored.
    const std::regex item(R"(^\s*[-*]\s+`([A-Za-z_][A-Za-z0-9_]*)`)");
    std::set<std::string> names;
    bool inSection = false;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        // Any line starting with '#' counts as a heading, at any level. Each heading resets
        // inSection, so the section runs only until the next heading. found remembers whether the
        // wanted heading appeared anywhere in the file.
        if (line.rfind('#', 0) == 0) {
            inSection = line.find("Screens not built yet") != std::string::npos;
            found = found || inSection;
            continue;
        }
        std::smatch m;
        if (inSection && std::regex_search(line, m, item))
            names.insert(m[1]);
    }
    // A missing heading fails the test but still returns an empty set. Every opening must then be
    // registered, so an absent README cannot excuse a missing screen.
    EXPECT_TRUE(found) << "README.md has no heading \"Screens not built yet\"";
    return names;
}

class ScreenTable : public ::testing::Test {
protected:
    // Registration without services runs before each case. Every case therefore sees the screens
    // the application's start-up registers, whatever other test files registered before it.
    void SetUp() override { kv::app::registerAllScreens(); }
};

TEST_F(ScreenTable, EveryNameTheApplicationOpensResolves)
{
    // The fixed openings come first, followed by the ones read from the menu lists. Names that
    // appear in both places are checked twice.
    std::vector<Opening> openings(std::begin(kOpenings), std::end(kOpenings));
    for (Opening& o : menuOpenings())
        openings.push_back(std::move(o));
    const std::set<std::string> notBuilt = notBuiltYet();

    for (const Opening& o : openings) {
        SCOPED_TRACE(o.className + " (" + o.openedBy + ")");
        const bool registered = ui::ViewControllerRegistry::has(o.className);
        // A screen listed as not built must be absent from the registry, and make must return
        // nullptr for it. Once it is registered, the first EXPECT fails until the README entry is
        // removed.
        if (notBuilt.count(o.className)) {
            EXPECT_FALSE(registered) << o.className
                                     << " is built: take it off the README's list of screens not built yet";
            EXPECT_EQ(ui::ViewControllerRegistry::make(o.className), nullptr);
            continue;
        }
        // ASSERT ends the whole test at the first unregistered name. The SCOPED_TRACE above names
        // which opening it was.
        ASSERT_TRUE(registered) << o.className << " opens nothing in this build: register it in its folder's "
                                << "registerScreens(), or list it under \"Screens not built yet\" in README.md";
        std::shared_ptr<ui::ViewController> screen = ui::ViewControllerRegistry::make(o.className);
        ASSERT_NE(screen, nullptr) << o.className;
        // This catches a factory registered under one name that builds a screen of another class.
        EXPECT_EQ(screen->className(), o.className);
    }
}

// This build is the teacher's client: its menu list leads to the platform's recordings
// as well as to the phone's own.
TEST_F(ScreenTable, TheTeachersMenuOpensTheStorageScreens)
{
    const platform::PlistFileResult list =
        platform::readPropertyListFile(std::filesystem::path(KV_APP_TEST_RESOURCES) / "MainMenue_Teacher.plist");
    const platform::PlistDictionary* items = list.value.dictionary();
    ASSERT_NE(items, nullptr) << list.error;
    // These two keys must exist in the teacher list with a string className, and they must build.
    // Unlike menuOpenings, they get no exemption from the README's not-built list.
    for (const char* key : {"kStorage", "kSearchPlan"}) {
        SCOPED_TRACE(key);
        auto it = items->find(key);
        ASSERT_NE(it, items->end());
        const platform::PlistValue* cls = it->second.get("className");
        ASSERT_TRUE(cls && cls->string());
        std::shared_ptr<ui::ViewController> screen = ui::ViewControllerRegistry::make(*cls->string());
        ASSERT_NE(screen, nullptr) << *cls->string();
        EXPECT_EQ(screen->className(), *cls->string());
    }
}

TEST_F(ScreenTable, AnUnknownNameOpensNothing)
{
    // The names cover an unknown name, the empty string, a name in the wrong case and one with a
    // trailing space. The registry's lookup must be exact, with no case folding or trimming.
    for (const char* name : {"NoSuchViewController", "", "loginviewcontroller", "LoginViewController "}) {
        EXPECT_FALSE(ui::ViewControllerRegistry::has(name)) << '"' << name << '"';
        EXPECT_EQ(ui::ViewControllerRegistry::make(name), nullptr) << '"' << name << '"';
    }
}

} // namespace
