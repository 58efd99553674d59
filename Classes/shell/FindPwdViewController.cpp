#include "Classes/shell/FindPwdViewController.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/views/Toast.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"

namespace kv::shell {

FindPwdViewController::FindPwdViewController() : FindPwdViewController(ScreenServices{}) {}

FindPwdViewController::FindPwdViewController(ScreenServices services) : VerifyCodeFormController(std::move(services)) {}

FindPwdViewController::~FindPwdViewController() = default;

void FindPwdViewController::styleHeader(ui::Label& label) const
{
    label.setFont(ui::Label::systemFont(18, true));
    label.setTextColor(Qt::red);
}

void FindPwdViewController::viewDidLoad()
{
    VerifyCodeFormController::viewDidLoad();
    setTitle(QStringLiteral("找回密码"));
    m_hud = new ui::ProgressHUD(view());
    m_hud->setMode(ui::ProgressHUD::Mode::Indeterminate);
    m_hud->setLabelText(QStringLiteral("Loading"));
}

void FindPwdViewController::viewWillAppear(bool animated)
{
    stopFieldCheck();
    VerifyCodeFormController::viewWillAppear(animated);
}

void FindPwdViewController::viewWillDisappear(bool animated)
{
    // The field check ends with the screen, so it never fires into a closed screen.
    stopFieldCheck();
    VerifyCodeFormController::viewWillDisappear(animated);
}

void FindPwdViewController::getCheck()
{
    if (!takeValidPhoneNumber()) return;
    // On this thread, as the screen has no overlay for it: the screen waits for the answer.
    if (user().getVerifyCode(phoneNum().toStdString()) != 0) return;
    showCodeSent();
    // A second code restarts the check instead of adding a second one.
    stopFieldCheck();
    startFieldCheck();
}

void FindPwdViewController::nextStep()
{
    const std::string code = takeSubmission().toStdString();
    const std::string phone = phoneNum().toStdString();
    const std::string pwd = password().toStdString();
    kv::MyCameraUser* session = &user();
    auto answer = std::make_shared<int64_t>(-1);
    m_hud->raise();
    m_hud->showWhileExecuting([=] { *answer = session->resetUserPassword(pwd, phone, code); },
                              [this, answer] {
                                  if (*answer != 0) return;
                                  auto keep = shared_from_this();
                                  closeScreen();
                                  kv::Toast::showText(QStringLiteral("设置密码成功"));
                              },
                              true);
}

} // namespace kv::shell
