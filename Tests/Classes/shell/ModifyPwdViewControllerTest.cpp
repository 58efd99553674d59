// Changing the password against the stand-in web service through the session's worker,
// in virtual time: the checks on the phone, the overlay's answer and its 2 s, the screen
// closing only after a success, and the next sign-in.
#include "AccountTestSupport.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/shell/ModifyPwdViewController.h"
#include "Classes/shell/RootNavViewController.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/TextField.h"

namespace kv::shell::test {
namespace {

// Drives the change-password screen against the fixture's web service from a session already
// signed in as the teacher. openPresented builds the screen on that session and presents it inside
// a RootNavViewController. type fills the three secure fields in row order (old, new, confirm),
// save triggers the right bar button, and closed reports whether the base screen presents nothing
// any more. Tests then move virtual time with advance and advanceUntil to watch the progress
// overlay go from its waiting text to the server's answer, and the screen either close or stay.
class ModifyPwdTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        signIn(kTeacherPhone, kTeacherPassword);
        // Clearing after the sign-in keeps its exchanges out of the request log, so each test
        // counts only the calls it caused.
        web.clearRequests();
    }

    // As the More menu opens it: presented in its own container.
    void openPresented()
    {
        kv::ScreenServices env;
        // The screen receives the fixture's session as a plain pointer, taken from the session the
        // fixture signed in.
        env.user = session.get();
        screen = std::make_shared<ModifyPwdViewController>(env);
        // The screen gets its own navigation container, so it has a bar with Save and Cancel. The
        // presentation has no animation, so the pump below settles it; if presenting fails, the
        // assertion returns from openPresented before the pump.
        ASSERT_TRUE(base->presentViewController(std::make_shared<RootNavViewController>(screen), false));
        pump();
    }

    void type(const char* old, const char* fresh, const char* confirm)
    {
        // Field 0 is the old password, 1 the new one and 2 its confirmation, matching the table
        // rows checked in the first test.
        screen->field(0)->setText(QString::fromUtf8(old));
        screen->field(1)->setText(QString::fromUtf8(fresh));
        screen->field(2)->setText(QString::fromUtf8(confirm));
    }

    // Saving is the same path a tap on "保存" takes, through the bar item's trigger.
    void save() { screen->navigationItem().rightBarButtonItem->trigger(); }

    // Closing is judged from the base screen: once dismissed, nothing is presented over it.
    bool closed() const { return base->presentedViewController() == nullptr; }

    std::shared_ptr<ModifyPwdViewController> screen;
};

TEST_F(ModifyPwdTest, TheRowsArePasswordFieldsAndCancelShowsWhenPresented)
{
    openPresented();
    EXPECT_EQ(screen->title(), QStringLiteral("修改密码"));
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem->title(), QStringLiteral("保存"));
    ASSERT_TRUE(screen->navigationItem().leftBarButtonItem);
    EXPECT_EQ(screen->navigationItem().leftBarButtonItem->title(), QStringLiteral("取消"));
    const struct {
        const char* label;
        const char* placeholder;
    } rows[] = {{"原密码", "请输入密码"}, {"新密码", "请输入新密码"}, {"确认新密码", "请再次输入密码"}};
    // Each of the three rows must carry its label, and its field must be reachable through the
    // cell's content view by kFieldTag as well as through field(row).
    for (int row = 0; row < 3; ++row) {
        ui::TableViewCell* cell = screen->aTableView()->cellForRow({0, row});
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->textLabel()->text(), QString::fromUtf8(rows[row].label));
        ui::TextField* f = screen->field(row);
        // Both lookups must give the same TextField object, so a test typing through field(row)
        // writes into the visible row.
        EXPECT_EQ(cell->contentView()->viewWithTag(ModifyPwdViewController::kFieldTag), f);
        EXPECT_EQ(f->placeholder(), QString::fromUtf8(rows[row].placeholder));
        EXPECT_TRUE(f->isSecureTextEntry());
        EXPECT_EQ(f->keyboardType(), 1);
    }
    // The old-password field takes the focus as soon as the screen opens.
    EXPECT_TRUE(screen->field(0)->isFirstResponder());
    // Cancel alone dismisses the presented container; no request is involved.
    screen->navigationItem().leftBarButtonItem->trigger();
    pump();
    EXPECT_TRUE(closed());
}

// What the phone checks before anything is sent.
TEST_F(ModifyPwdTest, RefusedOnThePhone)
{
    const struct {
        const char* name;
        const char* old;
        const char* fresh;
        const char* confirm;
        const char* toast;
    } cases[] = {{"wrong old password", "wrong", "a", "a", "原密码不正确"},
                 {"confirmation differs", kTeacherPassword, "abc", "abd", "两次输入的密码不一致"}};
    // Each case opens a fresh screen and dismisses it at the end, so the next case starts with
    // nothing presented.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openPresented();
        type(c.old, c.fresh, c.confirm);
        save();
        // The refusal is immediate and shows only as a toast; no progress overlay is created.
        EXPECT_EQ(toastText(), QString::fromUtf8(c.toast));
        EXPECT_EQ(screen->hud(), nullptr);
        // Three seconds of virtual time give any late send the chance to reach the request log.
        // The log must stay empty, and the screen must stay open.
        advance(3);
        EXPECT_TRUE(web.requestsFor("modify_user_pwd").empty());
        EXPECT_FALSE(closed());
        // Nothing closes a refused screen, so the case removes it itself.
        base->dismissViewController(false);
    }
}

// Accepted changes: the overlay shows the answer for 2 s, then the screen closes.
TEST_F(ModifyPwdTest, AnAcceptedChangeShowsItsAnswerForTwoSecondsThenCloses)
{
    const struct {
        const char* name;
        const char* fresh;
    } cases[] = {{"new password", "changed-pw"}, {"empty new password", ""}};
    // The second case must type the password the first one set ("changed-pw") as its old password,
    // so the current one is carried across cases.
    std::string current = kTeacherPassword;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openPresented();
        // New and confirmation are the same text, so the phone's check that they match passes.
        type(current.c_str(), c.fresh, c.fresh);
        save();
        ASSERT_NE(screen->hud(), nullptr);
        EXPECT_EQ(screen->hud()->labelText(), QStringLiteral("请稍后..."));
        // The success text replacing "请稍后..." marks the server's answer arriving on the worker and
        // reaching the screen.
        ASSERT_TRUE(advanceUntil([&] { return screen->hud()->labelText() == QStringLiteral("修改密码成功"); }));
        EXPECT_EQ(screen->hud()->mode(), ui::ProgressHUD::Mode::CustomView);
        const auto sent = web.requestsFor("modify_user_pwd");
        ASSERT_EQ(sent.size(), 1u);
        // Both passwords go out hashed with md5Encrypt. For the second case the old one is
        // "changed-pw", set by the first case.
        EXPECT_EQ(sent[0].content.value("password", ""), kv::MyCameraUser::md5Encrypt(current));
        EXPECT_EQ(sent[0].content.value("newpassword", ""), kv::MyCameraUser::md5Encrypt(c.fresh));
        // At 1.5 s the answer is still inside its 2 s. Within one more second the screen must
        // close.
        advance(1.5);
        EXPECT_FALSE(closed()) << "the answer stays 2 s";
        ASSERT_TRUE(advanceUntil([&] { return closed(); }, 1.0));
        // Only after the success has closed the screen does the session hold the new plain
        // password.
        EXPECT_EQ(session->localPwd(), c.fresh);
        current = c.fresh;
        web.clearRequests();
    }

    // The next sign-in needs the last new password.
    session->logout();
    session->setLocalPwd(kTeacherPassword);
    // The first sign-in password must now be refused (non-zero), and the last one set by the cases
    // must sign in (zero).
    EXPECT_NE(session->login(), 0);
    session->setLocalPwd(current);
    EXPECT_EQ(session->login(), 0);
}

TEST_F(ModifyPwdTest, CancellingWhileTheServerHoldsTheChangeLeavesAtOnce)
{
    // The server accepts (code 0) but holds its answer for 30 s, keeping the change in flight
    // while the user cancels.
    standin::Reply held = standin::Reply::code(0);
    held.delay = std::chrono::seconds(30);
    web.setActionReply("modify_user_pwd", held);
    openPresented();
    type(kTeacherPassword, "changed-pw", "changed-pw");
    save();
    // Cancelling only after the request is actually held tests leaving during the exchange, not
    // before it.
    ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
    std::weak_ptr<ModifyPwdViewController> weak = screen;
    screen->navigationItem().leftBarButtonItem->trigger(); // "取消"
    // Dropping the test's own reference leaves only what the app holds. weak.expired() then shows
    // that the pending answer keeps no reference to the screen.
    screen.reset();
    advance(1);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(web.heldCount(), 1u) << "gone while the answer is still held";
    // The late answer now arrives with the screen gone. Once the handed-off work ends and 3 s
    // pass, nothing must be presented again.
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(3);
    EXPECT_TRUE(closed());
}

TEST_F(ModifyPwdTest, ARefusalShowsTheErrorTextAndTheScreenStays)
{
    // The server refuses with this code. The expected overlay text is whatever WebErrorCodeParser
    // gives for the same code, so the test never spells it out.
    web.setActionReply("modify_user_pwd", standin::Reply::code(0x41));
    openPresented();
    type(kTeacherPassword, "x", "x");
    save();
    const QString expected = QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(0x41));
    ASSERT_TRUE(advanceUntil([&] { return screen->hud() && screen->hud()->labelText() == expected; }));
    EXPECT_EQ(screen->hud()->mode(), ui::ProgressHUD::Mode::CustomView);
    // The overlay removes itself within 3 s. The screen stays open, and the session keeps the old
    // password.
    ASSERT_TRUE(advanceUntil([&] { return screen->hud() == nullptr; }, 3));
    EXPECT_FALSE(closed());
    EXPECT_EQ(session->localPwd(), kTeacherPassword);
}

TEST_F(ModifyPwdTest, NotPresentedItHasNoCancelAndSuccessLeavesItWhereItIs)
{
    kv::ScreenServices env;
    env.user = session.get();
    screen = std::make_shared<ModifyPwdViewController>(env);
    // Pushed instead of presented: no Cancel item is added, and success must not pop the screen.
    auto nav = pushOnRoot(screen);
    EXPECT_FALSE(screen->navigationItem().leftBarButtonItem);
    type(kTeacherPassword, "pushed-pw", "pushed-pw");
    save();
    // The answer first (its exchange takes real time), then its showing (virtual time).
    ASSERT_TRUE(
        advanceUntil([&] { return screen->hud() && screen->hud()->labelText() == QStringLiteral("修改密码成功"); }));
    // Up to 10 s of virtual time for the answer's overlay to go, after which the screen is still
    // the top of its stack.
    ASSERT_TRUE(advanceUntil([&] { return screen->hud() == nullptr; }, 10));
    EXPECT_EQ(session->localPwd(), "pushed-pw");
    EXPECT_EQ(nav->topViewController(), screen.get());
}

TEST_F(ModifyPwdTest, ScreenshotWithTheAnswer)
{
    openPresented();
    type(kTeacherPassword, "abc123", "abc123");
    // The first picture shows the filled fields before saving.
    screenshot(QStringLiteral("modify_pwd"), {QStringLiteral("修改密码原确认新请输入再次保存取消")},
               ui::Label::systemFont(17));
    save();
    ASSERT_TRUE(advanceUntil([&] { return screen->hud()->labelText() == QStringLiteral("修改密码成功"); }));
    // About 0.4 s into the 2 s showing, the success answer is still on screen for the second
    // picture.
    advance(0.4);
    screenshot(QStringLiteral("modify_pwd_done"), {screen->hud()->labelText()}, ui::Label::systemFont(16, true));
    ASSERT_TRUE(advanceUntil([&] { return closed(); }, 3));
}

} // namespace
} // namespace kv::shell::test
