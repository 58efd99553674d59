// Password recovery against the stand-in web service, in virtual time: the screen made
// by name, its differences from the registration screen's reset mode, its silent
// failures, and one field check that ends with the screen.
#include "AccountTestSupport.h"

#include "Classes/shell/FindPwdViewController.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/TextField.h"

namespace kv::shell::test {
namespace {

// Each test gets a FindPwdViewController presented over the account fixture, with the session as
// its user.
class FindPwdTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // By name, as an interface file or a later entry would open it.
        auto made = ui::ViewControllerRegistry::make("FindPwdViewController");
        // The registry must hand back this class by name; the screen the tests drive is built
        // directly with ScreenServices.
        ASSERT_NE(dynamic_cast<FindPwdViewController*>(made.get()), nullptr);
        kv::ScreenServices env;
        env.user = session.get();
        screen = std::make_shared<FindPwdViewController>(env);
        present(screen);
    }

    void requestCode(const QString& phone)
    {
        // Enters the phone, asks for a code whose answer arrives in the background, and waits
        // until the screen has stopped asking.
        askForCode(*screen, *screen->field(FindPwdViewController::kPhoneRow), phone, CodeAnswer::InTheBackground,
                   [this] { return !screen->isAskingForCode(); });
    }

    // The screen counts as closed once the base presents nothing.
    bool closed() const { return base->presentedViewController() == nullptr; }

    std::shared_ptr<FindPwdViewController> screen;
};

TEST_F(FindPwdTest, ItsOwnTitlesAndARedHeader)
{
    EXPECT_EQ(screen->title(), QStringLiteral("找回密码"));
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem->title(), QStringLiteral("获取验证码"));
    EXPECT_EQ(screen->navigationItem().leftBarButtonItem->title(), QStringLiteral("取消"));
    EXPECT_EQ(screen->nextStepButton()->titleForState(ui::StateNormal), QStringLiteral("下一步"));
    // Next stays disabled until the fields have been filled and checked.
    EXPECT_FALSE(screen->nextStepButton()->isEnabled());
    // Row 2 of section 0 is the new-password row, and its field hides its text.
    EXPECT_EQ(screen->aTableView()->cellForRow({0, 2})->textLabel()->text(), QStringLiteral("新密码"));
    EXPECT_TRUE(screen->field(FindPwdViewController::kPasswordRow)->isSecureTextEntry());
    EXPECT_EQ(screen->vCodeLabel()->textColor(), QColor(Qt::red));
    EXPECT_TRUE(screen->vCodeLabel()->font().bold());
    EXPECT_EQ(screen->hud()->labelText(), QStringLiteral("Loading"));
}

TEST_F(FindPwdTest, AnInvalidNumberIsRefusedWithAToast)
{
    // A ten-digit number is turned down with a toast before any request is sent, and no field
    // check starts.
    requestCode(QStringLiteral("1380000000"));
    EXPECT_EQ(toastText(), QStringLiteral("输入的手机号不合法。"));
    EXPECT_TRUE(web.requestsFor("get_verifycode").empty());
    EXPECT_FALSE(screen->isCheckingFields());
}

TEST_F(FindPwdTest, AFailedCodeRequestPassesWithoutAMessage)
{
    // The web answers with code 3. One request goes out, but no toast appears, the code label
    // stays empty and no checking starts.
    web.setActionReply("get_verifycode", standin::Reply::code(3));
    requestCode(kTeacherPhone);
    EXPECT_EQ(web.requestsFor("get_verifycode").size(), 1u);
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_TRUE(screen->vCodeLabel()->text().isEmpty());
    EXPECT_FALSE(screen->isCheckingFields());
}

TEST_F(FindPwdTest, TwoCodeRequestsLeaveTheButtonEnabledAndOneFieldCheck)
{
    requestCode(kTeacherPhone);
    requestCode(kTeacherPhone);
    // Both requests reach the web; afterwards the code button is still enabled and keeps its
    // title.
    EXPECT_EQ(web.requestsFor("get_verifycode").size(), 2u);
    EXPECT_TRUE(screen->navigationItem().rightBarButtonItem->isEnabled());
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem->title(), QStringLiteral("获取验证码"));
    // The label names the sequence number of the latest code the web issued for this phone.
    EXPECT_EQ(screen->vCodeLabel()->text(), QStringLiteral("请输入序号为%1的验证码。")
                                                .arg(QString::fromStdString(web.lastVerifyCode(kTeacherPhone)->seqNo)));
    EXPECT_TRUE(screen->field(FindPwdViewController::kCodeRow)->isFirstResponder());
    EXPECT_TRUE(screen->isCheckingFields());
    // One check every half second, not one per request.
    const int before = screen->fieldChecks();
    // After 1.01 s exactly two checks have run, one per half second, so the second request did not
    // start a second timer.
    screen->field(FindPwdViewController::kCodeRow)->setText("1");
    advance(1.01);
    EXPECT_EQ(screen->fieldChecks() - before, 2);
    EXPECT_TRUE(screen->nextStepButton()->isEnabled());
}

TEST_F(FindPwdTest, NoFieldCheckFiresAfterTheScreenClosed)
{
    requestCode(kTeacherPhone);
    ASSERT_TRUE(screen->isCheckingFields());
    // Cancelling closes the screen and stops its field checks.
    screen->cancelAction();
    pump();
    ASSERT_TRUE(closed());
    EXPECT_FALSE(screen->isCheckingFields());
    // The screen object is still held here; nothing checks its fields any more.
    const int before = screen->fieldChecks();
    advance(2);
    EXPECT_EQ(screen->fieldChecks(), before);
}

TEST_F(FindPwdTest, AHeldCodeRequestKeepsTheWindowTurningAndBackLeavesAtOnce)
{
    standin::Reply held = standin::Reply::code(0);
    // The web holds this answer for 30 seconds, which is long enough to act while the request is
    // still open.
    held.delay = std::chrono::seconds(30);
    web.setActionReply("get_verifycode", held);
    screen->field(FindPwdViewController::kPhoneRow)->setText(QString::fromUtf8(kTeacherPhone));
    // The redirect lookup and the code request go out while the main thread turns (the
    // fixture's watchdog watches every turn).
    screen->navigationItem().rightBarButtonItem->trigger();
    // Runs until the web holds the code request, showing the lookup and the request went out
    // without blocking the main thread.
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; }));
    EXPECT_TRUE(screen->isAskingForCode());
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_FALSE(overlayShowing(*screen)) << "the code request shows no overlay";
    // The window answers meanwhile: a second tap asks nothing more, the fields take text.
    screen->navigationItem().rightBarButtonItem->trigger();
    screen->field(FindPwdViewController::kCodeRow)->setText("12");
    advance(0.5);
    EXPECT_EQ(web.requestsFor("get_verifycode").size(), 1u);
    // The weak pointer shows the screen is freed once it is dismissed and the test drops its own
    // reference, even with the answer still pending.
    std::weak_ptr<FindPwdViewController> weak = screen;
    screen->navigationItem().leftBarButtonItem->trigger(); // "取消"
    screen.reset();
    advance(1);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(web.heldCount(), 1u) << "gone while the answer is still held";
    // Releasing the held answer after the screen is gone must finish the handed-off work without
    // showing any toast.
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(1);
    EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(FindPwdTest, AWrongCodeLeavesTheScreenOpenWithoutAMessage)
{
    requestCode(kTeacherPhone);
    // A code the web did not issue: the HUD shows and then hides again, one reset request goes
    // out, and the screen stays open with no message.
    screen->field(FindPwdViewController::kCodeRow)->setText("000000");
    screen->field(FindPwdViewController::kPasswordRow)->setText("new-pw");
    advance(0.5);
    screen->nextStepButton()->tap();
    EXPECT_TRUE(screen->hud()->isShowing());
    ASSERT_TRUE(runUntil([&] { return !screen->hud()->isExecuting(); }));
    advance(0.5);
    EXPECT_FALSE(screen->hud()->isShowing());
    EXPECT_FALSE(closed());
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_EQ(web.requestsFor("reset_user_pwd").size(), 1u);
}

TEST_F(FindPwdTest, CancellingWhileTheServerHoldsTheResetLeavesAtOnce)
{
    requestCode(kTeacherPhone);
    standin::Reply held = standin::Reply::code(0);
    held.delay = std::chrono::seconds(30);
    web.setActionReply("reset_user_pwd", held);
    screen->field(FindPwdViewController::kCodeRow)->setText("123456");
    screen->field(FindPwdViewController::kPasswordRow)->setText("new-pw");
    advance(0.5);
    screen->nextStepButton()->tap();
    // The reset request is held by the web before cancelling, so the cancel happens mid-request.
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; }));
    std::weak_ptr<FindPwdViewController> weak = screen;
    screen->navigationItem().leftBarButtonItem->trigger(); // "取消"
    screen.reset();
    advance(1);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(web.heldCount(), 1u) << "gone while the answer is still held";
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(1);
    EXPECT_TRUE(toastText().isEmpty()) << "no success text from a screen that went";
}

TEST_F(FindPwdTest, TheRightCodeSetsTheNewPasswordAndCloses)
{
    requestCode(kTeacherPhone);
    // Edited after the request: the code's number is the one that goes.
    const std::string code = web.lastVerifyCode(kTeacherPhone)->code;
    // The phone is changed after the code was requested, yet the reset carries kTeacherPhone, the
    // number the code was issued for.
    screen->field(FindPwdViewController::kPhoneRow)->setText("13800000009");
    screen->field(FindPwdViewController::kCodeRow)->setText(QString::fromStdString(code));
    screen->field(FindPwdViewController::kPasswordRow)->setText("found-pw");
    advance(0.5);
    screen->nextStepButton()->tap();
    ASSERT_TRUE(runUntil([&] { return closed(); }));
    EXPECT_EQ(toastText(), QStringLiteral("设置密码成功"));
    const auto sent = web.requestsFor("reset_user_pwd");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content.value("mobilephone", ""), kTeacherPhone);
    // The web stores the md5Encrypt hash of the new password, while the session keeps the plain
    // text locally.
    EXPECT_EQ(web.storedPasswordHash(kTeacherPhone).value_or(""), kv::MyCameraUser::md5Encrypt("found-pw"));
    EXPECT_EQ(session->localPwd(), "found-pw");
}

TEST_F(FindPwdTest, Screenshot)
{
    // The shot is taken with the code label filled from a real request and both fields typed in.
    requestCode(kTeacherPhone);
    screen->field(FindPwdViewController::kCodeRow)->setText("123456");
    screen->field(FindPwdViewController::kPasswordRow)->setText("secret");
    advance(0.6);
    screenshot(QStringLiteral("find_pwd"),
               {screen->vCodeLabel()->text(), QStringLiteral("找回密码获取验证码新密码下一步")},
               ui::Label::systemFont(18, true));
}

} // namespace
} // namespace kv::shell::test
