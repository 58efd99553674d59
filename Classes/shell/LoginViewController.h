// The sign-in screen: phone number and password, the network check, the sign-in on its
// own serial queue, the account-change clean-up and the role check.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Classes/views/CustomBKTextField.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/ViewController.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace platform {
class SerialQueue;
class UserDefaults;
} // namespace platform

namespace ui {
class Button;
class ImageView;
class Label;
class ProgressHUD;
class TableView;
class TextField;
class Window;
} // namespace ui

namespace kv {
class MyCameraUser;
}

namespace kv::shell {

inline constexpr const char* kDefaultsLastLoginPhone = "lastLginSuccessPhoneNum";
inline constexpr const char* kDefaultsAutoLogin = "AutoLogin";
inline constexpr int kRoleMismatchAlertTag = 1002;

class LoginViewController : public ui::ViewController, public ui::AlertViewDelegate {
public:
    LoginViewController();
    explicit LoginViewController(ScreenServices services);
    ~LoginViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override;

    // Signs in by itself when the process was launched from a notification.
    void autoLogin();
    void login();
    // Stores AutoLogin "1" and makes the main screen, in a new navigation container,
    // the window's root.
    void enterToMyCamera(ui::Window& window);
    void apnSetting();
    void registUser();
    void forgetPassord();
    void configComplete() {}

    // True from the start of a sign-in until its answer has been applied.
    bool isSigningIn() const { return m_signingIn; }

    ui::Label* appNameLabel() const { return m_appNameLabel; }
    kv::CustomBKTextField* userTextField() const { return m_userTextField; }
    kv::CustomBKTextField* pwdTextField() const { return m_pwdTextField; }
    ui::Button* loginButton() const { return m_loginButton; }
    ui::Button* registButton() const { return m_registButton; }
    ui::ProgressHUD* hud() const { return m_hud; }
    const std::map<std::string, QString>& clientDict() const { return m_clientDict; }

private:
    kv::MyCameraUser& user() const;
    platform::UserDefaults& defaults() const;
    void finishLogin(int64_t code);
    void roleCheck();
    void presentByName(const char* className, std::function<void(ui::ViewController&)> configure);

    ScreenServices m_services;
    ui::ImageView* m_logoImageView = nullptr;
    ui::Label* m_appNameLabel = nullptr;
    ui::TableView* m_tableView = nullptr;
    kv::CustomBKTextField* m_userTextField = nullptr;
    kv::CustomBKTextField* m_pwdTextField = nullptr;
    // What the screen last put in each field from the saved sign-in.
    QString m_filledPhone;
    QString m_filledPwd;
    ui::Button* m_loginButton = nullptr;
    ui::Button* m_registButton = nullptr;
    ui::Button* m_forgetButton = nullptr;
    ui::Button* m_apnButton = nullptr;
    ui::ProgressHUD* m_hud = nullptr;
    std::map<std::string, QString> m_clientDict;
    std::shared_ptr<platform::SerialQueue> m_loginQueue;
    std::atomic<bool> m_signingIn{false};
};

} // namespace kv::shell
