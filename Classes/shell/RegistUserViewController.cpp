/*
 * Drives both the registration and the password-reset forms on top of VerifyCodeFormController.
 * getCheck requests a code and nextStep submits; each runs its session call behind a progress HUD
 * and hands the result to an answer handler, where zero means success. A sent code disables the
 * right bar button and starts a one-second repeating timer that counts kWaitSeconds down before
 * enabling it again. A successful registration posts the configuration-complete notification at
 * the answer and again when the screen disappears.
 */
#include "Classes/shell/RegistUserViewController.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Device.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Timer.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"

#include <chrono>

namespace kv::shell {

RegistUserViewController::RegistUserViewController() : RegistUserViewController(ScreenServices{}) {}

RegistUserViewController::RegistUserViewController(ScreenServices services)
    : VerifyCodeFormController(std::move(services))
{}

RegistUserViewController::~RegistUserViewController() = default;

void RegistUserViewController::styleHeader(ui::Label& label) const
{
    label.setFont(ui::Label::systemFont(17));
    label.setTextColor(kv::colorFromHex(0x9B9B9B));
}

void RegistUserViewController::viewDidLoad()
{
    VerifyCodeFormController::viewDidLoad();
    setTitle(m_regist ? QStringLiteral("注册") : QStringLiteral("找回密码"));
    m_registSuccess = false;
}

void RegistUserViewController::viewWillDisappear(bool animated)
{
    // Dropping the timer here ends the countdown, so no tick runs on a screen that is going away.
    stopFieldCheck();
    m_veryCodeTimer.reset();
    if (m_registSuccess) platform::NotificationCenter::defaultCenter().post(kNotificationConfigComplete);
    VerifyCodeFormController::viewWillDisappear(animated);
}

void RegistUserViewController::getCheck()
{
    if (!takeValidPhoneNumber()) return;
    auto* hud = new ui::ProgressHUD(view());
    hud->setRemoveFromSuperViewOnHide(true);
    hud->setLabelText(QStringLiteral("正在获取验证码..."));
    hud->raise();
    kv::MyCameraUser* session = &user();
    const std::string phone = phoneNum().toStdString();
    // Shared by both closures; it starts at -1, which is non-zero, so it reads as a failure unless
    // the request stores its code.
    auto answer = std::make_shared<int64_t>(-1);
    hud->showWhileExecuting([session, phone, answer] { *answer = session->getVerifyCode(phone); },
                            [this, answer] { codeRequestAnswered(*answer); }, true);
}

void RegistUserViewController::codeRequestAnswered(int64_t code)
{
    auto& item = navigationItem().rightBarButtonItem;
    // Any non-zero code enables the button again, so another request can be made.
    if (code != 0) {
        if (item) item->setEnabled(true);
        kv::Toast::showText(QStringLiteral("获取验证码失败"));
        return;
    }
    if (item) item->setEnabled(false);
    showCodeSent();
    startFieldCheck();
    // Trace: the count starts at 120. The first tick makes it 119 and shows "重新发送(119)". The tick
    // that reaches 0 shows the plain title, enables the button and invalidates the timer.
    m_waitSeconds = kWaitSeconds;
    m_veryCodeTimer = std::make_unique<platform::Timer>(std::chrono::seconds(1), true, [this] { waitForVerifyCode(); });
}

void RegistUserViewController::waitForVerifyCode()
{
    // A count already at 0 goes straight to the enabled resend button.
    if (m_waitSeconds >= 1) {
        --m_waitSeconds;
        if (m_waitSeconds >= 1) {
            setRightButton(QStringLiteral("重新发送(%1)").arg(m_waitSeconds), false);
            return;
        }
    }
    setRightButton(QStringLiteral("重新发送"), true);
    // The timer may be the caller: it goes once this firing is over.
    if (m_veryCodeTimer) m_veryCodeTimer->invalidate();
}

bool RegistUserViewController::isCountingDown() const
{
    // False before any code is sent, and once the countdown has invalidated the timer.
    return m_veryCodeTimer && m_veryCodeTimer->isValid();
}

void RegistUserViewController::nextStep()
{
    const std::string code = takeSubmission().toStdString();
    takePhoneNumber();
    const std::string phone = phoneNum().toStdString();
    const std::string pwd = password().toStdString();
    const std::string deviceId = platform::deviceIdentifier();
    // Everything the request needs is copied into locals first, so the closure reads no field of
    // the screen.
    const bool registration = m_regist;

    auto* hud = new ui::ProgressHUD(view());
    hud->setRemoveFromSuperViewOnHide(true);
    hud->setMode(ui::ProgressHUD::Mode::Indeterminate);
    hud->setLabelText(QStringLiteral("Loading"));
    hud->raise();
    kv::MyCameraUser* session = &user();
    auto answer = std::make_shared<int64_t>(-1);
    hud->showWhileExecuting(
        [=] {
            *answer = registration ? session->registerPhone(phone, pwd, deviceId, kModel, code)
                                   : session->resetUserPassword(pwd, phone, code);
        },
        [this, answer, registration] { submissionAnswered(*answer, registration); }, true);
}

void RegistUserViewController::submissionAnswered(int64_t code, bool registration)
{
    // Closing may release this screen: keep it until the end of this call.
    auto keep = shared_from_this();
    // The screen closes first, then the toast shows the text WebErrorCodeParser gives for the
    // code.
    if (code != 0) {
        closeScreen();
        kv::Toast::showText(QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(code)));
        return;
    }
    if (registration) {
        // With this set, viewWillDisappear posts kNotificationConfigComplete a second time as the
        // screen goes.
        m_registSuccess = true;
        platform::NotificationCenter::defaultCenter().post(kNotificationConfigComplete);
        closeScreen();
        kv::Toast::showText(QStringLiteral("注册成功"));
        return;
    }
    // A password reset posts no notification.
    closeScreen();
    kv::Toast::showText(QStringLiteral("设置密码成功"));
}

} // namespace kv::shell
