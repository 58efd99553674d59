// Registration and password reset against the stand-in web service, in virtual time:
// the number check, the resend countdown, the submit button, what the request carries,
// the answers, the list moving clear of the keyboard and the screens' pictures.
#include "AccountTestSupport.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/RegistUserViewController.h"
#include "Platform/Core/Device.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/TextField.h"

namespace kv::shell::test {
namespace {

constexpr const char* kNewPhone = "13500000007";

class RegistUserTest : public AccountFixture {
protected:
    // The screen as the sign-in screen presents it.
    std::shared_ptr<RegistUserViewController> open(bool regist)
    {
        // Sets the mode before presenting, so the screen is built as either registration or reset;
        // nav is kept for bar checks.
        EXPECT_TRUE(ui::ViewControllerRegistry::has("RegistUserViewController"));
        kv::ScreenServices env;
        env.user = session.get();
        auto screen = std::make_shared<RegistUserViewController>(env);
        screen->setRegist(regist);
        nav = present(screen);
        return screen;
    }

    // The "send code" item; the navigation bar draws it as a button in its right view.
    ui::BarButtonItem* rightItem(RegistUserViewController& s) { return s.navigationItem().rightBarButtonItem.get(); }

    // Types a number and asks for a code; waits until the answer is applied.
    void requestCode(RegistUserViewController& s, const QString& phone)
    {
        askForCode(s, *s.field(RegistUserViewController::kPhoneRow), phone, CodeAnswer::UnderOverlay);
    }

    // True once the base presents nothing, that is, once this screen has been dismissed.
    bool closed() const { return base->presentedViewController() == nullptr; }

    std::shared_ptr<ui::NavigationController> nav;
};

// Numbers of every length are checked only by their count of characters.
TEST_F(RegistUserTest, OnlyANumberOfElevenCharactersAsksForACode)
{
    // Ten and twelve characters are refused; eleven asks even with a letter in it, so only the
    // length is checked.
    const struct {
        const char* number;
        bool asks;
    } cases[] = {{"1380000000", false}, {"13800000001", true}, {"138000000012", false}, {"1380000000x", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        auto screen = open(true);
        web.clearRequests();
        requestCode(*screen, QString::fromUtf8(c.number));
        EXPECT_EQ(web.requestsFor("get_verifycode").size(), c.asks ? 1u : 0u);
        if (!c.asks) {
            EXPECT_EQ(toastText(), QStringLiteral("输入的手机号不合法。"));
        }
        // Each case dismisses and waits three seconds of virtual time before the next one opens a
        // screen.
        base->dismissViewController(false);
        advance(3);
    }
}

TEST_F(RegistUserTest, TheCodeRequestNamesTheSequenceNumberAndCountsDown)
{
    auto screen = open(true);
    requestCode(*screen, kTeacherPhone);
    const auto sent = web.lastVerifyCode(kTeacherPhone);
    ASSERT_TRUE(sent);
    EXPECT_EQ(screen->vCodeLabel()->text(),
              QStringLiteral("请输入序号为%1的验证码。").arg(QString::fromStdString(sent->seqNo)));
    // Once the code is sent, the code field has the focus and the send item stays off while
    // counting down.
    EXPECT_TRUE(screen->field(RegistUserViewController::kCodeRow)->isFirstResponder());
    EXPECT_FALSE(rightItem(*screen)->isEnabled());
    EXPECT_TRUE(screen->isCountingDown());

    // The button counts from 119 down to 1, then asks again.
    const struct {
        double after; // seconds since the code was sent
        const char* title;
        bool enabled;
    } steps[] = {{1, "重新发送(119)", false}, {119, "重新发送(1)", false}, {120, "重新发送", true}};
    // Each step lands 0.01 s past its mark and now tracks that: advances of 1.01, 118 and 1 reach
    // 1.01, 119.01 and 120.01, so no check falls on a tick.
    double now = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.after);
        advance(s.after - now + 0.01);
        now = s.after + 0.01;
        EXPECT_EQ(rightItem(*screen)->title(), QString::fromUtf8(s.title));
        EXPECT_EQ(rightItem(*screen)->isEnabled(), s.enabled);
    }
    EXPECT_FALSE(screen->isCountingDown());
    // The bar shows the item as it is.
    auto* button = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->titleForState(ui::StateNormal), QStringLiteral("重新发送"));
    EXPECT_TRUE(button->isEnabled());

    // A refused request enables the button again and counts nothing down.
    web.setActionReply("get_verifycode", standin::Reply::code(3));
    requestCode(*screen, kTeacherPhone);
    EXPECT_EQ(toastText(), QStringLiteral("获取验证码失败"));
    EXPECT_TRUE(rightItem(*screen)->isEnabled());
    EXPECT_FALSE(screen->isCountingDown());
}

TEST_F(RegistUserTest, CancellingWhileTheServerHoldsTheCodeLeavesAtOnce)
{
    standin::Reply held = standin::Reply::code(0);
    held.delay = std::chrono::seconds(30);
    web.setActionReply("get_verifycode", held);
    auto screen = open(true);
    screen->field(RegistUserViewController::kPhoneRow)->setText(kNewPhone);
    rightItem(*screen)->trigger();
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; }));
    ASSERT_TRUE(overlayShowing(*screen));
    // The test drops its own strong references; the weak pointer then shows whether anything else
    // keeps the screen alive.
    std::weak_ptr<RegistUserViewController> weak = screen;
    screen->navigationItem().leftBarButtonItem->trigger(); // "取消"
    screen.reset();
    nav.reset();
    advance(1); // the dismissal's animation
    EXPECT_TRUE(closed());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(web.heldCount(), 1u) << "gone while the answer is still held";
    // The late answer changes nothing.
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(1);
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_TRUE(closed());
}

TEST_F(RegistUserTest, TheSubmitButtonFollowsTheCodeFieldOnly)
{
    auto screen = open(true);
    ui::Button* submit = screen->nextStepButton();
    EXPECT_EQ(submit->titleForState(ui::StateNormal), QStringLiteral("完成"));
    EXPECT_FALSE(submit->isEnabled());
    screen->field(RegistUserViewController::kPasswordRow)->setText("pw");
    requestCode(*screen, kTeacherPhone);
    // A password and a sent code are not enough; the button waits for text in the code field.
    advance(0.6);
    EXPECT_FALSE(submit->isEnabled()) << "no code typed yet";

    const struct {
        const char* code;
        bool enabled;
    } steps[] = {{"1", true}, {"", false}, {"123456", true}};
    for (const auto& s : steps) {
        screen->field(RegistUserViewController::kCodeRow)->setText(s.code);
        advance(0.5);
        EXPECT_EQ(submit->isEnabled(), s.enabled) << s.code;
    }
}

// What a submission sends in each mode; an empty password goes as the empty text.
TEST_F(RegistUserTest, TheRequestCarriesTheTypedFieldsTheDeviceAndTheModel)
{
    // The reset case leaves the number as it was; the passwordless registration must still send
    // md5Encrypt of the empty text.
    const struct {
        const char* name;
        bool regist;
        const char* phone;
        const char* password;
        const char* action;
    } cases[] = {{"registration", true, kNewPhone, "new-pw", "register"},
                 {"registration without password", true, "13500000008", "", "register"},
                 {"reset", false, kTeacherPhone, "reset-pw", "reset_user_pwd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = open(c.regist);
        requestCode(*screen, QString::fromUtf8(c.phone));
        const auto code = web.lastVerifyCode(c.phone);
        ASSERT_TRUE(code);
        screen->field(RegistUserViewController::kCodeRow)->setText(QString::fromStdString(code->code));
        screen->field(RegistUserViewController::kPasswordRow)->setText(QString::fromUtf8(c.password));
        advance(0.5);
        web.clearRequests();
        screen->nextStepButton()->tap();
        // Waits until success has dismissed the screen before checking what was sent.
        ASSERT_TRUE(runUntil([&] { return closed(); }));

        const auto sent = web.requestsFor(c.action);
        ASSERT_EQ(sent.size(), 1u);
        const nlohmann::json& content = sent[0].content;
        EXPECT_EQ(content.value("mobilephone", ""), c.phone);
        EXPECT_EQ(content.value("password", ""), kv::MyCameraUser::md5Encrypt(c.password));
        EXPECT_EQ(content.value("vCode", ""), code->code);
        EXPECT_EQ(content.value("vCodeSeqNo", ""), code->seqNo);
        if (c.regist) {
            EXPECT_EQ(content.value("deviceId", ""), platform::deviceIdentifier());
            EXPECT_EQ(content.value("model", ""), "iPhone");
        }
        EXPECT_EQ(toastText(), c.regist ? QStringLiteral("注册成功") : QStringLiteral("设置密码成功"));
        // The next sign-in uses the new values.
        if (c.regist) {
            EXPECT_EQ(session->phoneNum(), c.phone);
        }
        // The stored password is the typed text, not its digest.
        EXPECT_EQ(session->localPwd(), c.password);
        advance(3);
    }
}

TEST_F(RegistUserTest, ASuccessfulRegistrationReportsTheEndTwice)
{
    int reports = 0;
    platform::NotificationCenter::defaultCenter().addObserver(kNotificationConfigComplete, this,
                                                              [&](const platform::Notification&) { ++reports; });
    auto screen = open(true);
    requestCode(*screen, kNewPhone);
    // No password is typed here, and the button is switched on directly so the tap does not wait
    // on the code field.
    screen->field(RegistUserViewController::kCodeRow)
        ->setText(QString::fromStdString(web.lastVerifyCode(kNewPhone)->code));
    screen->nextStepButton()->setEnabled(true);
    screen->nextStepButton()->tap();
    ASSERT_TRUE(runUntil([&] { return closed(); }));
    EXPECT_TRUE(screen->registSuccess());
    // The two notifications come from completion and from the screen going away.
    EXPECT_EQ(reports, 2) << "once on completion, once when the screen went";
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(RegistUserTest, ARefusalClosesTheScreenWithTheErrorTablesText)
{
    const struct {
        const char* name;
        bool regist;
        const char* phone;
        int64_t code;
    } cases[] = {{"wrong code", true, kNewPhone, standin::WebService::kWrongVerifyCode},
                 {"known number", true, kTeacherPhone, standin::WebService::kAlreadyRegistered},
                 {"wrong code on reset", false, kTeacherPhone, standin::WebService::kWrongVerifyCode}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int reports = 0;
        platform::NotificationCenter::defaultCenter().addObserver(kNotificationConfigComplete, this,
                                                                  [&](const platform::Notification&) { ++reports; });
        auto screen = open(c.regist);
        requestCode(*screen, QString::fromUtf8(c.phone));
        const std::string right = web.lastVerifyCode(c.phone)->code;
        const bool wrongCode = c.code == standin::WebService::kWrongVerifyCode;
        screen->field(RegistUserViewController::kCodeRow)
            ->setText(wrongCode ? QStringLiteral("000000") : QString::fromStdString(right));
        advance(0.5);
        screen->nextStepButton()->tap();
        ASSERT_TRUE(runUntil([&] { return closed(); }));
        // The toast is the error table's text for the refusal code, and no completion is reported.
        EXPECT_EQ(toastText(), QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(c.code)));
        EXPECT_EQ(reports, 0);
        EXPECT_FALSE(screen->registSuccess());
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        advance(3);
    }
}

// What is typed stays while the code request's overlay comes and goes and the resend
// button counts down, the keyboard up; the registration carries it.
class TypedTextRegistration : public RegistUserTest {};

// Focus and text go through simulated taps and typing, so the focus moves the real screen makes
// are exercised too.
TEST_F(TypedTextRegistration, TheTypedFieldsOutliveTheCountdownAndAreSent)
{
    auto screen = open(true);
    ui::TextField* phone = screen->field(RegistUserViewController::kPhoneRow);
    uitest::tapOn(phone);
    ASSERT_TRUE(phone->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(QString::fromUtf8(kNewPhone)));
    auto* ask = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(ask, nullptr);
    uitest::tapOn(ask);
    ASSERT_TRUE(runUntil([&] { return screen->isCountingDown(); }));
    const auto code = web.lastVerifyCode(kNewPhone);
    ASSERT_TRUE(code);
    ui::TextField* codeField = screen->field(RegistUserViewController::kCodeRow);
    ASSERT_TRUE(codeField->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(QString::fromStdString(code->code)));
    advance(5); // five turns of the countdown
    EXPECT_EQ(phone->text(), QString::fromUtf8(kNewPhone));
    EXPECT_EQ(codeField->text(), QString::fromStdString(code->code));
    // The row's label lies over its field; the tap goes through it to the field.
    ui::TextField* passwordField = screen->field(RegistUserViewController::kPasswordRow);
    uitest::tapOn(passwordField);
    ASSERT_TRUE(passwordField->isFirstResponder()) << "a tap on the password's field gives it the keyboard";
    ASSERT_TRUE(uitest::typeText(QStringLiteral("pw123")));
    // Typing into the password field left the code field's text as it was.
    EXPECT_EQ(codeField->text(), QString::fromStdString(code->code));

    web.clearRequests();
    uitest::tapOn(screen->nextStepButton());
    ASSERT_TRUE(runUntil([&] { return closed(); }));
    const auto sent = web.requestsFor("register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content.value("mobilephone", ""), kNewPhone);
    EXPECT_EQ(sent[0].content.value("vCode", ""), code->code);
    EXPECT_EQ(sent[0].content.value("password", ""), kv::MyCameraUser::md5Encrypt("pw123"));
}

TEST_F(RegistUserTest, TheSignInScreensButtonsOpenTheTwoModes)
{
    // The parent client kind is set before the sign-in screen is built.
    kv::Clientkind::setKind(kv::kClientKindParent);
    kv::ScreenServices env;
    env.user = session.get();
    env.userDefaults = defaults.get();
    auto login = std::make_shared<LoginViewController>(env);
    app().window().setRootViewController(login);
    pump();
    const struct {
        ui::Button* button;
        const char* title;
        bool regist;
    } cases[] = {{login->registButton(), "注册", true},
                 {uitest::findView<ui::Button>(*login, "forgetButton"), "找回密码", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        c.button->tap();
        pump();
        auto* presented = dynamic_cast<ui::NavigationController*>(login->presentedViewController());
        ASSERT_NE(presented, nullptr);
        auto* screen = dynamic_cast<RegistUserViewController*>(presented->topViewController());
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->className(), "RegistUserViewController");
        EXPECT_EQ(screen->regist(), c.regist);
        EXPECT_EQ(screen->title(), QString::fromUtf8(c.title));
        EXPECT_EQ(screen->navigationItem().rightBarButtonItem->title(), QStringLiteral("发送验证码"));
        EXPECT_EQ(screen->navigationItem().leftBarButtonItem->title(), QStringLiteral("取消"));
        // "取消" closes it.
        screen->navigationItem().leftBarButtonItem->trigger();
        pump();
        EXPECT_EQ(login->presentedViewController(), nullptr);
    }
}

TEST_F(RegistUserTest, ThePasswordIsTypedUnseenAndTheFieldsOutliveTheirCells)
{
    auto screen = open(true);
    EXPECT_TRUE(screen->field(RegistUserViewController::kPasswordRow)->isSecureTextEntry());
    EXPECT_FALSE(screen->field(RegistUserViewController::kPhoneRow)->isSecureTextEntry());
    EXPECT_EQ(screen->field(RegistUserViewController::kPhoneRow)->keyboardType(), 4);
    const QString labels[] = {QStringLiteral("本机号码"), QStringLiteral("验证码"), QStringLiteral("密码")};
    for (int row = 0; row < 3; ++row) {
        ui::TableViewCell* cell = screen->aTableView()->cellForRow({0, row});
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->textLabel()->text(), labels[row]);
        // Each row's cell holds the screen's own field under kFieldTag, so the screen reads fields
        // through field() rather than through cells.
        EXPECT_EQ(cell->contentView()->viewWithTag(RegistUserViewController::kFieldTag),
                  screen->field(static_cast<RegistUserViewController::Row>(row)));
    }
    // The rows' cells go and come back: each row keeps its own field and its text.
    screen->field(RegistUserViewController::kPhoneRow)->setText(kTeacherPhone);
    screen->field(RegistUserViewController::kPasswordRow)->setText("pw");
    // Reloading remakes the cells; the fields and their text survive and go back into the new
    // cells.
    screen->aTableView()->reloadData();
    EXPECT_EQ(screen->field(RegistUserViewController::kPhoneRow)->text(), QString::fromUtf8(kTeacherPhone));
    EXPECT_EQ(screen->aTableView()->cellForRow({0, 2})->contentView()->viewWithTag(RegistUserViewController::kFieldTag),
              screen->field(RegistUserViewController::kPasswordRow));
}

TEST_F(RegistUserTest, TheListMovesClearOfTheKeyboard)
{
    auto screen = open(true);
    // The number's field took the focus as the screen appeared.
    ASSERT_TRUE(screen->field(RegistUserViewController::kPhoneRow)->isFirstResponder());
    advance(ui::Keyboard::kAnimationDuration + 0.05);
    const QPointF top = app().window().convertPointTo(
        ui::Keyboard::shownFrame(app().window().bounds().size(), ui::Keyboard::kHeight).topLeft(), screen->view());
    // The bottom inset must equal the part of the view the keyboard covers: the view's height less
    // the keyboard's top in view coordinates.
    const double expected = screen->view()->bounds().height() - top.y();
    EXPECT_GT(expected, 0);
    EXPECT_DOUBLE_EQ(screen->aTableView()->contentInset().bottom, expected);
    EXPECT_DOUBLE_EQ(screen->aTableView()->scrollIndicatorInsets().bottom, expected);
    // The top inset stays as it was before the keyboard came up.
    EXPECT_DOUBLE_EQ(screen->aTableView()->contentInset().top, screen->originalTableViewContentInset().top);

    screen->field(RegistUserViewController::kPhoneRow)->resignFirstResponder();
    advance(ui::Keyboard::kAnimationDuration + 0.05);
    // With the keyboard gone the bottom inset returns to 0.
    EXPECT_DOUBLE_EQ(screen->aTableView()->contentInset().bottom, 0);
}

TEST_F(RegistUserTest, ScreenshotsOfBothModesWithTheCountdownRunning)
{
    const struct {
        bool regist;
        const char* picture;
    } cases[] = {{true, "regist_user"}, {false, "regist_user_reset"}};
    for (const auto& c : cases) {
        auto screen = open(c.regist);
        screen->field(RegistUserViewController::kPasswordRow)->setText("secret");
        requestCode(*screen, kTeacherPhone);
        screen->field(RegistUserViewController::kCodeRow)->setText("123456");
        // 5.01 seconds into a 120-second countdown the title reads 115.
        advance(5.01);
        ASSERT_EQ(rightItem(*screen)->title(), QStringLiteral("重新发送(115)"));
        screenshot(QString::fromUtf8(c.picture),
                   {screen->title(), screen->vCodeLabel()->text(), QStringLiteral("本机号码验证码密码完成重新发送")},
                   ui::Label::systemFont(17));
        base->dismissViewController(false);
        advance(3);
    }
}

class FirstGlanceRegistration : public RegistUserTest {};

// While the resend countdown runs, its item on the blue bar is drawn at a contrast of
// 2:1 at least, so a teacher reads how long to wait; a tap on it asks for nothing.
TEST_F(FirstGlanceRegistration, TheCountdownReadsOnTheBarWhileItCannotBeTapped)
{
    auto screen = open(true);
    requestCode(*screen, kTeacherPhone);
    advance(5.01);
    ASSERT_EQ(rightItem(*screen)->title(), QStringLiteral("重新发送(115)"));
    EXPECT_FALSE(rightItem(*screen)->isEnabled());
    auto* button = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(button, nullptr);
    const QImage bar = ui::renderView(nav->navigationBar(), 2);
    const double contrast =
        uitest::strongestContrast(bar, button->frame(), ui::NavigationBar::appearance().barTintColor);
    EXPECT_GE(contrast, 2.0) << "the countdown is drawn at a contrast of " << contrast;
    web.clearRequests();
    // Taps the button's centre in window coordinates, as a finger would.
    uitest::tapAt(&app().window(), button->convertPointTo(button->bounds().center(), &app().window()));
    advance(1.01);
    EXPECT_TRUE(web.requestsFor("get_verifycode").empty()) << "still disabled";
    // The countdown went on to 114 after the tap, which sent no request.
    EXPECT_EQ(rightItem(*screen)->title(), QStringLiteral("重新发送(114)"));
}

} // namespace
} // namespace kv::shell::test
