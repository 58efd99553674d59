// Registration of a new account, or a new password for an existing one: the number is
// proved by a verification code sent by text message. The sign-in screen presents it
// in a plain navigation container; it closes itself when the submission ends.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Classes/shell/VerifyCodeFormController.h"

namespace kv::shell {

class RegistUserViewController : public VerifyCodeFormController {
public:
    static constexpr int kWaitSeconds = 120;
    static constexpr const char* kModel = "iPhone";

    RegistUserViewController();
    explicit RegistUserViewController(ScreenServices services);
    ~RegistUserViewController() override;

    // YES registration, NO password reset; set by the presenter before the screen loads.
    bool regist() const { return m_regist; }
    void setRegist(bool on) { m_regist = on; }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    void getCheck() override;
    void nextStep() override;
    // One second of the resend countdown.
    void waitForVerifyCode();

    int waitSeconds() const { return m_waitSeconds; }
    bool isCountingDown() const;
    bool registSuccess() const { return m_registSuccess; }

protected:
    QString passwordRowLabel() const override { return QStringLiteral("密码"); }
    QString submitTitle() const override { return QStringLiteral("完成"); }
    void styleHeader(ui::Label& label) const override;
    QString codeRequestTitle() const override { return QStringLiteral("发送验证码"); }

private:
    void codeRequestAnswered(int64_t code);
    void submissionAnswered(int64_t code, bool registration);

    bool m_regist = false;
    bool m_registSuccess = false;
    int m_waitSeconds = 0;
    std::unique_ptr<platform::Timer> m_veryCodeTimer;
};

} // namespace kv::shell
