// Password recovery: the number is proved by a verification code and a new password set.
// A simpler sibling of the registration screen's reset mode: the code request runs off
// the main thread while the screen keeps answering (back included; a tap meanwhile asks
// nothing more), nothing counts down, and failures pass without a message. No screen
// opens it.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Classes/shell/VerifyCodeFormController.h"

#include "Platform/UI/ProgressHUD.h"

#include <memory>

namespace platform {
class SerialQueue;
}

namespace kv::shell {

class FindPwdViewController : public VerifyCodeFormController {
public:
    FindPwdViewController();
    explicit FindPwdViewController(ScreenServices services);
    ~FindPwdViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void getCheck() override;
    void nextStep() override;

    ui::ProgressHUD* hud() const { return m_hud; }
    // A code request is waiting for its answer.
    bool isAskingForCode() const { return m_askingForCode; }

protected:
    QString passwordRowLabel() const override { return QStringLiteral("新密码"); }
    QString submitTitle() const override { return QStringLiteral("下一步"); }
    void styleHeader(ui::Label& label) const override;
    QString codeRequestTitle() const override { return QStringLiteral("获取验证码"); }

private:
    QPointer<ui::ProgressHUD> m_hud;
    // The code request's exchange (the redirect lookup, then the request) runs here, off
    // the main thread; handed off when the screen goes.
    std::unique_ptr<platform::SerialQueue> m_codeQueue;
    bool m_askingForCode = false;
};

} // namespace kv::shell
