// The chat and moment screens against the stand-in web service: a teacher (index 17,
// class "5"), a second teacher (18), a parent (19) with one baby in class "5", and a
// session signed in as one of them, with its own object store, baby store and moments
// cache. Screens are pushed onto a navigation container that is the window's root.
#pragma once

#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/social/SocialEnvironment.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/NavigationController.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QDateTime>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace kv::social::test {

inline constexpr const char* kTeacherPhone = "13800000001";
inline constexpr const char* kOtherTeacherPhone = "13800000002";
inline constexpr const char* kParentPhone = "13900000006";
inline constexpr const char* kHeadMasterPhone = "13700000002";
inline constexpr const char* kPassword = "pw123";

inline QString toastText()
{
    kv::Toast* t = kv::Toast::current();
    return t && t->label() ? t->label()->text() : QString();
}

class SocialFixture : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        platform::UserDefaults::reloadForTesting();
        platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
        setLocalTime(2015, 3, 4, 10, 5, 0);
        ASSERT_TRUE(web.start());
        web.addAccount({kTeacherPhone, kPassword, "S-1", "17", 4});
        web.addAccount({kOtherTeacherPhone, kPassword, "S-2", "18", 4});
        web.addAccount({kParentPhone, kPassword, "S-3", "19", 6});
        web.addAccount({kHeadMasterPhone, kPassword, "S-4", "20", 2});
        web.setAccountData(kTeacherPhone, {{"profile", {{"name", "张老师"}, {"classname", "向日葵一班"}}}});
        web.setAccountData(kOtherTeacherPhone, {{"profile", {{"name", "李老师"}}}});
        web.setAccountData(kParentPhone, {{"profile", {{"name", "王伟"}}}});
        web.setAccountData(kHeadMasterPhone, {{"profile", {{"name", "李园长"}}}});
        defaults = std::make_unique<platform::UserDefaults>(root_ / "session-defaults.plist");
        platform::ObjectStore::Opened opened;
        {
            // Creating the fixture's store (its first commit reaches the disk): the test's work.
            uitest::TestBodyWork creating;
            opened = platform::ObjectStore::open(root_ / "social-store.sqlite", kv::model::kinderviewModel());
        }
        ASSERT_TRUE(opened.store) << opened.status.message;
        store = opened.store;
        topics = std::make_unique<kv::model::TopicInfoManager>(store);
        babies = std::make_unique<kv::model::BabyInfoManager>();
        kv::MyCameraUser::Environment env;
        env.defaults = defaults.get();
        credentials = std::make_unique<platform::FileCredentialStore>(root_ / "Private" / "credentials.plist");
        env.credentials = credentials.get();
        env.redirectAddress = web.redirectUrl();
        env.deviceIdentifier = [] { return std::string("DEV-SOCIAL"); };
        env.babyStore = babies.get();
        env.store = store;
        env.topics = topics.get();
        session = std::make_unique<kv::MyCameraUser>(std::move(env));
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        app().window().setRootViewController(nav);
        pump();
    }

    void TearDown() override
    {
        platform::MainQueue::runUntil([] { return kv::Toast::current() == nullptr; }, std::chrono::seconds(5));
        for (ui::AlertView* a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        app().window().setRootViewController(nullptr);
        nav.reset();
        pump();
        {
            // With the screens gone, the fixture's own session, store and stand-in end:
            // the test's work, no screen's.
            uitest::TestBodyWork ending;
            platform::SerialQueue::waitForDestroyed();
            pump();
            session.reset();
            pump();
            topics.reset();
            store.reset();
            web.stop();
        }
        kv::Clientkind::resetForTesting();
        platform::Reachability::setFakeStatus(std::nullopt);
        UiTest::TearDown();
    }

    void setLocalTime(int y, int mo, int d, int h, int mi, int s)
    {
        const QDateTime when(QDate(y, mo, d), QTime(h, mi, s));
        clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
    }

    void signIn(const char* phone, int64_t kind)
    {
        kv::Clientkind::setKind(kind);
        session->setPhoneNum(phone);
        session->setLocalPwd(kPassword);
        {
            // The fixture signs in directly, on the main thread: the test's work, no screen's.
            uitest::TestBodyWork signingIn;
            ASSERT_EQ(session->login(), 0);
        }
        pump();
    }

    SocialEnvironment env(std::optional<int64_t> kind = std::nullopt)
    {
        SocialEnvironment e;
        e.user = session.get();
        e.babies = babies.get();
        e.topics = topics.get();
        e.store = store;
        e.clientKind = kind;
        return e;
    }

    // Runs the main queue until `pred` holds (real-time limit 10 s).
    static bool runUntil(const std::function<bool()>& pred)
    {
        return platform::MainQueue::runUntil(pred, std::chrono::seconds(10));
    }

    void push(std::shared_ptr<ui::ViewController> screen)
    {
        nav->pushViewController(std::move(screen), false);
        pump();
    }

    standin::WebService web;
    std::unique_ptr<platform::FileCredentialStore> credentials;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<platform::ObjectStore> store;
    std::unique_ptr<kv::model::TopicInfoManager> topics;
    std::unique_ptr<kv::model::BabyInfoManager> babies;
    std::unique_ptr<kv::MyCameraUser> session;
    std::shared_ptr<ui::NavigationController> nav;
};

} // namespace kv::social::test
