// Sign-in, sign-out and the tree queries come from many threads (each video screen's
// request queue, the search plan's fetch, the sign-outs on leaving a screen): they run
// one at a time, in the order they came, and a sign-out frees nothing a tree reader
// still reads, nor waits for a peer's answer to a request under way; a request waiting for
// a sign-in's turn at the channel ends when its owner gives it up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MOS.h"

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/Download/CFileDownload.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/PlatformCallLock.h"
#include "KWYLib/Classes/ResData.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "Tests/KWYLib/PlatformFixture.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/StillChannelClock.h"

using namespace omtx2_sdk;
using namespace sdktest;
using namespace std::chrono_literals;

namespace {

standin::PlatformModel School()
{
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    standin::PlatformDomain school;
    school.name = "school";
    school.pus = {"P1", "P2"};
    m.root.domains = {school};
    m.pus = {Pu("P1", "Classroom", "WENC", {Res("IV", 0, "Cam"), Res("IA", 0, "Mic")}),
             Pu("P2", "Hall", "WENC", {Res("IV", 0, "Cam")})};
    return m;
}

int Login(uint16_t port)
{
    return KWY_Login("127.0.0.1", port, "user", "secret", "E", "0551", "iBelmaraKinderview", "", false, false);
}

using PlatformCallOrder = PlatformFixture;

// A person leaves a video while its sign-in is slow and opens another camera: a second
// sign-in starts while the first is under way. It waits for the first, then ends it
// (its notification thread is joined) and signs in itself: one session, no abort.
TEST_F(PlatformCallOrder, ASecondSignInWaitsForTheFirstAndReplacesIt)
{
    standin::AccessServerConfig cfg;
    cfg.user = "user";
    cfg.password = "secret";
    cfg.extension.platformFlag = 1;
    cfg.faults.holdRegistrations = true;
    server_ = std::make_unique<standin::AccessServer>(cfg);
    server_->setPlatform(School());
    ASSERT_TRUE(server_->start());

    std::atomic<int> first{-12345};
    std::atomic<int> second{-12345};
    std::thread a([&] { first = Login(server_->port()); });
    ASSERT_TRUE(server_->waitForHeld(1, 10s)) << "the first sign-in reached the platform";
    std::thread b([&] { second = Login(server_->port()); });
    // The second queues behind the first (the first is held, so it cannot have ended).
    const bool queued = kvtest::eventually([] { return SdkPlatformCalls().waiting() == 1; }, 1s);
    server_->setFaults(standin::AccessFaults{});
    server_->releaseHeldResponses();
    a.join();
    b.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 0);
    EXPECT_EQ(KWY_IsLoggedOut(), 0);
    // The first session was closed by the second: one stays open.
    EXPECT_TRUE(kvtest::eventually([&] { return server_->openRegistered() == 1; }, 10s))
        << server_->openRegistered() << " sessions open";
    TDomainInfo* root = nullptr;
    EXPECT_EQ(KWY_GetDomainInfo(root), 0);
}

// A reader of the tree (the search plan's fetch, the camera list's tree road) holds the
// tree while it reads; a sign-out asked meanwhile waits for it and frees the tree after.
TEST_F(PlatformCallOrder, ASignOutWaitsForATreeReader)
{
    Start(School());
    std::vector<std::string> names;
    std::atomic<bool> signedOut{false};
    std::thread out;
    {
        TreeReadLock reading;
        TDomainInfo* root = nullptr;
        ASSERT_EQ(KWY_GetDomainInfo(root), 0);
        ASSERT_EQ(root->vctSubDomain.size(), 1u);
        TDomainInfo* school = root->vctSubDomain[0];
        std::vector<void*> list;
        ASSERT_EQ(KWY_GetPUIDSets(school, list, false), 0);
        std::vector<TPUInfo*> pus(school->vctPUInfo.begin(), school->vctPUInfo.end());
        ASSERT_EQ(KWY_GetPUIDRes(school, pus, list, false), 0);

        out = std::thread([&] {
            KWY_Logout();
            signedOut = true;
        });
        // Either the sign-out queues behind the reader, or (wrongly) it has freed the tree.
        ASSERT_TRUE(kvtest::eventually([&] { return SdkPlatformCalls().waiting() == 1 || signedOut; }, 10s));
        for (TPUInfo* pu : school->vctPUInfo) {
            names.push_back(pu->strName);
            for (TPUResourceInfo* res : pu->vctPURes)
                names.push_back(res->strPUResType + ":" + res->strName);
        }
        EXPECT_FALSE(signedOut.load());
    }
    out.join();
    EXPECT_TRUE(signedOut.load());
    EXPECT_EQ(names, (std::vector<std::string>{"Classroom", "IV:Cam", "IA:Mic", "Hall", "IV:Cam"}));
    EXPECT_EQ(KWY_IsLoggedOut(), 1);
}

// Calls are served in the order they came: a sign-out asked before a tree query runs
// first, and the query then finds no session.
TEST_F(PlatformCallOrder, CallsAreServedInTheOrderTheyCame)
{
    Start(School());
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    std::atomic<int> queried{-12345};
    std::thread signOut;
    std::thread query;
    {
        TreeReadLock holding;
        signOut = std::thread([] { KWY_Logout(); });
        ASSERT_TRUE(kvtest::eventually([] { return SdkPlatformCalls().waiting() == 1; }, 10s));
        query = std::thread([&] {
            TDomainInfo* again = nullptr;
            queried = KWY_GetDomainInfo(again);
        });
        ASSERT_TRUE(kvtest::eventually([] { return SdkPlatformCalls().waiting() == 2; }, 10s));
    }
    signOut.join();
    query.join();
    // Asked after the sign-out, it ran after it: the session and its record are gone.
    EXPECT_EQ(queried.load(), KWY_ERR_NO_CHANNEL);
}

// The application's end gives its sign-out a bounded wait for its turn: a turn given up
// passes to whoever asked after it, in order, and one that is free is taken at once.
TEST(EndOnTheWireSignOut, ATurnGivenUpPassesToWhoeverAskedAfter)
{
    PlatformCallLock calls;
    ASSERT_TRUE(calls.tryLockFor(0ms)) << "free: taken at once";
    ASSERT_TRUE(calls.tryLockFor(0ms)) << "the holder takes it again";
    calls.unlock();
    std::atomic<bool> gaveUp{false};
    std::thread ending([&] { gaveUp = !calls.tryLockFor(20ms); });
    ASSERT_TRUE(kvtest::eventually([&] { return calls.waiting() == 1 || gaveUp.load(); }, 10s));
    std::atomic<bool> reader{false};
    std::thread after([&] {
        calls.lock();
        reader = true;
        calls.unlock();
    });
    ending.join();
    EXPECT_TRUE(gaveUp.load());
    ASSERT_TRUE(kvtest::eventually([&] { return calls.waiting() == 1; }, 10s)) << "the one after it waits";
    EXPECT_FALSE(reader.load());
    calls.unlock();
    after.join();
    EXPECT_TRUE(reader.load());
    EXPECT_EQ(calls.waiting(), 0);
    EXPECT_TRUE(calls.tryLockFor(0ms));
    calls.unlock();
}

using PlatformOwnerSdk = PlatformFixture;

// A stream start reads the login record (whether the login is the platform's) under the
// lock of the platform calls: a sign-out asked before it, waiting for a tree reader, frees
// the record first and gives the start up, which then reads nothing of what was freed.
TEST_F(PlatformOwnerSdk, AStreamStartReadsTheLoginRecordOnlyUnderTheLockASignOutFreesItUnder)
{
    Start(School());
    TDomainInfo* root = nullptr;
    ASSERT_EQ(KWY_GetDomainInfo(root), 0);
    // A camera node of the application's own (no link into the tree), as the camera list
    // makes it from the web service's record.
    TPUResourceInfo camera;
    camera.strPUID = "P1";
    camera.strPUResType = "IV";
    TIVData data;
    camera.pResData = &data;
    std::atomic<int> started{-12345};
    std::thread signOut;
    std::thread start;
    {
        TreeReadLock holding;
        signOut = std::thread([] { KWY_Logout(); });
        ASSERT_TRUE(kvtest::eventually([] { return SdkPlatformCalls().waiting() == 1; }, 10s));
        start = std::thread([&] {
            TPUResourceInfo* res = &camera;
            KWY_AddStream(7);
            started = KWY_PlayVideo(&res, 7, "0", nullptr, 0, false, "", 15, 0, "H264");
        });
        EXPECT_TRUE(kvtest::eventually([] { return SdkPlatformCalls().waiting() == 2; }, 10s))
            << "the start read the login record without the lock";
    }
    signOut.join();
    start.join();
    // The sign-out, first, gave the start up; the start read no freed record on its way.
    EXPECT_EQ(started.load(), KWY_ERR_STREAM_REMOVED);
    KWY_RemoveStream(7);
    KWY_StopVideo();
    camera.pResData = nullptr;
}

// ---- the notification thread ------------------------------------------------------

// The notification thread's idle waits, held until the test lets one end. The thread is
// known by the first event it hands on; every other sleep of the C base sleeps as ever.
struct IdleGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id reader;           // guarded by mutex
    int held = 0;                     // idle waits of the reader under way
    int allowed = 0;                  // idle waits the test lets end
    bool open = false;                // every idle wait ends
    std::vector<std::string> events;  // the IDs handed on, in order
};
std::atomic<IdleGate*> g_idleGate{nullptr};

void GatedMillis(unsigned ms)
{
    if (IdleGate* gate = g_idleGate.load()) {
        std::unique_lock lock(gate->mutex);
        if (std::this_thread::get_id() == gate->reader) {
            ++gate->held;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open || gate->allowed > 0; });
            if (!gate->open) --gate->allowed;
            --gate->held;
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void RealSeconds(unsigned s)
{
    std::this_thread::sleep_for(std::chrono::seconds(s));
}

void OnGatedEvent(void* user, _TEventInfo event, int code)
{
    auto* gate = static_cast<IdleGate*>(user);
    std::lock_guard lock(gate->mutex);
    gate->reader = std::this_thread::get_id();
    gate->events.push_back(code == 0 ? event.strID : "error " + std::to_string(code));
    gate->changed.notify_all();
}

standin::AccessEvent Event(const std::string& id)
{
    standin::AccessEvent e;
    e.id = id;
    e.time = 5;
    e.level = "1";
    e.srcType = 1;
    e.srcId = "P1";
    e.resType = "IV";
    return e;
}

class OwnListsAndTextsNotifications : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        g_idleGate = &gate_;
        MOS_SetSleepHooks(&RealSeconds, &GatedMillis);
    }
    void TearDown() override
    {
        {
            std::lock_guard lock(gate_.mutex);
            gate_.open = true;
        }
        gate_.changed.notify_all();
        KWY_SetEventCallBack(nullptr, nullptr);
        PlatformFixture::TearDown();  // the notification thread ends
        MOS_SetSleepHooks(nullptr, nullptr);
        g_idleGate = nullptr;
    }
    // Waits (at most 10 s) until `done` holds of the gate.
    bool Until(const std::function<bool(const IdleGate&)>& done)
    {
        std::unique_lock lock(gate_.mutex);
        return gate_.changed.wait_for(lock, 10s, [&] { return done(gate_); });
    }
    IdleGate gate_;
};

// A notification that is not a well-formed event is dropped and the next one is read at
// once: with the thread's idle waits held, the event behind a dropped one still comes.
TEST_F(OwnListsAndTextsNotifications, AfterADroppedNotificationTheNextIsReadAtOnce)
{
    Start(School());
    KWY_SetEventCallBack(&OnGatedEvent, &gate_);
    ASSERT_EQ(server_->pushEvent(Event("E_FIRST")), 1);
    ASSERT_TRUE(Until([](const IdleGate& g) { return g.held == 1; })) << "the reader idles after the first event";
    // Two notifications come while it idles: one without the event's mandatory parts, then
    // a good one. A request of this thread, answered behind them, reads both off the channel.
    ASSERT_EQ(server_->push("<M Type=\"Event\"><E ID=\"x\"></E></M>"), 1);
    ASSERT_EQ(server_->pushEvent(Event("E_NEXT")), 1);
    TPUResourceInfo camera = Camera("P1", 0);
    KWY_MoveToPresetPos(1, &camera);
    {
        std::lock_guard lock(gate_.mutex);
        gate_.allowed = 1;
    }
    gate_.changed.notify_all();
    // One idle wait ends; none more is let end before the good event is handed on.
    EXPECT_TRUE(Until([](const IdleGate& g) { return g.events.size() == 2; }));
    std::lock_guard lock(gate_.mutex);
    EXPECT_EQ(gate_.events, (std::vector<std::string>{"E_FIRST", "E_NEXT"}));
}

// ---- a sign-out never waits on the wire -------------------------------------------------

using NoWireWaitSignOut = PlatformFixture;

// A sign-out, or another sign-in, while a request waits for a storage unit that never
// answers: the request's transaction is given up, it ends as a closed connection would, and
// the sign-out or sign-in goes on at once. The channels' clock stands still, so the request
// would never time out by itself.
TEST_F(NoWireWaitSignOut, ASignOutOrAnotherSignInEndsTheWaitsOfTheRequestsUnderWay)
{
    Start(School());
    const struct {
        const char* name;
        std::function<int()> close;
    } rows[] = {
        {"a sign-out", [] { return KWY_Logout(); }},
        {"another sign-in", [this] { return Login(server_->port()); }},
    };
    for (const auto& row : rows) {
        if (KWY_IsLoggedOut()) {
            ASSERT_EQ(Login(server_->port()), 0) << row.name;
        }
        standin::AccessFaults faults;
        faults.unansweredOptIds = {"CTL_SC_DownLoadFile"};
        server_->setFaults(faults);
        const std::size_t asked = Sent("CTL_SC_DownLoadFile").size();
        auto still = std::make_unique<kvtest::StillChannelClock>();
        std::atomic<int> answered{-12345};
        std::thread request([&] {
            TCUCommonMsgRspFrame rsp;
            answered = CCU_NC::Instance()->DoCommonRequest(
                NC_DST_PU, "P1", OneResourceRequest("C", "SC", 0, "CTL_SC_DownLoadFile"), rsp);
        });
        ASSERT_TRUE(kvtest::eventually([&] { return Sent("CTL_SC_DownLoadFile").size() > asked; })) << row.name;
        std::atomic<int> closed{-12345};
        std::thread closing([&] { closed = row.close(); });
        EXPECT_TRUE(kvtest::eventually([&] { return closed.load() != -12345; }, 1s)) << row.name;
        // Before the checks below: a closing still stuck behind the request ends once the
        // channels' clock runs again and the request times out.
        still.reset();
        closing.join();
        request.join();
        EXPECT_EQ(closed.load(), 0) << row.name;
        EXPECT_EQ(answered.load(), -3006) << row.name << ": ended as by a closed connection";
        server_->setFaults({});
    }
}

// ---- a request never waits out a sign-in it was given up during ----------------------

using NoWireWaitSignIn = PlatformFixture;

// A sign-in holds the channel and the lock of the platform calls while the access server
// keeps it waiting (up to the connect time-out; here for ever, as the channels' clock
// stands still). A recording search, a file's download or a picture's (which reads the
// login record under that lock) waiting for its turn meanwhile ends at its next poll once
// it is given up, while the sign-in still waits, or once the application ends; it ends as a
// given-up or a closed exchange, and asks nothing.
TEST_F(NoWireWaitSignIn, ASearchOrDownloadGivenUpDuringASignInEndsBeforeTheSignIn)
{
    Start(School());
    enum class Ask { Search, Download, PictureDownload };
    enum class End { GivenUp, ApplicationEnded };
    const struct {
        const char* name;
        Ask ask;
        End end;
        int result;
    } rows[] = {
        {"a recording search given up", Ask::Search, End::GivenUp, KWY_ERR_STREAM_REMOVED},
        {"a download given up", Ask::Download, End::GivenUp, KWY_ERR_STREAM_REMOVED},
        {"a recording search at the application's end", Ask::Search, End::ApplicationEnded, -3006},
        {"a download at the application's end", Ask::Download, End::ApplicationEnded, -3006},
        {"a picture's download given up", Ask::PictureDownload, End::GivenUp, KWY_ERR_STREAM_REMOVED},
        {"a picture's download at the application's end", Ask::PictureDownload, End::ApplicationEnded, -3006},
    };
    for (const auto& row : rows) {
        standin::AccessFaults held;
        held.holdRegistrations = true;
        server_->setFaults(held);
        auto still = std::make_unique<kvtest::StillChannelClock>();
        std::atomic<int> signedIn{-12345};
        std::thread signIn([&] { signedIn = Login(server_->port()); });
        EXPECT_TRUE(server_->waitForHeld(1, 10s)) << row.name << ": the sign-in reached the access server";
        const std::size_t requests = RequestCount();

        CCSearch search;
        CFileDownload download;
        TPUResourceInfo camera = Camera("P1", 0);
        _TSearchCondition condition;
        condition.vctRes = {&camera};
        condition.uBeginTime = 1700000000;
        condition.uEndTime = 1700003600;
        TPUResourceInfo storage = Camera("CSU1", 0, "SC");
        TPUResourceInfo disk = Camera("P2", 0, "SG");
        _TDownloadTaskInfo task;
        task.pStorage = &storage;
        task.strFile = "/rec/r.mp4";
        if (row.ask == Ask::PictureDownload) {
            task.pStorage = &disk;
            task.strFile = "20231115061500_07.jpg";
            task.bCefs = true;
        }
        std::atomic<int> result{-12345};
        std::atomic<bool> ended{false};
        std::chrono::steady_clock::time_point returned;
        std::thread request([&] {
            std::vector<_TPUResFileInfo> found;
            result = row.ask == Ask::Search
                         ? search.StartSearch(&condition, found, kSearchPlatformRecords, nullptr, 0, 100)
                         : download.StartDownloadFile(&task);
            returned = std::chrono::steady_clock::now();
            ended = true;
        });
        const bool waits = kvtest::eventually(
            [&] {
                return row.ask == Ask::PictureDownload ? SdkPlatformCalls().waiting() == 1
                                                       : CCU_NC::Instance()->RequestsAwaitingChannel() == 1;
            },
            10s);
        EXPECT_TRUE(waits) << row.name << ": it waits for the sign-in's turn";
        const auto gaveUp = std::chrono::steady_clock::now();
        if (row.end == End::ApplicationEnded) {
            MOS_SetAppEnded(1);
        } else if (row.ask == Ask::Search) {
            search.Cancel();
        } else {
            download.Cancel();
        }
        EXPECT_TRUE(kvtest::eventually([&] { return ended.load(); }, 1s)) << row.name;
        if (row.end == End::GivenUp) {
            // The sign-in is still held: the request did not wait it out.
            EXPECT_EQ(signedIn.load(), -12345) << row.name << ": ended before the sign-in";
        }
        // Before the checks below: a sign-in and a request still stuck end once the access
        // server answers and the channels' clock runs again.
        server_->setFaults({});
        server_->releaseHeldResponses();
        still.reset();
        signIn.join();
        request.join();
        MOS_SetAppEnded(0);
        if (waits) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(returned - gaveUp);
            std::printf("%s: returned %lld ms after the give-up\n", row.name, static_cast<long long>(took.count()));
        }
        EXPECT_EQ(result.load(), row.result) << row.name;
        EXPECT_EQ(RequestCount(), requests) << row.name << ": nothing asked";
        EXPECT_FALSE(download.IsDownloading()) << row.name;
    }
}

}  // namespace
