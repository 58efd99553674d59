#include "Classes/shell/LoginViewController.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainThread.h"
#include "Classes/shell/NetworkReachability.h"
#include "Classes/shell/RegistUserViewController.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/shell/ShellViews.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/CustomBKTextField.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/Strings.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextField.h"

#include <chrono>

namespace kv::shell {
namespace {

constexpr const char* kLoginTag = "LoginViewController";
constexpr const char* kMainScreenClass = "MainRootViewController";

// The previous account's babies, moments and conversations: the conversation index
// is not kept per user, so another account would otherwise see them. From now on it is
// `phone`'s: a poll of the previous account still under way files nothing into it.
void clearPreviousAccount(const std::string& phone)
{
    kv::model::BabyInfoManager::sharedManager().removeCache();
    if (!kv::model::TopicInfoManager::sharedManager().reserveCount(0)) {
        platform::logWarning(kLoginTag, "the moments cache could not be emptied");
    }
    kv::model::HistoryContacts::removeHistoryFiles(phone);
}

} // namespace

LoginViewController::LoginViewController() : LoginViewController(ScreenServices{}) {}

LoginViewController::LoginViewController(ScreenServices services) : m_services(std::move(services))
{
    m_clientDict = {{"6", QStringLiteral("家长")}, {"4", QStringLiteral("老师")}, {"2", QStringLiteral("园长")}};
}

LoginViewController::~LoginViewController()
{
    // Observers first: a notification from another thread can then queue nothing more.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::MainQueue::cancel(this);
}

kv::MyCameraUser& LoginViewController::user() const
{
    return m_services.session();
}

platform::UserDefaults& LoginViewController::defaults() const
{
    return m_services.defaults();
}

unsigned LoginViewController::supportedInterfaceOrientations()
{
    const bool tablet = ui::Application::exists() && ui::Application::shared().device().idiom == 1;
    return tablet ? ui::kOrientationMaskLandscape : ui::kOrientationMaskPortrait;
}

void LoginViewController::viewDidLoad()
{
    ui::View* root = view();
    QSizeF size = root->bounds().size();
    if (size.isEmpty() && ui::Application::exists()) size = ui::Application::shared().window().bounds().size();
    if (size.isEmpty()) size = QSizeF(375, 667);
    root->setFrame(QRectF(QPointF(0, 0), size));
    const double w = size.width();
    const unsigned centred = ui::FlexibleLeftMargin | ui::FlexibleRightMargin;

    // The bar across the top carries the navigation item's right button: this screen is
    // the window's root without a navigation container.
    auto* bar = new ui::View(QRectF(0, 0, w, 64));
    bar->setAutoresizingMask(ui::FlexibleWidth);
    bar->setBackgroundColor(kv::colorFromHex(0x1B90E9));
    root->addSubview(bar);

    m_logoImageView = new ui::ImageView(QRectF(w / 2 - 40, 90, 80, 80));
    m_logoImageView->setImage(logoImage());
    m_logoImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    m_logoImageView->setAutoresizingMask(centred);
    root->addSubview(m_logoImageView);

    m_appNameLabel = new ui::Label(QRectF(20, 180, w - 40, 36));
    m_appNameLabel->setFont(ui::Label::systemFont(24, true));
    m_appNameLabel->setTextColor(Qt::white);
    m_appNameLabel->setTextAlignment(Qt::AlignCenter);
    m_appNameLabel->setAutoresizingMask(ui::FlexibleWidth);
    root->addSubview(m_appNameLabel);

    m_tableView = new ui::TableView(QRectF(20, 236, w - 40, 110), ui::TableView::Style::Grouped);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth);
    root->addSubview(m_tableView);

    const double fieldWidth = std::min(300.0, w - 60);
    const double fieldX = (w - fieldWidth) / 2;
    m_userTextField = new kv::CustomBKTextField(QRectF(fieldX, 246, fieldWidth, 44));
    m_userTextField->setObjectName(QStringLiteral("userTextField"));
    m_userTextField->setPlaceholder(QStringLiteral("手机号码"));
    m_userTextField->setAutoresizingMask(centred);
    root->addSubview(m_userTextField);
    m_pwdTextField = new kv::CustomBKTextField(QRectF(fieldX, 298, fieldWidth, 44));
    m_pwdTextField->setObjectName(QStringLiteral("pwdTextField"));
    m_pwdTextField->setPlaceholder(QStringLiteral("密码"));
    m_pwdTextField->setAutoresizingMask(centred);
    root->addSubview(m_pwdTextField);

    m_loginButton = new ui::Button(QRectF(fieldX, 366, fieldWidth, 44));
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setAutoresizingMask(centred);
    root->addSubview(m_loginButton);

    m_registButton = new ui::Button(QRectF(fieldX, 420, fieldWidth / 2 - 5, 32));
    m_registButton->setTitle(QStringLiteral("注册"));
    m_registButton->setTitleColor(Qt::white);
    m_registButton->setAutoresizingMask(centred);
    m_registButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { registUser(); });
    root->addSubview(m_registButton);

    m_forgetButton = new ui::Button(QRectF(fieldX + fieldWidth / 2 + 5, 420, fieldWidth / 2 - 5, 32));
    m_forgetButton->setObjectName(QStringLiteral("forgetButton"));
    m_forgetButton->setTitle(QStringLiteral("忘记密码?"));
    m_forgetButton->setTitleColor(Qt::white);
    m_forgetButton->setTitleColor(kv::colorFromHex(0xDDDDDD), ui::StateHighlighted);
    m_forgetButton->setAutoresizingMask(centred);
    m_forgetButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { forgetPassord(); });
    root->addSubview(m_forgetButton);

    // the product name, the decorative list.
    m_appNameLabel->setText(QStringLiteral("童窗视界"));
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setScrollEnabled(false);

    // configuration screens report their end here (nothing to do).
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(kNotificationConfigComplete, this, [this](const platform::Notification&) {
        onMain(this, [this] { configComplete(); });
    });

    // the overlay of a running sign-in.
    m_hud = new ui::ProgressHUD(root);
    m_hud->setLabelText(ui::localizedString(QStringLiteral("Being login")));

    m_loginButton->setBackgroundImage(ui::Image::named(QStringLiteral("bc_btn_blue.png")).stretchable(8, 30));
    m_registButton->setTitleColor(Qt::white, ui::StateHighlighted);

    // the two fields; the password is masked. Each field places its icon (20 x 20, 10
    // points in) and keeps its text 40 points from either side.
    for (kv::CustomBKTextField* field : {m_userTextField, m_pwdTextField}) {
        QRectF f = field->frame();
        f.setHeight(40);
        field->setFrame(f);
        field->setBorderStyle(ui::BorderStyle::None);
        field->setBackgroundImage(ui::Image::named(QStringLiteral("textField-bk.png")).stretchable(100, 20));
        auto* icon = new ui::ImageView(QRectF(0, 0, 15, 15));
        icon->setImage(ui::Image::named(field == m_userTextField ? QStringLiteral("user-icon.png")
                                                                   : QStringLiteral("pwd-icon.png")));
        icon->setContentMode(ui::ContentMode::ScaleAspectFit);
        field->setLeftView(icon);
        field->setLeftViewMode(ui::ViewMode::Always);
        field->setClearButtonMode(ui::ViewMode::WhileEditing);
        field->setTextColor(ui::grayColor()); // darker than the placeholder's
        field->shouldReturn = [](ui::TextField& f) {
            f.resignFirstResponder();
            return true;
        };
    }
    m_pwdTextField->setSecureTextEntry(true);

    // the sign-in button.
    m_loginButton->setTitle(QStringLiteral("登录"));
    m_loginButton->setTitleColor(Qt::white);
    m_loginButton->setBackgroundImage(kv::imageWithColor(kv::colorFromHex(0x6FC53B)), ui::StateNormal);
    m_loginButton->setBackgroundImage(kv::imageWithColor(kv::colorFromHex(0x4C9024)), ui::StateHighlighted);
    m_loginButton->setTitleFont(ui::Label::systemFont(18));
    m_loginButton->setCornerRadius(4);
    m_loginButton->setMasksToBounds(true);
    m_loginButton->setBorderColor(kv::colorFromHex(0x6FC53B));
    m_loginButton->setBorderWidth(1);
    m_loginButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { login(); });

    // the background for the screen's height.
    const ui::Image back =
        ui::Image::named(isNeweriPhone() ? QStringLiteral("login_back_ip5.png") : QStringLiteral("login_back.png"));
    if (!back.isNull()) {
        // One tile covers the screen (the picture is drawn for the phone's height).
        root->setBackgroundPattern(
            back.pixels().scaled(size.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
        root->setBackgroundColor(kv::colorFromHex(0x1B90E9));
    }

    // the access-point entry.
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QStringLiteral("Apn切换"), ui::BarButtonItem::Style::Bordered, [this] { apnSetting(); });
    m_apnButton = new ui::Button(QRectF(w - 90, 26, 80, 30));
    m_apnButton->setObjectName(QStringLiteral("apnButton"));
    m_apnButton->setTitle(navigationItem().rightBarButtonItem->title());
    m_apnButton->setTitleColor(Qt::white);
    m_apnButton->setTitleColor(kv::colorFromHex(0xC8E4FA), ui::StateHighlighted);
    m_apnButton->setTitleFont(ui::Label::systemFont(15));
    m_apnButton->setBorderColor(Qt::white);
    m_apnButton->setBorderWidth(1);
    m_apnButton->setCornerRadius(4);
    m_apnButton->setAutoresizingMask(ui::FlexibleLeftMargin);
    std::weak_ptr<ui::BarButtonItem> item = navigationItem().rightBarButtonItem;
    m_apnButton->addTarget(ui::ControlEvent::TouchUpInside, [item] {
        if (auto i = item.lock()) i->trigger();
    });
    bar->addSubview(m_apnButton);

    center.addObserver(kNotificationAutoLogin, this, [this](const platform::Notification&) {
        onMain(this, [this] { autoLogin(); });
    });

    // registration is for parents only.
    if (!m_services.parent()) m_registButton->setHiddenView(true);

    m_hud->raise();
}

namespace {
// The saved value goes into the field unless the user typed over what the screen put
// there last and the saved value is still that one (she is back from the access points,
// the registration or the password reset): what she typed stays.
void refill(ui::TextField& field, QString& filled, const QString& saved)
{
    if (field.text() == filled || saved != filled) field.setText(saved);
    filled = saved;
}
} // namespace

void LoginViewController::viewWillAppear(bool)
{
    refill(*m_userTextField, m_filledPhone, QString::fromStdString(user().phoneNum()));
    refill(*m_pwdTextField, m_filledPwd, QString::fromStdString(user().localPwd()));
}

void LoginViewController::viewDidAppear(bool)
{
    m_tableView->reloadData();
    platform::MainQueue::cancel(this);
    platform::MainQueue::postAfter(std::chrono::milliseconds(1000), this, [this] { autoLogin(); });
}

void LoginViewController::autoLogin()
{
    kv::ApplicationState* app = m_services.app();
    if (app && app->openaAppByNotice()) login();
}

void LoginViewController::login()
{
    // One sign-in at a time: a second one would drive the same session from two queues.
    if (m_signingIn) return;
    const std::string phone = m_userTextField->text().toStdString();
    const std::string password = m_pwdTextField->text().toStdString();
    if (phone.empty()) {
        kv::Toast::showText(QStringLiteral("用户名不能为空"));
        return;
    }
    const bool network =
        m_services.checkNetwork ? m_services.checkNetwork() : NetworkReachability::checkAndActiveNetwork();
    if (!network) return;

    kv::MyCameraUser& session = user();
    session.setPhoneNum(phone);
    session.setLocalPwd(password);

    m_hud->setMode(ui::ProgressHUD::Mode::Indeterminate);
    m_hud->setLabelText(QStringLiteral("加载中.."));
    m_hud->raise();
    m_hud->show(true);
    m_signingIn = true;

    // A new queue for every sign-in; the previous one has finished (m_signingIn), so
    // replacing it here only joins an idle thread.
    m_loginQueue = std::make_shared<platform::SerialQueue>("Login_queue");
    auto self = std::static_pointer_cast<LoginViewController>(shared_from_this());
    platform::UserDefaults* store = &defaults();
    std::function<void()> clearAccountCaches = m_services.clearAccountCaches;
    m_loginQueue->async([self, &session, store, clearAccountCaches]() mutable {
        const auto last = store->string(kDefaultsLastLoginPhone);
        // Another number than the last one typed: its web service is looked up again.
        if (!last || *last != session.phoneNum()) {
            store->remove(kv::kDefaultsRedirectUrl);
        }
        // Whose the phone's caches are is told by the number the session signed in with
        // (the reply's), not by the typed text: the same account typed another way keeps
        // them, and the conversation index is owned by the number the chat poll files
        // under. Cleared before the worker starts, so the new account's first poll is
        // filed after the clean-up, never lost to it.
        const int64_t code = session.login([&](const std::string& signedIn) {
            if (last && *last == signedIn) return;
            if (clearAccountCaches) {
                clearAccountCaches();
            } else {
                clearPreviousAccount(signedIn);
            }
            store->setString(kDefaultsLastLoginPhone, signedIn);
        });
        // The screen's last reference may be this one: hand it to the main thread so the
        // screen (and this queue) is never released on this queue's own thread.
        platform::MainQueue::post([self = std::move(self), code] { self->finishLogin(code); });
    });
}

void LoginViewController::finishLogin(int64_t code)
{
    if (code != 0) {
        m_hud->hide(false);
        m_signingIn = false;
        kv::Toast::showText(QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(code)));
        return;
    }
    roleCheck();
    m_signingIn = false;
}

void LoginViewController::roleCheck()
{
    kv::MyCameraUser& session = user();
    const int64_t actorType = session.info().actorType;
    if (m_services.kind() == actorType) {
        session.saveUserInfo();
        // The window this screen is on; a screen that is not shown (the main screen is
        // already up) takes nothing over.
        ui::Window* window = nullptr;
        for (ui::View* v = isViewLoaded() ? view() : nullptr; v && !window; v = v->superview()) {
            window = dynamic_cast<ui::Window*>(v);
        }
        if (window) enterToMyCamera(*window);
        m_hud->hide(false);
        return;
    }
    const auto it = m_clientDict.find(std::to_string(actorType));
    const QString role = it != m_clientDict.end() ? it->second : QString::number(actorType);
    const QString message = QStringLiteral("当前登录的是%1用户，请改用%2客户端登录。").arg(role, role);
    // The refused session is ended here, so its worker does not go on acknowledging the
    // account's messages to the server while no screen shows them.
    session.logout();
    auto* alert = new ui::AlertView(QStringLiteral("提示"), message, this, QStringLiteral("确定"));
    alert->setTag(kRoleMismatchAlertTag);
    alert->show();
    m_hud->hide(true);
}

void LoginViewController::enterToMyCamera(ui::Window& window)
{
    platform::UserDefaults& store = defaults();
    store.setString(kDefaultsAutoLogin, "1");
    std::shared_ptr<ui::ViewController> main = m_services.screen(kMainScreenClass);
    if (!main) return;
    window.setRootViewController(std::make_shared<RootNavViewController>(main));
}

void LoginViewController::presentByName(const char* className, std::function<void(ui::ViewController&)> configure)
{
    std::shared_ptr<ui::ViewController> screen = ui::ViewControllerRegistry::make(className);
    if (!screen) {
        platform::logWarning(kLoginTag, std::string("no screen ") + className + " in this build");
        return;
    }
    if (configure) configure(*screen);
    presentViewController(std::make_shared<ui::NavigationController>(screen), true);
}

void LoginViewController::apnSetting()
{
    presentByName("ApnListViewController", {});
}

void LoginViewController::registUser()
{
    presentByName("RegistUserViewController", [](ui::ViewController& screen) {
        if (auto* regist = dynamic_cast<RegistUserViewController*>(&screen)) regist->setRegist(true);
    });
}

void LoginViewController::forgetPassord()
{
    presentByName("RegistUserViewController", [](ui::ViewController& screen) {
        if (auto* regist = dynamic_cast<RegistUserViewController*>(&screen)) regist->setRegist(false);
    });
}

} // namespace kv::shell
