#include "SchoolFixture.h"

#include "Classes/school/BabyDetailInfoViewController.h"
#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/FamilyMemberDetailViewController.h"
#include "Classes/school/FamilyMemberViewController.h"
#include "Classes/school/PersonCell.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainRootViewController.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/PhoneCalls.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <atomic>
#include <future>

namespace kv::school::test {
namespace {

// A screen that stands in for the chat and records its partner.
class ChatDouble : public ui::ViewController, public kv::ChatPartnerReceiver {
public:
    void setLinkMan(const std::optional<model::PersonInfo>& person) override { linkMan = person; }
    void setGroupIndex(const std::string&) override {}
    void setGroupMemberDic(const std::map<std::string, model::PersonInfo>&) override {}
    std::optional<model::PersonInfo> linkMan;
};

class FamilyScreens : public SchoolFixture {
protected:
    // The family list presented as the baby detail presents it.
    void openList(const char* phone, int64_t kind)
    {
        signedIn(phone, kind);
        list = std::make_shared<FamilyMemberViewController>(schoolServices());
        list->setBaby(baby);
        show(std::make_shared<ui::ViewController>());
        nav->presentViewController(std::make_shared<ui::NavigationController>(list), false);
        advance(0.6);
        ASSERT_TRUE(loaded(listNav()->view()));
    }
    // The service holds its answers to the member list for 30 s from now; its own handler,
    // to put back.
    standin::ActionHandler holdMemberFetches()
    {
        const standin::ActionHandler fetch = web.action("get_user_info");
        if (fetch) {
            web.setAction("get_user_info", [fetch](const standin::RecordedRequest& req) {
                standin::Reply reply = fetch(req);
                reply.delay = std::chrono::seconds(30);
                return reply;
            });
        }
        return fetch;
    }
    ui::NavigationController* listNav() { return list->navigationController(); }
    FamilyMemberDetailViewController* editorOnTop()
    {
        return dynamic_cast<FamilyMemberDetailViewController*>(listNav()->topViewController());
    }
    void tapEditorRow(int row)
    {
        editorOnTop()->aTableView()->tapRow({0, row});
        advance(0.6);
    }
    void answer(const QString& text) { editorOnTop()->setChangedText(text); }
    // Opens the editor of row `row` of the list (0: the parent's own details), renames
    // the person and taps "完成".
    void rename(int row, const QString& name)
    {
        list->aTableView()->tapRow({0, row});
        advance(0.6);
        ASSERT_NE(editorOnTop(), nullptr);
        ASSERT_EQ(editorOnTop()->showPersonalInfo(), row == 0);
        tapEditorRow(1);
        listNav()->popViewController(false);
        advance(0.6);
        answer(name);
        save();
    }
    void save()
    {
        editorOnTop()->navigationItem().rightBarButtonItem->trigger();
        advance(0.6);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& p : list->contactrs())
            out.push_back(p.name.value_or(""));
        return out;
    }

    std::shared_ptr<FamilyMemberViewController> list;
};

TEST_F(FamilyScreens, ParentListsTheFamilyAndOpensTheEditorOnARow)
{
    openList(kParentPhone, kv::kClientKindParent);
    EXPECT_EQ(names(), (std::vector<std::string>{"王伟", "李娜", "王建国"}));
    EXPECT_NE(list->navigationItem().rightBarButtonItem, nullptr);
    ASSERT_NE(list->navigationItem().leftBarButtonItem, nullptr);
    EXPECT_EQ(list->navigationItem().leftBarButtonItem->title(), QStringLiteral("取消"));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("家人信息 王伟 爸爸 李娜 妈妈 已注册 未注册"),
                                            ui::Label::systemFont(16)));
    EXPECT_FALSE(screenshot(QStringLiteral("family_members")).isEmpty());
    // The parent's own row opens the personal details: the signed-in number, not tappable.
    list->aTableView()->tapRow({0, 0});
    advance(0.6);
    ASSERT_NE(editorOnTop(), nullptr);
    EXPECT_TRUE(editorOnTop()->showPersonalInfo());
    EXPECT_FALSE(editorOnTop()->canTap(2));
    std::unique_ptr<ui::TableViewCell> phone(editorOnTop()->cellForRow(*editorOnTop()->aTableView(), {0, 2}));
    EXPECT_EQ(phone->accessoryType(), ui::TableViewCell::Accessory::None);
    listNav()->popViewController(false);
    advance(0.6);
    // Another member's row: member mode, phone and relation fixed.
    list->aTableView()->tapRow({0, 1});
    advance(0.6);
    ASSERT_NE(editorOnTop(), nullptr);
    EXPECT_FALSE(editorOnTop()->showPersonalInfo());
    EXPECT_FALSE(editorOnTop()->canTap(2));
    EXPECT_FALSE(editorOnTop()->canTap(3));
    EXPECT_TRUE(editorOnTop()->canTap(1));
    EXPECT_FALSE(screenshot(QStringLiteral("family_member_editor")).isEmpty());
}

// The editor shows the app's own back arrow only for one's own details in a presented
// container (the family list's); pushed on the main screen's navigation, and for a member
// or a new member, it keeps the navigation's standard back button.
class SmallFaultsFamilyEditor : public FamilyScreens {};

TEST_F(SmallFaultsFamilyEditor, TheAppsBackArrowOnlyForOnesOwnDetailsInAPresentedContainer)
{
    openList(kTeacherPhone, kv::kClientKindTeacher);
    ASSERT_FALSE(list->contactrs().empty());
    const model::PersonInfo member = list->contactrs().front();
    const struct {
        const char* name;
        bool personal;
        bool withMember;
        bool presented;
        bool appsArrow;
    } cases[] = {
        {"own details, presented", true, false, true, true},
        {"a member", false, true, true, false},
        {"a new member", false, false, true, false},
        {"own details, pushed on the main navigation", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.presented && listNav()) {
            // The main screen's navigation, as the teacher's person row opens her details.
            nav->dismissViewController(false);
            advance(0.6);
            nav->topViewController()->setTitle(QStringLiteral("乐园视窗（老师版）"));
        }
        auto editor = std::make_shared<FamilyMemberDetailViewController>(schoolServices());
        editor->setShowPersonalInfo(c.personal);
        if (c.withMember)
            editor->setMember(member);
        ui::NavigationController* container = c.presented ? listNav() : nav.get();
        container->pushViewController(editor, false);
        advance(0.6);
        ASSERT_EQ(container->topViewController(), editor.get());
        const std::shared_ptr<ui::BarButtonItem> back = editor->navigationItem().leftBarButtonItem;
        if (c.appsArrow) {
            ASSERT_NE(back, nullptr);
            auto* arrow = dynamic_cast<ui::Button*>(back->customView());
            ASSERT_NE(arrow, nullptr);
            EXPECT_EQ(arrow->imageForState(ui::StateNormal).pixels(), ui::Image::named("backArrow.png").pixels());
        } else {
            EXPECT_EQ(back, nullptr) << "the app's own arrow in place of the standard back button";
        }
        if (!c.presented) {
            EXPECT_FALSE(screenshot(QStringLiteral("family_member_editor_own_details")).isEmpty());
        }
        container->popViewController(false);
        advance(0.6);
    }
}

TEST_F(FamilyScreens, TheFetchCoversTheContainerBarIncluded)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    standin::Reply held = standin::Reply::ok({});
    held.delay = std::chrono::seconds(30);
    web.setActionReply("get_user_info", held);
    list = std::make_shared<FamilyMemberViewController>(schoolServices());
    list->setBaby(baby);
    show(std::make_shared<ui::ViewController>());
    nav->presentViewController(std::make_shared<ui::NavigationController>(list), false);
    ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
    ui::ProgressHUD* hud = overlayIn(listNav()->view());
    ASSERT_NE(hud, nullptr) << "over the container, so that neither 取消 nor + can be tapped";
    EXPECT_EQ(hud->labelText(), QStringLiteral("加载中..."));
    EXPECT_TRUE(hud->geometry().contains(listNav()->navigationBar()->geometry()));
    EXPECT_FALSE(screenshot(QStringLiteral("family_members_loading")).isEmpty());
    web.releaseHeld();
    ASSERT_TRUE(advanceUntil([&] { return overlayIn(listNav()->view()) == nullptr; }));
}

TEST_F(FamilyScreens, StaffCallTextOrChatWithRegisteredMembersOnly)
{
    openList(kTeacherPhone, kv::kClientKindTeacher);
    EXPECT_EQ(list->navigationItem().rightBarButtonItem, nullptr);
    doubles["CSChatMessageViewController"] = [] { return std::make_shared<ChatDouble>(); };
    auto sheetFor = [&](int row) {
        list->aTableView()->tapRow({0, row});
        advance(0.6);
        auto sheets = ui::ActionSheet::visibleSheets();
        EXPECT_EQ(sheets.size(), 1u);
        return sheets.empty() ? nullptr : sheets.front();
    };
    ui::ActionSheet* sheet = sheetFor(0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), QStringLiteral("打电话"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), QStringLiteral("发短信"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), QStringLiteral("聊天"));
    // The registered member (李娜, the teacher's list) gets a chat with that partner.
    sheet->clickButton(2);
    advance(0.6);
    auto* chat = dynamic_cast<ChatDouble*>(listNav()->topViewController());
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->linkMan);
    EXPECT_EQ(chat->linkMan->index, "21");
}

TEST_F(FamilyScreens, ChatWithAnUnregisteredMemberShowsTheNoticeForTwoSeconds)
{
    openList(kParentPhone, kv::kClientKindTeacher);
    list->aTableView()->tapRow({0, 2});
    advance(0.6);
    auto sheets = ui::ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    sheets.front()->clickButton(2);
    advance(0.6);
    ui::ProgressHUD* hud = overlayIn(list->view());
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->labelText(), QStringLiteral("不能与非注册用户聊天"));
    EXPECT_EQ(hud->mode(), ui::ProgressHUD::Mode::Text);
    EXPECT_EQ(hud->minSize(), QSizeF(160, 90));
    EXPECT_EQ(listNav()->topViewController(), list.get());
    advance(2.6);
    EXPECT_EQ(overlayIn(list->view()), nullptr);
}

TEST_F(FamilyScreens, ParentAddsAMemberAfterTheChecks)
{
    openList(kParentPhone, kv::kClientKindParent);
    list->navigationItem().rightBarButtonItem->trigger();
    advance(0.6);
    ASSERT_NE(editorOnTop(), nullptr);
    EXPECT_TRUE(editorOnTop()->canTap(2));
    EXPECT_TRUE(editorOnTop()->canTap(3));
    tapEditorRow(1);
    listNav()->popViewController(false);
    advance(0.6);
    answer(QStringLiteral("王\"小\"明"));
    tapEditorRow(2);
    listNav()->popViewController(false);
    advance(0.6);
    answer(QStringLiteral("13900000023"));
    save();
    EXPECT_EQ(toastText(), QStringLiteral("没有设置家属关系无法保存"));
    EXPECT_EQ(sent("add_family_info"), 0u);
    dismissToast();
    tapEditorRow(3);
    listNav()->popViewController(false);
    advance(0.6);
    answer(QStringLiteral("外公"));
    std::vector<std::string> order;
    center.addObserver(kv::kReloadPersonInfo, this, [&](const platform::Notification&) { order.push_back("reload"); });
    center.addObserver(kAddNewMemberSuccess, this, [&](const platform::Notification&) { order.push_back("added"); });
    save();
    ASSERT_TRUE(advanceUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"reload", "added"}));
    auto requests = web.requestsFor("add_family_info");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests.back().jsonValid);
    EXPECT_EQ(requests.back().content["name"], "王\"小\"明");
    EXPECT_EQ(requests.back().content["relation"], "外公");
    EXPECT_EQ(requests.back().content["familymobilephone"], "13900000023");
    advance(0.6);
    // Back on the list: the reload notification makes it fetch again.
    EXPECT_EQ(listNav()->topViewController(), list.get());
    ASSERT_TRUE(loaded(listNav()->view()));
    EXPECT_EQ(sent("get_user_info"), 2u);
    center.removeObserver(this);
}

TEST_F(FamilyScreens, FailedChangesSayWhyAndARetryReachesTheService)
{
    struct Case {
        const char* phone;
        int64_t kind;
        int row;  // -1: the add button
        int code; // -1: no reply
        QString toast;
    };
    const std::vector<Case> cases = {
        {kParentPhone, kv::kClientKindParent, 1, 5, QStringLiteral("修改家人信息失败(错误码: 5)")},
        {kParentPhone, kv::kClientKindParent, -1, 7, QStringLiteral("该成员信息已经存在")},
        // Without a reply the add says so, not that the member exists.
        {kParentPhone, kv::kClientKindParent, -1, -1, QStringLiteral("添加家人信息失败(错误码: -1)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast.toStdString());
        const char* action = c.row < 0 ? "add_family_info" : "modify_user_info";
        web.setActionReply(action,
                           c.code < 0 ? standin::Reply::http(500, "text/plain", "down") : standin::Reply::code(c.code));
        openList(c.phone, c.kind);
        if (c.row < 0) {
            list->navigationItem().rightBarButtonItem->trigger();
            advance(0.6);
            answer(QStringLiteral("x"));
            for (int row : {2, 3}) {
                tapEditorRow(row);
                listNav()->popViewController(false);
                advance(0.6);
                answer(row == 2 ? QStringLiteral("13900000024") : QStringLiteral("奶奶"));
            }
        } else {
            list->aTableView()->tapRow({0, c.row});
            advance(0.6);
        }
        const size_t before = sent(action);
        save();
        ASSERT_TRUE(advanceUntil([&] { return !toastText().isEmpty(); }));
        EXPECT_EQ(toastText(), c.toast);
        ASSERT_NE(editorOnTop(), nullptr);
        dismissToast();
        // The dictionary is whole again: a second "完成" goes out.
        save();
        ASSERT_TRUE(advanceUntil([&] { return sent(action) == before + 2; }));
        ASSERT_TRUE(loaded(listNav()->view()));
        dismissToast();
        if (c.row >= 0) {
            const nlohmann::json content = lastContent(action);
            EXPECT_FALSE(content.contains("relation"));
            EXPECT_FALSE(content.contains("familymobilephone"));
            EXPECT_EQ(content["index"], "21");
        }
        ui::Application::shared().window().setRootViewController(nullptr);
        advance(0.6);
        session->logout();
        advance(0.6);
    }
}

TEST_F(FamilyScreens, TeacherOwnDetailsFailureNamesTheCode)
{
    signedIn(kTeacherPhone, kv::kClientKindTeacher);
    web.setActionReply("modify_user_info", standin::Reply::code(5));
    auto editor = std::make_shared<FamilyMemberDetailViewController>(schoolServices());
    editor->setShowPersonalInfo(true);
    show(editor, std::make_shared<ui::ViewController>());
    EXPECT_EQ(editor->textArray().size(), 2);
    editor->navigationItem().rightBarButtonItem->trigger();
    ASSERT_TRUE(advanceUntil([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), QStringLiteral("修改个人信息失败(错误码: 5)"));
}

TEST_F(FamilyScreens, DeletingAnUnregisteredMemberRemovesItsRowWithoutAFetch)
{
    openList(kParentPhone, kv::kClientKindParent);
    list->aTableView()->tapRow({0, 1});
    advance(0.6);
    // A registered member has no delete button.
    EXPECT_EQ(editorOnTop()->viewForFooter(*editorOnTop()->aTableView(), 0), nullptr);
    listNav()->popViewController(false);
    advance(0.6);
    list->aTableView()->tapRow({0, 2});
    advance(0.6);
    std::unique_ptr<ui::View> footer(editorOnTop()->viewForFooter(*editorOnTop()->aTableView(), 0));
    ASSERT_NE(footer, nullptr);
    editorOnTop()->deleteMember();
    ASSERT_TRUE(advanceUntil([&] { return listNav()->topViewController() == list.get(); }));
    EXPECT_EQ(toastText(), QStringLiteral("删除家人信息成功"));
    EXPECT_EQ(lastContent("del_user_info")["index"], "22");
    advance(0.6);
    EXPECT_EQ(names(), (std::vector<std::string>{"王伟", "李娜"}));
    EXPECT_EQ(sent("get_user_info"), 1u);
}

// The editor's "删除家人" button, drawn from a small rounded picture: its rounded ends stay
// as the picture draws them.
class OwnListsAndTextsLookFamily : public FamilyScreens {};

TEST_F(OwnListsAndTextsLookFamily, TheDeleteButtonKeepsThePicturesRoundedEnds)
{
    openList(kParentPhone, kv::kClientKindParent);
    list->aTableView()->tapRow({0, 2});
    advance(0.6);
    ASSERT_NE(editorOnTop(), nullptr);
    std::unique_ptr<ui::View> footer(editorOnTop()->viewForFooter(*editorOnTop()->aTableView(), 0));
    ASSERT_NE(footer, nullptr);
    EXPECT_LE(endsDifferFromPicture(footer.get()), 8);
    EXPECT_FALSE(screenshot(QStringLiteral("family_member_delete_button")).isEmpty());
}

// The editor left while the server holds the answer of its change: once the server has
// the change, the session and the family list have it too.
TEST_F(FamilyScreens, AChangeFinishedAfterThePersonLeftReachesTheSessionAndTheList)
{
    const struct {
        const char* name;
        const char* action;
        std::function<void()> edit; // opens the editor and asks for the change
        std::function<void()> check;
    } cases[] = {
        {"delete", "del_user_info",
         [this] {
             list->aTableView()->tapRow({0, 2});
             advance(0.6);
             ASSERT_NE(editorOnTop(), nullptr);
             editorOnTop()->deleteMember();
         },
         [this] {
             EXPECT_EQ(names(), (std::vector<std::string>{"王伟", "李娜"}));
         }},
        {"add", "add_family_info",
         [this] {
             list->navigationItem().rightBarButtonItem->trigger();
             advance(0.6);
             answer(QStringLiteral("王小明"));
             for (int row : {2, 3}) {
                 tapEditorRow(row);
                 listNav()->popViewController(false);
                 advance(0.6);
                 answer(row == 2 ? QStringLiteral("13900000023") : QStringLiteral("外公"));
             }
             save();
         },
         [this] {
             // The list asks again at once; the server's answer has the new member.
             EXPECT_TRUE(advanceUntil([&] { return names().size() == 4; }));
             EXPECT_EQ(names().back(), "王小明");
         }},
        {"own details", "modify_user_info", [this] { rename(0, QStringLiteral("王大伟")); },
         [this] {
             EXPECT_EQ(session->info().name, "王大伟");
             EXPECT_TRUE(advanceUntil([&] { return sent("get_user_info") == 1; })) << "the list asks again";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::Reply held = standin::Reply::ok({});
        held.delay = std::chrono::seconds(30);
        web.setActionReply(c.action, held);
        openList(kParentPhone, kv::kClientKindParent);
        ASSERT_TRUE(advanceUntil([&] { return names().size() >= 3; }));
        web.clearRequests();
        c.edit();
        ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
        // The overlay covers the container, back included.
        EXPECT_NE(overlayIn(listNav()->view()), nullptr);
        EXPECT_EQ(overlayIn(editorOnTop()->view()), nullptr);
        if (std::string(c.name) == "delete") {
            EXPECT_FALSE(screenshot(QStringLiteral("family_member_deleting")).isEmpty());
        }
        // Back all the same: the editor goes at once, its overlay with it.
        std::weak_ptr<ui::ViewController> editor = editorOnTop()->shared_from_this();
        listNav()->popViewController(false);
        pump();
        ASSERT_TRUE(editor.expired());
        EXPECT_EQ(overlayIn(listNav()->view()), nullptr);
        // The server takes the change (the add as the service stores it), then answers.
        if (std::string(c.action) == "add_family_info") {
            nlohmann::json data = web.accountData(kParentPhone);
            data["family"]["301"].push_back(member("1000", "王小明", "13900000023", "外公", false));
            web.setAccountData(kParentPhone, data);
        }
        web.releaseHeld();
        ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
        advance(0.6);
        c.check();
        EXPECT_TRUE(toastText().isEmpty()) << "the editor that left says nothing";
        web.setActionReply(c.action, standin::Reply::ok({}));
        ui::Application::shared().window().setRootViewController(nullptr);
        advance(0.6);
        session->logout();
        advance(0.6);
    }
}

TEST_F(FamilyScreens, ADeleteWithoutAReplyReadsMinusOne)
{
    web.setActionReply("del_user_info", standin::Reply::http(500, "text/plain", "down"));
    openList(kParentPhone, kv::kClientKindParent);
    list->aTableView()->tapRow({0, 2});
    advance(0.6);
    editorOnTop()->deleteMember();
    ASSERT_TRUE(advanceUntil([&] { return listNav()->topViewController() == list.get(); }));
    EXPECT_EQ(toastText(), QStringLiteral("删除家人信息失败(-1)"));
    EXPECT_EQ(names().size(), 3u);
}

class ChangeKeptFamilyEditor : public FamilyScreens {
protected:
    // The signed-in parent signs in again through the session's reconnect, and the service
    // gives the account a new session id.
    void reconnectWithNewSession(const char* session)
    {
        web.addAccount({kParentPhone, kSharedPassword, session, "19", 6});
        this->session->setSessionStatus(kv::kSessionDisconnected);
        this->session->startReconnect();
        ASSERT_TRUE(advanceUntil([&] { return this->session->sessionStatus() == kv::kSessionOnline; }));
        ASSERT_EQ(this->session->sessionID(), session);
    }
    void heldReply(const char* action)
    {
        standin::Reply held = standin::Reply::ok({});
        held.delay = std::chrono::seconds(30);
        web.setActionReply(action, held);
    }
};

// The editor is left while the service holds the answer, and the account reconnects (a
// new session id) before it arrives: the change is the same account's, so the session and
// the family list still get it. (A change sent through the session's queue, an add or a
// delete, holds the session's one binding: the reconnect waits behind it, and its
// closing step is keyed by the account all the same.)
TEST_F(ChangeKeptFamilyEditor, AChangeAnsweredAcrossAReconnectOfTheSameAccountLands)
{
    const struct {
        const char* name;
        const char* action;
        std::function<void()> edit;
        std::function<void()> check;
    } cases[] = {
        {"own details", "modify_user_info", [this] { rename(0, QStringLiteral("王大伟")); },
         [this] {
             EXPECT_EQ(session->info().name, "王大伟");
             EXPECT_TRUE(advanceUntil([&] { return sent("get_user_info") == 1; })) << "the list asks again";
         }},
        {"a member's name", "modify_user_info", [this] { rename(1, QStringLiteral("李娜娜")); },
         [this] {
             EXPECT_EQ(session->info().name, "王伟") << "the user's own name stays";
             EXPECT_TRUE(advanceUntil([&] { return sent("get_user_info") == 1; })) << "the list asks again";
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web.addAccount({kParentPhone, kSharedPassword, "S-3", "19", 6});
        heldReply(c.action);
        openList(kParentPhone, kv::kClientKindParent);
        ASSERT_TRUE(advanceUntil([&] { return names().size() >= 3; }));
        web.clearRequests();
        c.edit();
        ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
        std::weak_ptr<ui::ViewController> editor = editorOnTop()->shared_from_this();
        listNav()->popViewController(false);
        pump();
        ASSERT_TRUE(editor.expired());
        reconnectWithNewSession(("S-3-" + std::to_string(++n)).c_str());
        web.clearRequests();
        web.releaseHeld();
        ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
        advance(0.6);
        c.check();
        web.setActionReply(c.action, standin::Reply::ok({}));
        ui::Application::shared().window().setRootViewController(nullptr);
        advance(0.6);
        session->logout();
        advance(0.6);
    }
}

// A screen pushed over the editor while its change is under way stays when the change
// is answered: the closing step pops only the editor's own screen, when it is on top.
TEST_F(ChangeKeptFamilyEditor, TheClosingStepPopsOnlyItsOwnScreen)
{
    heldReply("modify_user_info");
    openList(kParentPhone, kv::kClientKindParent);
    rename(1, QStringLiteral("李娜娜"));
    ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
    FamilyMemberDetailViewController* editor = editorOnTop();
    auto other = std::make_shared<ui::ViewController>();
    listNav()->pushViewController(other, false);
    pump();
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(0.6);
    EXPECT_EQ(listNav()->topViewController(), other.get()) << "the screen on top stays";
    ASSERT_GE(listNav()->viewControllers().size(), 2u);
    EXPECT_EQ(listNav()->viewControllers()[listNav()->viewControllers().size() - 2].get(), editor);
}

class ChangeKeptFamilyOfEachBaby : public FamilyScreens {};

// The weekly attendance of one baby is closed during its load and another baby's family
// list is opened: the first load's answer, arriving first, is never shown as the second
// baby's family (nor are its numbers called from there).
TEST_F(ChangeKeptFamilyOfEachBaby, TwoLoadsInFlightEachShowTheirOwnBabysFamily)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    nlohmann::json data = web.accountData(kParentPhone);
    data["family"]["302"] = nlohmann::json::array({member("41", "赵敏", "13900000041", "妈妈", true)});
    web.setAccountData(kParentPhone, data);
    // Baby 301's family is held by the service; baby 302's waits at a gate of the test.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    auto atGate = std::make_shared<std::atomic<int>>(0);
    standin::ActionHandler real = web.action("get_user_info");
    ASSERT_TRUE(real);
    web.setAction("get_user_info", [real, opened, atGate](const standin::RecordedRequest& req) {
        standin::Reply reply = real(req);
        if (req.content.value("babyindex", "") == "301") {
            reply.delay = std::chrono::seconds(30);
        } else {
            ++*atGate;
            opened.wait_for(std::chrono::seconds(30));
        }
        return reply;
    });
    auto weekly = std::make_shared<BabyDutiyViewController>(schoolServices());
    weekly->setBabyInfo(baby);
    show(weekly, std::make_shared<ui::ViewController>());
    ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
    std::weak_ptr<ui::ViewController> closed = weekly;
    weekly.reset();
    nav->popViewController(false);
    pump();
    ASSERT_TRUE(closed.expired());

    kv::model::BabyInfo other = baby;
    other.index = "302";
    other.name = "乐乐";
    list = std::make_shared<FamilyMemberViewController>(schoolServices());
    list->setBaby(other);
    nav->presentViewController(std::make_shared<ui::NavigationController>(list), false);
    ASSERT_TRUE(advanceUntil([&] { return atGate->load() == 1; }));
    // The first baby's answer arrives first.
    web.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return !session->familyMembersArray().empty(); }));
    gate.set_value();
    ASSERT_TRUE(loaded(listNav()->view()));
    EXPECT_EQ(names(), (std::vector<std::string>{"赵敏"}));
    EXPECT_FALSE(screenshot(QStringLiteral("family_members_second_baby")).isEmpty());
}

// The list asked again while it shows (a change the editor finished after the person came
// back to it) lets its rows go and the list with them: a scroll while the fetch runs reads
// no row that has gone, and the rows come back with the answer.
class LastFaultsFamilyList : public FamilyScreens {};

TEST_F(LastFaultsFamilyList, ReloadedWhileShownThenScrolledReadsNoRowThatHasGone)
{
    // A family longer than the screen, so a scroll brings rows in.
    nlohmann::json data = web.accountData(kParentPhone);
    for (int i = 0; i < 12; ++i) {
        const std::string index = std::to_string(40 + i);
        data["family"]["301"].push_back(member(index.c_str(), "亲戚", "13900000099", "亲戚", false));
    }
    web.setAccountData(kParentPhone, data);
    openList(kParentPhone, kv::kClientKindParent);
    ASSERT_TRUE(advanceUntil([&] { return names().size() == 15; }));
    ui::TableView* table = list->aTableView();
    ASSERT_EQ(table->numberOfRows(0), 15);
    ASSERT_GT(table->contentSize().height(), table->frame().height() + 200) << "longer than the screen";

    const standin::ActionHandler fetch = holdMemberFetches();
    ASSERT_TRUE(fetch);
    center.post(kv::kReloadPersonInfo);
    ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; })) << "the list asks again at once";
    EXPECT_EQ(table->numberOfRows(0), 0) << "the list follows its rows";
    table->setContentOffset(QPointF(0, 200));
    pump();
    table->setContentOffset(QPointF(0, 0));
    pump();
    EXPECT_TRUE(table->visibleCells().empty());

    web.setAction("get_user_info", fetch);
    web.releaseHeld();
    ASSERT_TRUE(advanceUntil([&] { return table->numberOfRows(0) == 15; })) << "the rows come back";
    table->setContentOffset(QPointF(0, 200));
    pump();
    for (const ui::IndexPath& ip : table->indexPathsForVisibleRows()) {
        auto* row = dynamic_cast<PersonCell*>(table->cellForRow(ip));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->nameLabel()->text().toStdString(), names()[static_cast<size_t>(ip.row)]);
    }
}

// The list asked for a row it no longer has (its rows went with a reload while the list
// still showed them): the cell it hands back, one of those it showed, shows nobody, not
// the last member it showed.
class RoundFaultsFamily : public FamilyScreens {};

TEST_F(RoundFaultsFamily, ARowBeyondTheListShowsNobody)
{
    openList(kParentPhone, kv::kClientKindParent);
    ASSERT_TRUE(advanceUntil([&] { return names().size() == 3; }));
    ui::TableView* table = list->aTableView();
    ASSERT_EQ(table->numberOfRows(0), 3);
    for (int r = 0; r < 3; ++r)
        ASSERT_NE(dynamic_cast<PersonCell*>(table->cellForRow({0, r})), nullptr) << "row " << r << " shown";

    const standin::ActionHandler fetch = holdMemberFetches();
    ASSERT_TRUE(fetch);
    center.post(kv::kReloadPersonInfo);
    ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
    ASSERT_EQ(table->numberOfRows(0), 0);
    std::unique_ptr<ui::TableViewCell> beyond(list->cellForRow(*table, {0, 2}));
    auto* row = dynamic_cast<PersonCell*>(beyond.get());
    ASSERT_NE(row, nullptr);
    for (ui::Label* label : {row->nameLabel(), row->phoneLabel(), row->relationLabel(), row->regeistLabel()})
        EXPECT_EQ(label->text(), QString());
    EXPECT_TRUE(row->avatarImageView()->image().isNull());
    EXPECT_EQ(row->accessoryType(), ui::TableViewCell::Accessory::None);
    web.setAction("get_user_info", fetch);
    web.releaseHeld();
    ASSERT_TRUE(advanceUntil([&] { return table->numberOfRows(0) == 3; }));
}

} // namespace
} // namespace kv::school::test
