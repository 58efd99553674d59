#include "AccountTestSupport.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/shell/Screens.h"
#include "Classes/views/Screens.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/ProgressHUD.h"

#include <QImage>

#include <chrono>
#include <thread>

namespace kv::shell::test {

void AccountFixture::SetUp()
{
    SignedInScreenFixture::SetUp();
    if (HasFatalFailure()) return;
    addShellAccounts(web);
    kv::web::WebErrorCodeParser::intCode2DescParser();
    kv::shell::registerScreens();
    kv::views::registerScreens();
    base = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(base);
    pump();
}

void AccountFixture::TearDown()
{
    for (ui::AlertView* a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex(0, false);
    ui::Keyboard::shared().dismiss();
    // A toast fades by the clock: let it go.
    advance(kv::Toast::kShowSeconds + kv::Toast::kFadeSeconds * 2 + 0.1);
    base.reset();
    SignedInScreenFixture::TearDown();
}

void AccountFixture::endFixture()
{
    {
        // The session signs out before it ends: the test's work, no screen's.
        uitest::TestBodyWork ending;
        if (session) session->logout();
    }
    SignedInScreenFixture::endFixture();
}

bool AccountFixture::advanceUntil(const std::function<bool()>& pred, double maxSeconds)
{
    // Virtual time moves on at most maxSeconds; past that only the main queue runs, so
    // work another thread was woken for by the last step (an overlay's task whose wait
    // ended) can still finish on a loaded machine before the condition is judged.
    double moved = 0;
    const auto step = [&] {
        if (moved < maxSeconds) {
            advance(0.05);
            moved += 0.05;
        } else {
            pump();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return kvtest::eventually(pred, std::chrono::seconds(20), step);
}

void AccountFixture::signIn(const std::string& phone, const std::string& password)
{
    session->setPhoneNum(phone);
    session->setLocalPwd(password);
    {
        // The fixture signs in directly, on the main thread: the test's work, no screen's.
        uitest::TestBodyWork signingIn;
        ASSERT_EQ(session->login(), 0);
    }
    ASSERT_EQ(session->sessionStatus(), kv::kSessionOnline);
    pump();
}

std::shared_ptr<ui::NavigationController> AccountFixture::present(std::shared_ptr<ui::ViewController> screen)
{
    auto nav = std::make_shared<ui::NavigationController>(std::move(screen));
    EXPECT_TRUE(base->presentViewController(nav, false));
    pump();
    return nav;
}

std::shared_ptr<ui::NavigationController> AccountFixture::pushOnRoot(std::shared_ptr<ui::ViewController> screen)
{
    auto nav = std::make_shared<ui::NavigationController>(base);
    app().window().setRootViewController(nav);
    nav->pushViewController(std::move(screen), false);
    pump();
    return nav;
}

void AccountFixture::askForCode(ui::ViewController& screen, ui::TextField& phoneField, const QString& phone,
                                CodeAnswer answer, const std::function<bool()>& answered)
{
    phoneField.setText(phone);
    screen.navigationItem().rightBarButtonItem->trigger();
    if (answer == CodeAnswer::InTheBackground) {
        ASSERT_TRUE(answered);
        ASSERT_TRUE(runUntil(answered));
        return;
    }
    ASSERT_TRUE(runUntil([&] { return !overlayShowing(screen); }));
}

bool AccountFixture::overlayShowing(ui::ViewController& screen)
{
    for (QObject* o : screen.view()->children()) {
        if (auto* h = dynamic_cast<ui::ProgressHUD*>(o); h && h->isShowing()) return true;
    }
    return false;
}

void AccountFixture::screenshot(const QString& name, const QStringList& texts, const QFont& font)
{
    pump();
    const QString path = uitest::shot(&app().window(), name);
    ASSERT_FALSE(path.isEmpty()) << name.toStdString();
    EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    for (const QString& t : texts)
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(t, font)) << t.toStdString();
}

} // namespace kv::shell::test
