// Set-up of the school screens' tests: the offscreen application in virtual time, the
// stand-in web service with a teacher's school data, a session signed in to it, and a
// navigation stack to push the screens on.
#pragma once

#include "Classes/session/MyCameraUser.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/NavigationController.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace schooltest {

inline constexpr const char* kPhone = "13800000021";
inline constexpr const char* kPassword = "school-pw";
inline constexpr const char* kUserIndex = "17";

// Two classes: "向日葵一班" (class 5: one teacher, two babies in the list reply, three
// babies when asked for its members) and "Ábc 二班" (class 6: no teacher, no baby).
inline nlohmann::json schoolData()
{
    using nlohmann::json;
    json babies5 =
        json::array({{{"index", "301"}, {"name", "豆豆"}, {"sex", "男"}, {"photourl", "${base}/avatars/301.png"}},
                     {{"index", "302"}, {"name", "xAbc"}, {"sex", "女"}, {"photourl", ""}},
                     {{"index", "303"}, {"name", "a b"}, {"sex", "女"}, {"photourl", ""}}});
    return {
        {"classes", json::array({{{"class_index", "5"},
                                  {"name", "向日葵一班"},
                                  {"teacher", json::array({{{"teacher_index", "18"},
                                                            {"name", "张老师"},
                                                            {"mobilephone", "13800000008"},
                                                            {"sex", "F"},
                                                            {"photourl", ""}}})},
                                  {"baby", json::array({{{"baby_index", "301"}, {"name", "豆豆"}, {"sex", "男"}},
                                                        {{"baby_index", "302"}, {"name", "xAbc"}, {"sex", "女"}}})},
                                  {"user", json::array()}},
                                 {{"class_index", "6"},
                                  {"name", "Ábc 二班"},
                                  {"teacher", json::array()},
                                  {"baby", json::array()},
                                  {"user", json::array()}}})},
        {"class_babies", {{"5", babies5}, {"6", json::array()}}},
    };
}

// The phone's time zone fixed for a test (China Standard Time, no summer time).
class FixedTimeZone {
public:
    FixedTimeZone()
    {
        const char* old = std::getenv("TZ");
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    ~FixedTimeZone()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    FixedTimeZone(const FixedTimeZone&) = delete;
    FixedTimeZone& operator=(const FixedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

class SchoolScreenTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        platform::UserDefaults::reloadForTesting();
        platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
        kv::Clientkind::setKind(4);
        ASSERT_TRUE(web.start());
        web.addAccount({kPhone, kPassword, "S-30", kUserIndex, 4});
        web.setAccountData(kPhone, accountData());
        defaults = std::make_unique<platform::UserDefaults>(root_ / "session-defaults.plist");
        kv::MyCameraUser::Environment env;
        env.defaults = defaults.get();
        credentials = std::make_unique<platform::FileCredentialStore>(root_ / "credentials");
        env.credentials = credentials.get();
        env.redirectAddress = web.redirectUrl();
        env.deviceIdentifier = [] { return std::string("DEV-SCHOOL"); };
        session = std::make_unique<kv::MyCameraUser>(std::move(env));
        session->setPhoneNum(kPhone);
        session->setLocalPwd(kPassword);
        {
            // The fixture signs in directly, on the main thread: the test's work, no screen's.
            uitest::TestBodyWork signingIn;
            ASSERT_EQ(session->login(), 0);
        }
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        app().window().setRootViewController(nav);
        pump();
    }
    void TearDown() override
    {
        if (kv::Toast* t = kv::Toast::current())
            t->dismiss();
        app().window().setRootViewController(nullptr);
        nav.reset();
        pump();
        {
            // With the screens gone, the fixture's own session and stand-in end: the
            // test's work, no screen's.
            uitest::TestBodyWork ending;
            platform::SerialQueue::waitForDestroyed();
            pump();
            session.reset();
            web.stop();
        }
        kv::Clientkind::resetForTesting();
        platform::Reachability::setFakeStatus(std::nullopt);
        UiTest::TearDown();
    }

    virtual nlohmann::json accountData() { return schoolData(); }

    // Runs the main queue and moves virtual time on (the session's worker sends queued
    // requests once a second) until `done` holds; false after about a minute of
    // virtual time.
    bool settle(const std::function<bool()>& done)
    {
        using namespace std::chrono_literals;
        for (int i = 0; i < 240; ++i) {
            if (platform::MainQueue::runUntil(done, 40ms))
                return true;
            advance(0.25);
        }
        return done();
    }

    // Virtual wall time at a local time of the phone's zone.
    void setLocalTime(int y, int m, int d, int h, int min)
    {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = m - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = min;
        t.tm_isdst = -1;
        clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::seconds(std::mktime(&t))));
    }

    void push(const std::shared_ptr<ui::ViewController>& screen)
    {
        nav->pushViewController(screen, false);
        pump();
    }

    static QString toastText()
    {
        kv::Toast* t = kv::Toast::current();
        return t && t->label() ? t->label()->text() : QString();
    }

    standin::WebService web;
    std::unique_ptr<platform::FileCredentialStore> credentials;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<kv::MyCameraUser> session;
    std::shared_ptr<ui::NavigationController> nav;
};

} // namespace schooltest
