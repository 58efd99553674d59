#include "Classes/shell/FindPwdViewController.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"

namespace kv::shell {

FindPwdViewController::FindPwdViewController() : FindPwdViewController(ScreenServices{}) {}

FindPwdViewController::FindPwdViewController(ScreenServices services) : VerifyCodeFormController(std::move(services)) {}

FindPwdViewController::~FindPwdViewController()
{
    // A code request may still wait for the server: it ends by itself, unwaited for.
    platform::SerialQueue::destroyLater(std::move(m_codeQueue));
}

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
    // One request at a time: the button stays enabled, a tap meanwhile asks nothing more.
    if (m_askingForCode) return;
    if (!takeValidPhoneNumber()) return;
    // The exchange (the redirect lookup, then the request) can take half a minute: it
    // runs off the main thread, so the window keeps drawing and answering, back
    // included. The screen goes on only with the answer, as a blocking request would.
    if (!m_codeQueue) m_codeQueue = std::make_unique<platform::SerialQueue>("codeRequest");
    m_askingForCode = true;
    kv::MyCameraUser* session = &user();
    const std::string phone = phoneNum().toStdString();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_codeQueue->async([session, phone, weak] {
        const int64_t answer = session->getVerifyCode(phone);
        platform::MainQueue::post([weak, answer] {
            auto self = std::static_pointer_cast<FindPwdViewController>(weak.lock());
            if (!self) return;
            self->m_askingForCode = false;
            // Closed meanwhile: nothing to show, and no field check on a closed screen.
            if (answer != 0 || !self->isVisible()) return;
            self->showCodeSent();
            // A second code restarts the check instead of adding a second one.
            self->stopFieldCheck();
            self->startFieldCheck();
        });
    });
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
