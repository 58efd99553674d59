// The main screen against the stand-in web service, in virtual time on the morning of
// 2015-03-04: a teacher with five moments (the second and fourth without photos) and an
// avatar, a parent with two babies, the day's attendance and a reward, and a parent
// without babies.
#pragma once

#include "ShellTestSupport.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Reachability.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <memory>
#include <string>

namespace kv::shell::test {

// The account with no babies, added in SetUp with the shared password and kind 6.
inline constexpr const char* kChildlessPhone = "13900000009";

// A picture of `size` pixels in `colour`, as PNG bytes.
inline std::string pngBytes(const QColor& colour, int size = 64)
{
    // A square in the colour with a white disc in its middle half; for the default 64 pixels, the
    // disc's bounding box is 16,16,32,32.
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(size / 4, size / 4, size / 2, size / 2));
    p.end();
    // The image is written through a QBuffer into the byte array and returned as a std::string,
    // the form that setFile takes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class MainScreenFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        // The clock is started before ShellFixture::SetUp, and each step returns on a fatal
        // failure, so no later step runs on a broken start.
        startClockAt("2015-03-04 10:00:00");
        if (HasFatalFailure()) return;
        ShellFixture::SetUp();
        if (HasFatalFailure()) return;
        kv::Clientkind::initClient();
        web.addAccount({kChildlessPhone, kSharedPassword, "S-9", "29", 6});
        const std::string base = web.baseUrl();
        // The avatar and five photos; photo i gets hue i × 60, so each picture differs.
        web.setFile("/avatars/teacher.png", "image/png", pngBytes(QColor(0xF2, 0xA9, 0x42)));
        for (int i = 1; i <= 5; ++i) {
            web.setFile("/photos/p" + std::to_string(i) + ".png", "image/png",
                        pngBytes(QColor::fromHsv(i * 60, 160, 220)));
        }
        nlohmann::json topics = nlohmann::json::array();
        for (int i = 1; i <= 5; ++i) {
            // Only odd indices, 1, 3 and 5, get a photo URL; the others get an empty array.
            const bool photo = i % 2 == 1;
            // The send time uses i for both the day and the minute, so a larger index is a later
            // moment; this holds only while i is a single digit.
            topics.push_back(
                {{"index", std::to_string(i)},
                 {"theme", platform::base64Encode("第" + std::to_string(i) + "条动态")},
                 {"photourl", photo ? nlohmann::json::array({base + "/photos/p" + std::to_string(i) + ".png"})
                                    : nlohmann::json::array()},
                 {"sender_user_index", "17"},
                 {"sender_user_name", "张老师"},
                 {"sendtime", "2015-03-0" + std::to_string(i) + " 09:0" + std::to_string(i) + ":00"},
                 {"school_index", "3"},
                 {"class_index", "5"}});
        }
        // The teacher's profile and the five moments.
        web.setAccountData(kTeacherPhone, {{"profile",
                                            {{"name", "张老师"},
                                             {"classname", "向日葵一班"},
                                             {"schoolname", "阳光幼儿园"},
                                             {"photourl", "${base}/avatars/teacher.png"}}},
                                           {"topics", topics}});
        web.setAccountData(kHeadMasterPhone, {{"profile", {{"name", "李园长"}, {"schoolname", "阳光幼儿园"}}}});
        // Three punches shared by both babies: two on the clock's day and one on the day before.
        const nlohmann::json day = {
            {{"index", "1"}, {"direct", "0"}, {"punchedtime", "2015-03-04 08:00:00"}, {"attendance_user_index", "19"}},
            {{"index", "2"}, {"direct", "1"}, {"punchedtime", "2015-03-04 08:05:00"}, {"attendance_user_index", "19"}},
            {{"index", "3"}, {"direct", "0"}, {"punchedtime", "2015-03-03 08:00:00"}, {"attendance_user_index", "19"}}};
        web.setAccountData(
            kParentPhone,
            {{"profile", {{"name", "王伟"}}},
             {"babies",
              {{{"index", "301"},
                {"name", "豆豆"},
                {"classname", "向日葵一班"},
                {"class_index", "5"},
                {"school_index", "3"},
                {"photourl", "${base}/photos/p2.png"}},
               {{"index", "302"},
                {"name", "米米"},
                {"classname", "向日葵一班"},
                {"class_index", "5"},
                {"school_index", "3"},
                {"photourl", "${base}/photos/p4.png"}}}},
             {"attendance", {{"301", day}, {"302", day}}},
             {"prizes",
              {{{"baby_index", "301"}, {"name", "小红花"}, {"prizetime", "2015-03-04 09:00:00"}, {"expiretime", "1"}},
               {{"baby_index", "302"}, {"name", "小星星"}, {"prizetime", "2015-03-04 09:30:00"}, {"expiretime", "1"}}}},
             {"topics", nlohmann::json::array()}});
        // The childless account's profile, with an empty babies array.
        web.setAccountData(kChildlessPhone, {{"profile", {{"name", "赵六"}}}, {"babies", nlohmann::json::array()}});
    }

    void TearDown() override
    {
        // The navigation container holds main as its root, so the container is released first,
        // then main, before the shell fixture tears down.
        nav.reset();
        main.reset();
        ShellFixture::TearDown();
    }

    // Signs the session in (state 3) as `phone`.
    void signedIn(const char* phone, const char* password = kSharedPassword)
    {
        SignedInScreenFixture::signIn(phone, password);
    }

    // The main screen of `kind`, in its navigation container as the window's root.
    MainRootViewController& show(std::optional<int64_t> kind = std::nullopt)
    {
        // makeMain builds the screen for the kind, or for none when no kind is given. runUntilIdle
        // drains queued main-queue work, so the work queued while showing has run when the screen
        // is returned.
        main = makeMain(kind);
        nav = std::make_shared<RootNavViewController>(main);
        ui::Window& w = ui::Application::shared().window();
        w.setRootViewController(nav);
        w.makeKeyAndVisible();
        platform::MainQueue::runUntilIdle();
        return *main;
    }

    // True once the right bar item is the menu button again (the fetch ended).
    bool fetched()
    {
        // While a fetch runs, the right bar item is something other than the menu button; runUntil
        // gives false if the item never returns to it.
        return runUntil([&] { return main->navigationItem().rightBarButtonItem == main->settingButton(); });
    }

    // Counts the requests the web side has recorded for one action.
    size_t sent(const std::string& action) const { return web.requestsFor(action).size(); }

    std::shared_ptr<MainRootViewController> main;
    std::shared_ptr<RootNavViewController> nav;
};

} // namespace kv::shell::test
