// The chat and moment screens against the stand-in web service: a teacher (index 17,
// class "5"), a second teacher (18), a parent (19) with one baby in class "5", and a
// session signed in as one of them, with its own object store, baby store and moments
// cache. Screens are pushed onto a navigation container that is the window's root.
#pragma once

#include "Platform/Core/Crypto.h"
#include "Platform/Core/ObjectStore.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/TextView.h"
#include "Tests/Support/ScreenFixture.h"
#include "Tests/Support/Watched.h"

#include <QDateTime>
#include <QLocale>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kv::social::test {

inline constexpr const char* kTeacherPhone = "13800000001";
inline constexpr const char* kOtherTeacherPhone = "13800000002";
inline constexpr const char* kParentPhone = "13900000006";
inline constexpr const char* kHeadMasterPhone = "13700000002";
inline constexpr const char* kPassword = "pw123";

using kvtest::toastText;

class SocialFixture : public kvtest::SignedInScreenFixture {
protected:
    SocialFixture()
    {
        deviceIdentifier = "DEV-SOCIAL";
        withStores = true;
    }

    void SetUp() override
    {
        // The phone's language, which dates and weekdays are written in.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        SignedInScreenFixture::SetUp();
        if (HasFatalFailure())
            return;
        setLocalTime(2015, 3, 4, 10, 5, 0);
        web.addAccount({kTeacherPhone, kPassword, "S-1", "17", 4});
        web.addAccount({kOtherTeacherPhone, kPassword, "S-2", "18", 4});
        web.addAccount({kParentPhone, kPassword, "S-3", "19", 6});
        web.addAccount({kHeadMasterPhone, kPassword, "S-4", "20", 2});
        web.setAccountData(kTeacherPhone, {{"profile", {{"name", "张老师"}, {"classname", "向日葵一班"}}}});
        web.setAccountData(kOtherTeacherPhone, {{"profile", {{"name", "李老师"}}}});
        web.setAccountData(kParentPhone, {{"profile", {{"name", "王伟"}}}});
        web.setAccountData(kHeadMasterPhone, {{"profile", {{"name", "李园长"}}}});
    }

    void TearDown() override
    {
        SignedInScreenFixture::TearDown();
        QLocale::setDefault(QLocale::c());
    }

    void setLocalTime(int y, int mo, int d, int h, int mi, int s)
    {
        const QDateTime when(QDate(y, mo, d), QTime(h, mi, s));
        clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
    }

    // Another screen over the top one, then gone again: `text` gives up the keyboard under
    // it and still holds `typed`.
    void coverAndUncover(const ui::TextView& text, const QString& typed)
    {
        nav->pushViewController(std::make_shared<ui::ViewController>(), true);
        advance(1);
        EXPECT_FALSE(text.isFirstResponder()) << "the bar kept the keyboard under another screen";
        EXPECT_FALSE(ui::Keyboard::shared().isVisible());
        nav->popViewController(true);
        advance(1);
        EXPECT_EQ(text.text(), typed) << "what was typed is gone";
    }

    void signIn(const char* phone, int64_t kind)
    {
        kv::Clientkind::setKind(kind);
        SignedInScreenFixture::signIn(phone, kPassword);
    }

    // The fixture's services (its session and stores), as a client of `kind`.
    using SignedInScreenFixture::services;
    kv::ScreenServices services(std::optional<int64_t> kind) const
    {
        kv::ScreenServices s = services();
        s.clientKind = kind;
        return s;
    }

    // Runs the main queue until `pred` holds (real-time limit 10 s).
    static bool runUntil(const std::function<bool()>& pred) { return eventually(pred); }
};

// A unit of work that another thread runs on the store's queue and that holds it, from
// construction until release() or destruction, as a chat poll's long unit does: what the
// screens hand the store meanwhile waits behind it. Bounded: a caller that waited for the
// queue on the main thread would come back once the unit gave up, 5 s later.
class HeldStore {
public:
    explicit HeldStore(platform::ObjectStore& store)
    {
        m_thread = std::thread([this, &store] {
            store.saveAndWait([this](platform::ObjectContext&) {
                m_state.update([](State& s) { s.holding = true; });
                m_state.waitUntil([](const State& s) { return s.released; }, std::chrono::seconds(5));
                return false; // nothing of it kept
            });
            m_state.update([](State& s) { s.ended = true; });
        });
        uitest::TestBodyWork waiting; // the test's own wait, for its own thread
        m_state.waitUntil([](const State& s) { return s.holding; });
    }
    ~HeldStore() { release(); }
    HeldStore(const HeldStore&) = delete;
    HeldStore& operator=(const HeldStore&) = delete;

    // Whether the unit has ended (it was released, or gave up waiting).
    bool ended() const
    {
        return m_state.read([](const State& s) { return s.ended; });
    }
    void release()
    {
        m_state.update([](State& s) { s.released = true; });
        if (m_thread.joinable()) {
            uitest::TestBodyWork joining;
            m_thread.join();
        }
    }

private:
    struct State {
        bool holding = false;
        bool released = false;
        bool ended = false;
    };
    kvtest::Watched<State> m_state;
    std::thread m_thread;
};

} // namespace kv::social::test
