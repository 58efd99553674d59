// The attendance and family screens against the stand-in web service, in virtual time
// on Wednesday 2015-03-04 10:00 in a zone of UTC+8: a signed-in parent (user "19") or
// teacher (user "17"), the parent's baby "301" with three family members (the parent
// among them), its punches of the week, and a navigation container as the window's root.
#pragma once

#include "../shell/ShellTestSupport.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/school/Screens.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/Screenshot.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ScopedTimeZone.h"

#include <QCoreApplication>
#include <QImage>
#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kv::school::test {

using kv::shell::test::kParentPhone;
using kv::shell::test::kSharedPassword;
using kv::shell::test::kTeacherPassword;
using kv::shell::test::kTeacherPhone;

// Sets TZ for the process and puts the old value back.
using ScopedZone = kvtest::ScopedTimeZone;

// How far the ends of a footer button drawn from the small picture "loginBnt.png" are
// from the picture's own ends: the largest difference of a channel over `points` points
// at each end, drawn at 2 pixels a point as the picture is. A picture stretched by its
// caps keeps its ends as drawn (0); one stretched as a whole widens them.
inline int endsDifferFromPicture(ui::View* footer, double points = 8)
{
    ui::Button* button = nullptr;
    for (ui::View* v : footer ? footer->subviews() : std::vector<ui::View*>{})
        if (auto* b = dynamic_cast<ui::Button*>(v))
            button = b;
    if (!button)
        return 255;
    const QImage picture =
        ui::Image::named(QStringLiteral("loginBnt.png")).pixels().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage drawn = ui::renderView(button, 2).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.height() != drawn.height())
        return 255;
    const int n = static_cast<int>(points * 2);
    int worst = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < n; ++x) {
            for (const auto& [d, p] :
                 {std::pair{drawn.pixel(x, y), picture.pixel(x, y)},
                  std::pair{drawn.pixel(drawn.width() - 1 - x, y), picture.pixel(picture.width() - 1 - x, y)}}) {
                worst = std::max({worst, std::abs(qRed(d) - qRed(p)), std::abs(qGreen(d) - qGreen(p)),
                                  std::abs(qBlue(d) - qBlue(p)), std::abs(qAlpha(d) - qAlpha(p))});
            }
        }
    }
    return worst;
}

inline nlohmann::json member(const char* index, const char* name, const char* phone, const char* relation,
                             bool registered, const std::string& photo = {})
{
    return {{"index", index},
            {"name", name},
            {"type", "6"},
            {"mobilephone", phone},
            {"relation", relation},
            {"photourl", photo},
            {"status", registered ? "1" : "0"}};
}

inline nlohmann::json punch(const char* index, const char* direct, const char* time, const char* person)
{
    return {{"index", index}, {"direct", direct}, {"punchedtime", time}, {"attendance_user_index", person}};
}

class SchoolFixture : public kv::shell::test::ShellFixture {
protected:
    void SetUp() override
    {
        zone = std::make_unique<ScopedZone>("CST-8");
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        startClockAt("2015-03-04 10:00:00");
        if (HasFatalFailure())
            return;
        ShellFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The screens open one another by class name.
        registerScreens();
        web.setAccountData(
            kParentPhone,
            {{"profile", {{"name", "王伟"}, {"relation", "爸爸"}}},
             {"family",
              {{"301",
                {member("19", "王伟", "13900000006", "爸爸", true), member("21", "李娜", "13900000021", "妈妈", true),
                 member("22", "王建国", "13900000022", "爷爷", false)}}}},
             {"attendance",
              {{"301",
                {punch("9", "0", "2015-03-02 08:05:00", "21"), punch("10", "1", "2015-03-02 17:10:00", "17"),
                 punch("11", "0", "2015-03-04 08:01:00", "19"), punch("3", "0", "2015-02-25 08:00:00", "22")}}}},
             {"babies", {{{"index", "301"}, {"name", "豆豆"}, {"classname", "向日葵一班"}}}}});
        web.setAccountData(kTeacherPhone, {{"profile", {{"name", "张老师"}}},
                                           {"family", {{"301", {member("21", "李娜", "13900000021", "妈妈", true)}}}}});
        baby.index = "301";
        baby.name = "豆豆";
        baby.sexuality = "男";
        baby.birthday = "2012-03-04";
        baby.hobby = "画画";
        baby.className = "向日葵一班";
    }

    void TearDown() override
    {
        // No factory of the registry keeps this case's services past it.
        registerScreens();
        ShellFixture::TearDown();
        QLocale::setDefault(QLocale::c());
        zone.reset();
    }

    // A toast goes by itself after 2 s of virtual time.
    void dismissToast()
    {
        for (int i = 0; i < 20 && kv::Toast::current(); ++i)
            advance(0.25);
    }

    // Signs in as `phone` with the client kind `kind`, the baby in the store when
    // `withBaby`, and makes that the services of the screens (those made by class name
    // too).
    void signedIn(const char* phone, int64_t kind, bool withBaby = true)
    {
        session->setPhoneNum(phone);
        session->setLocalPwd(phone == std::string(kTeacherPhone) ? kTeacherPassword : kSharedPassword);
        {
            // The fixture signs in and stores the baby directly, on the main thread: the
            // test's work, no screen's.
            uitest::TestBodyWork signingIn;
            ASSERT_EQ(session->login(), 0);
            pump();
            if (withBaby)
                babyStore->saveBaby(baby);
        }
        screens = {};
        screens.user = session.get();
        screens.babies = babyStore.get();
        screens.center = &center;
        screens.clientKind = kind;
        screens.makeScreen = [this](const std::string& name) -> std::shared_ptr<ui::ViewController> {
            opened.push_back(name);
            if (auto it = doubles.find(name); it != doubles.end())
                return it->second();
            return ui::ViewControllerRegistry::make(name);
        };
        registerScreens(screens);
    }

    // What the screens of the case use around them (signedIn sets them).
    kv::ScreenServices schoolServices() const { return screens; }

    // `screen` as the window's root container's only screen, or pushed on `root`.
    void show(std::shared_ptr<ui::ViewController> screen, std::shared_ptr<ui::ViewController> root = nullptr)
    {
        nav = std::make_shared<ui::NavigationController>(root ? root : screen);
        ui::Window& w = ui::Application::shared().window();
        w.setRootViewController(nav);
        w.makeKeyAndVisible();
        pump();
        if (root) {
            nav->pushViewController(screen, false);
            pump();
        }
    }

    // Moves virtual time on in steps of 50 ms until `pred` holds, waiting a little real
    // time at each step for the stand-in's answers (real-time limit 10 s). The session's
    // queued requests go out on its worker's wake-ups, which follow the virtual clock.
    bool advanceUntil(const std::function<bool()>& pred) { return eventuallyAdvancing(pred, 0.05); }

    size_t sent(const std::string& action) const { return web.requestsFor(action).size(); }
    nlohmann::json lastContent(const std::string& action) const
    {
        auto r = web.requestsFor(action);
        return r.empty() ? nlohmann::json() : r.back().content;
    }

    // The window's picture once the screen has settled (overlays faded, label styles run).
    QString screenshot(const QString& name) { return settledShot(&ui::Application::shared().window(), name); }

    // The progress overlay over `view`, or null.
    static ui::ProgressHUD* overlayIn(ui::View* view)
    {
        if (!view)
            return nullptr;
        for (ui::View* v : view->subviews()) {
            if (auto* hud = dynamic_cast<ui::ProgressHUD*>(v); hud && hud->isShowing())
                return hud;
        }
        return nullptr;
    }
    // Runs the main queue until no overlay is over `view` (real-time limit 10 s).
    static bool loaded(ui::View* view)
    {
        return runUntil([view] { return overlayIn(view) == nullptr; });
    }

    std::unique_ptr<ScopedZone> zone;
    platform::NotificationCenter center;
    kv::ScreenServices screens;
    kv::model::BabyInfo baby;
    // Screens the screens asked for by class name, and doubles answered for some.
    std::vector<std::string> opened;
    std::map<std::string, std::function<std::shared_ptr<ui::ViewController>()>> doubles;
};

} // namespace kv::school::test
