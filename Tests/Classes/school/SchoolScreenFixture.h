// Set-up of the school screens' tests: the offscreen application in virtual time, the
// stand-in web service with a teacher's school data, a session signed in to it, and a
// navigation stack to push the screens on.
#pragma once

#include "Tests/Support/ScopedTimeZone.h"
#include "Tests/Support/ScreenFixture.h"

#include <QLocale>

#include <chrono>
#include <ctime>
#include <functional>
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
using FixedTimeZone = kvtest::ScopedTimeZone;

class SchoolScreenTest : public kvtest::SignedInScreenFixture {
protected:
    SchoolScreenTest() { deviceIdentifier = "DEV-SCHOOL"; }

    void SetUp() override
    {
        // The phone's language, which dates and weekdays are written in.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        SignedInScreenFixture::SetUp();
        if (HasFatalFailure())
            return;
        kv::Clientkind::setKind(4);
        web.addAccount({kPhone, kPassword, "S-30", kUserIndex, 4});
        web.setAccountData(kPhone, accountData());
        signIn(kPhone, kPassword);
    }

    void TearDown() override
    {
        SignedInScreenFixture::TearDown();
        QLocale::setDefault(QLocale::c());
    }

    virtual nlohmann::json accountData() { return schoolData(); }

    // Runs the main queue and moves virtual time on (the session's worker sends queued
    // requests once a second) until `done` holds.
    bool settle(const std::function<bool()>& done)
    {
        return eventuallyAdvancing(done, 0.25, std::chrono::milliseconds(40), std::chrono::seconds(15));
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
};

} // namespace schooltest
