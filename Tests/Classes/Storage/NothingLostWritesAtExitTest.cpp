// What the teacher wrote outlives the application's end. Each case runs in a process of
// its own, signed in at a web service that holds the chat poll: the teacher's writes queue
// behind it (or her moment's pictures wait for their upload tokens, held too), the service
// stops answering at all, and the application ends: its window closes, or the desktop asks
// the process to end (SIGTERM). The process must end by itself within a few seconds (two
// from the signal), cleanly and with status 0, whatever the service does. Then, in the test's
// own process and with the same data folder, another account's sign-in sends none of
// those writes, and the writer's sign-in sends each once, in the order made. A unit of
// the object store given just before the end reaches the store's file too.
#include "Classes/app/AppDelegate.h"
#include "Classes/model/ChatInfo.h"
#include "Classes/session/ImageCodec.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/shell/ObjectStore.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/FetchedResultsController.h"
#include "Platform/Core/ObjectStore.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/UserDefaults.h"
#include "Classes/app/EndSignals.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Classes/Storage/StorageTest.h"
#include "Tests/Support/MemoryCredentials.h"
#include "Tests/Support/ProcessEnd.h"
#include "Tests/Support/RunFolder.h"

#include <gmock/gmock.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace kvtest::ending;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kWriter = "13800000000";
constexpr const char* kWriterPassword = "secret-1";
constexpr const char* kOther = "13900000000";
constexpr const char* kOtherPassword = "secret-2";

// What the teacher has written when the application ends.
enum class Written { Chat, CommentLikeDelete, Moment };
// Where her writes are when the process is killed: a chat message on the wire (the
// service has it and holds its answer) with a comment behind it, or both behind a held
// chat poll.
enum class Killed { AfterASend, BehindAHeldPoll };
// How it ends: its window closes (the event loop has returned), or the desktop asks the
// process to end while the loop runs.
enum class Ending { WindowClosed, Terminated };
// From the signal to the process's exit.
constexpr std::chrono::seconds kEndAfterSignal{2};
// The file in which a case's process notes when its end came.
constexpr const char* kEndedAt = "ended-at";
// An answer the service sends this long before the end's turn is over reaches the turn,
// waiting for it on loopback, within it.
constexpr auto kReadingTheAnswer = std::chrono::milliseconds(150);

kv::model::Image picture(uint32_t side, uint8_t shade)
{
    kv::model::Image image;
    image.width = side;
    image.height = side;
    image.rgba.resize(size_t{side} * side * 4);
    for (size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = static_cast<uint8_t>((i * 7 + shade) & 0xFF);
    return image;
}

const std::vector<kv::model::Image>& twoPictures()
{
    static const std::vector<kv::model::Image> pictures = {picture(24, 1), picture(32, 2)};
    return pictures;
}

// The actions that are the teacher's writes, as the service takes them.
bool isWrite(const std::string& action)
{
    for (const char* write : {"user_send_chat", "user_discuss_topic", "user_support_topic", "del_topic", "send_topic"})
        if (action == write)
            return true;
    return false;
}

class NothingLostWritesAtExit : public storagetest::StorageTest {
protected:
    // Signs the process's session in at a service that answers nothing else, lets the
    // teacher write `what`, ends the application `how`, as its main() does, and ends the
    // process.
    [[noreturn]] void endWith(Written what, Ending how, const fs::path& root)
    {
        // The test's own waits from here on: the main thread is no screen's.
        watch_.finish();
        // Made afresh here: each case's process runs the test's body again up to its own
        // case, and the folders of the cases before it are read once all have run.
        fs::remove_all(root);
        platform::Paths::setDataRoot(root);
        platform::UserDefaults::reloadForTesting();
        platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
        need(kv::shell::ObjectStore::setupStack(root / kv::shell::ObjectStore::kStoreName));
        static standin::WebService* web = new standin::WebService; // never stopped, as a real server
        need(web->start());
        web->addAccount({kWriter, kWriterPassword});
        for (const char* action : {"get_chat_record", "keepalive", "get_uploadfile_token"})
            web->setActionReply(action, standin::Reply::slow(std::chrono::hours(1)));
        platform::UserDefaults::standard().setString(kv::kDefaultsRedirectUrl, web->webServiceUrl());
        kv::MyCameraUser& session = kv::MyCameraUser::sharedUser();
        session.setPhoneNum(kWriter);
        session.setLocalPwd(kWriterPassword);
        need(session.login() == 0);
        // Two seconds on, the worker polls the chat, and the poll is held.
        need(eventuallyAdvancing([] { return web->heldCount() == 1; }, 1.0, 50ms, 30s));
        switch (what) {
        case Written::Chat: need(session.sendChat("放学前的消息", "18", "17", "-1") == 0); break;
        case Written::CommentLikeDelete:
            need(session.sendComment("3", "好的", std::nullopt) == 0);
            need(session.sendSupport("3") == 0);
            need(session.deleteNiceMoment("4") == 0);
            break;
        case Written::Moment:
            session.sendNiceMoment("两张", "0", "", twoPictures(), "5", "3");
            need(eventually([] { return web->requestsFor("get_uploadfile_token").size() == 2; }, 30s));
            break;
        }
        // A chat row the chat screen stores as it sends, its unit behind one still running
        // when the application ends. The chat screen stays open on the window, which lives
        // as long as the process, so its list of the store's rows keeps the store: nothing
        // frees it by itself at exit.
        std::shared_ptr<platform::ObjectStore> store = kv::model::sharedStore();
        static auto* openChat = new platform::FetchedResultsController(store, {kv::model::ChatInfo::kEntity, {}, {}});
        (void)openChat;
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // The unit running at the end still takes half a second after it (a large poll's
        // rows, a slow disk): the process must not be gone before it and the one behind it.
        store->save([ended](platform::ObjectContext&) {
            while (!ended->load())
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(500ms);
            return true;
        });
        store->save([](platform::ObjectContext& ctx) {
            auto row = kv::model::ChatInfo::insertNumbered(ctx);
            if (!row)
                return false;
            row->setContent(std::string("written before the end"));
            return !ctx.failed();
        });
        // From here the service answers nothing at all: the end's turn gets no answer.
        web->setSilent(true);
        int status = 0;
        if (how == Ending::Terminated) {
            // As main() runs the application: the end signals watched, the loop run until
            // one comes (the desktop's session ends, at any moment), then the end.
            kv::app::endOnSignals();
            endWithinAFewSeconds(kEndAfterSignal);
            need(::kill(::getpid(), SIGTERM) == 0);
            status = QApplication::exec();
        } else {
            endWithinAFewSeconds();
        }
        // The end of the state the screens read, as the application's delegate is both.
        kv::app::endApplication(*delegate);
        ended->store(true);
        endProcess(status);
    }

    // Signs the process's session in, lets the teacher write a chat message and a comment
    // and kills the process (a crash, the kernel's out-of-memory killer) where `how` says.
    [[noreturn]] void killWith(Killed how, const fs::path& root)
    {
        watch_.finish();
        fs::remove_all(root);
        platform::Paths::setDataRoot(root);
        platform::UserDefaults::reloadForTesting();
        platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
        need(kv::shell::ObjectStore::setupStack(root / kv::shell::ObjectStore::kStoreName));
        static standin::WebService* web = new standin::WebService; // killed with the process
        need(web->start());
        web->addAccount({kWriter, kWriterPassword});
        web->setActionReply("keepalive", standin::Reply::slow(std::chrono::hours(1)));
        web->setActionReply(how == Killed::AfterASend ? "user_send_chat" : "get_chat_record",
                            standin::Reply::slow(std::chrono::hours(1)));
        platform::UserDefaults::standard().setString(kv::kDefaultsRedirectUrl, web->webServiceUrl());
        kv::MyCameraUser& session = kv::MyCameraUser::sharedUser();
        session.setPhoneNum(kWriter);
        session.setLocalPwd(kWriterPassword);
        need(session.login() == 0);
        if (how == Killed::BehindAHeldPoll)
            need(eventuallyAdvancing([] { return web->heldCount() == 1; }, 1.0, 50ms, 30s));
        need(session.sendChat("先写的", "18", "17", "-1") == 0);
        need(session.sendComment("3", "后写的", std::nullopt) == 0);
        // The chat message on the wire, the service holding its answer.
        if (how == Killed::AfterASend)
            need(eventuallyAdvancing([] { return web->heldCount() == 1; }, 1.0, 50ms, 30s));
        kv::outbox::queue().sync([] {}); // both are in the outbox by now
        std::raise(SIGKILL);
        std::_Exit(kNotReached);
    }

    // Signs the process's session in at the test's own service (`url`), sends a chat
    // message, and ends the application `mainAfter` after the message went on the wire;
    // the process must be gone within two seconds of the end.
    [[noreturn]] void sendJustBeforeTheEnd(const std::string& url, const std::string& text,
                                           std::chrono::milliseconds mainAfter, const fs::path& root)
    {
        watch_.finish();
        fs::remove_all(root);
        platform::Paths::setDataRoot(root);
        platform::UserDefaults::reloadForTesting();
        platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
        need(kv::shell::ObjectStore::setupStack(root / kv::shell::ObjectStore::kStoreName));
        platform::UserDefaults::standard().setString(kv::kDefaultsRedirectUrl, url);
        kv::MyCameraUser& session = kv::MyCameraUser::sharedUser();
        session.setPhoneNum(kWriter);
        session.setLocalPwd(kWriterPassword);
        need(session.login() == 0);
        need(session.sendChat(text, "18", "17", "-1") == 0);
        // On the wire: the worker, on the test's clock, has taken it from its queue.
        need(eventuallyAdvancing([&] { return session.queuedRequestCount() == 0; }, 1.0, 50ms, 30s));
        std::this_thread::sleep_for(mainAfter);
        endWithinAFewSeconds(2s);
        // When the end came, for the test to read the time its turn had.
        std::ofstream(root / kEndedAt) << std::chrono::steady_clock::now().time_since_epoch().count();
        kv::app::endApplication(*delegate);
        endProcess(0);
    }

    // The test's own process: a session over a service that answers, on `root`.
    std::unique_ptr<kv::MyCameraUser> sessionOn(standin::WebService& web, const fs::path& root)
    {
        platform::Paths::setDataRoot(root);
        defaults_ = std::make_unique<platform::UserDefaults>(root / "after.plist");
        kv::MyCameraUser::Environment env;
        env.defaults = defaults_.get();
        env.credentials = &credentials_;
        env.redirectAddress = web.redirectUrl();
        env.deviceIdentifier = [] { return std::string("DEV-1"); };
        return std::make_unique<kv::MyCameraUser>(std::move(env));
    }
    // Signs `phone` in and lets its worker pass once a second of virtual time until `done`
    // holds and five passes more, at most `passes` in all. Each pass's write, handed to the
    // writes' lane, is settled before the next second: a loaded machine's lane would
    // otherwise still be on its first write when the passes have all gone by.
    bool signInAndRun(kv::MyCameraUser& session, const std::string& phone, const std::string& password,
                      const std::function<bool()>& done, int passes)
    {
        session.waitForSignOut();
        session.setPhoneNum(phone);
        session.setLocalPwd(password);
        if (session.login() != 0)
            return false;
        int extra = 5;
        for (int i = 0; i < passes && extra > 0; ++i) {
            if (!clock_.waitForSleepers(1))
                return false;
            session.waitForWriteLane();
            clock_.advance(1s);
            session.waitForUploadQueue();
            pump();
            if (done())
                --extra;
        }
        return done();
    }

    // On the data folder `root` a process left: another account's sign-in sends none of
    // the writes, the writer's sends each once, in order (`writes`), under her session.
    // The writes the service took, for a closer look.
    std::vector<standin::RecordedRequest> writerTakesEachOnce(const fs::path& root,
                                                              const std::vector<std::string>& writes)
    {
        standin::WebService web;
        EXPECT_TRUE(web.start());
        web.addAccount({kWriter, kWriterPassword});
        web.addAccount({kOther, kOtherPassword, "S-0815", "18"});
        std::unique_ptr<kv::MyCameraUser> session = sessionOn(web, root);
        const auto writesTaken = [&] {
            std::vector<standin::RecordedRequest> out;
            for (const auto& r : web.requests())
                if (isWrite(r.action))
                    out.push_back(r);
            return out;
        };
        {
            uitest::TestBodyWork signingIn;
            EXPECT_FALSE(signInAndRun(
                *session, kOther, kOtherPassword, [&] { return !writesTaken().empty(); }, 8))
                << "nothing of it under another account";
        }
        session->logout();
        {
            uitest::TestBodyWork signingIn;
            EXPECT_TRUE(signInAndRun(
                *session, kWriter, kWriterPassword, [&] { return writesTaken().size() >= writes.size(); }, 60));
        }
        const auto taken = writesTaken();
        std::vector<std::string> actions;
        for (const auto& r : taken)
            actions.push_back(r.action);
        EXPECT_EQ(actions, writes) << "each once, in the order written";
        // The pictures the service received, by upload token, before it goes.
        uploaded_.clear();
        for (const auto& r : taken) {
            for (const auto& image : r.content.value("images", json::array())) {
                const std::string url = image.value("fileurl", "");
                const size_t at = url.find("upload-");
                if (at == std::string::npos)
                    continue;
                const std::string token = url.substr(at + 7, url.rfind('.') - at - 7);
                uploaded_[token] = web.uploadedBytes(token).value_or("");
            }
        }
        for (const auto& r : taken) {
            EXPECT_EQ(r.content.value("mobilephone", ""), kWriter) << r.action;
            EXPECT_EQ(r.content.value("sessionId", ""), session->sessionID()) << r.action;
        }
        {
            uitest::TestBodyWork ending;
            session.reset();
        }
        web.stop();
        return taken;
    }

    std::unique_ptr<platform::UserDefaults> defaults_;
    kvtest::MemoryCredentials credentials_;
    std::map<std::string, std::string> uploaded_; // the pictures writerTakesEachOnce's service received
};

// Closing the window, or the desktop's SIGTERM, while the web service keeps the
// application waiting: the process ends at once with status 0, and what the teacher wrote
// reaches the service at her next sign-in.
TEST_F(NothingLostWritesAtExit, WritesQueuedAtTheEndGoAtTheWritersNextSignIn)
{
    // The program runs threads from its load: each case runs it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path base = kvtest::runFolder(KV_TEST_RUN_DIR, "nothing-lost-at-exit");
    const kvtest::RunFolderRemoval removal(base);
    const struct {
        const char* name;
        Written what;
        Ending how;
        std::vector<std::string> writes; // as the service takes them at the next sign-in
    } rows[] = {
        {"a chat message behind a held chat poll", Written::Chat, Ending::WindowClosed, {"user_send_chat"}},
        {"a comment, a like and a delete behind a held chat poll",
         Written::CommentLikeDelete,
         Ending::WindowClosed,
         {"user_discuss_topic", "user_support_topic", "del_topic"}},
        {"a moment with two pictures being published", Written::Moment, Ending::WindowClosed, {"send_topic"}},
        {"a chat message behind a held chat poll, and SIGTERM", Written::Chat, Ending::Terminated, {"user_send_chat"}},
    };
    const auto folderOf = [&](const auto& row) { return base / std::to_string(&row - rows); };
    {
        // Waiting for each case's process is the test's own work.
        uitest::TestBodyWork cases;
        const NoLeakScanInCases noLeakScan;
        for (const auto& row : rows)
            EXPECT_EXIT(endWith(row.what, row.how, folderOf(row)),
                        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")))
                << row.name;
    }

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path root = folderOf(row);
        // The unit given before the end reached the store's file.
        {
            auto opened =
                platform::ObjectStore::open(root / kv::shell::ObjectStore::kStoreName, kv::model::kinderviewModel());
            ASSERT_TRUE(opened.store);
            const auto rows = opened.store->mainContext().fetch({kv::model::ChatInfo::kEntity, {}, {}});
            ASSERT_TRUE(rows);
            EXPECT_EQ(rows->size(), 1u) << "the unit given before the end";
            if (rows->size() == 1) {
                EXPECT_EQ(kv::model::ChatInfo(rows->front()).content(), std::string("written before the end"));
            }
            opened.store->close();
        }

        const auto taken = writerTakesEachOnce(root, row.writes);
        if (row.what == Written::Chat && !taken.empty()) {
            EXPECT_NE(taken[0].content.value("content", "").find(platform::base64Encode("放学前的消息")),
                      std::string::npos);
        }
        if (row.what == Written::Moment && !taken.empty()) {
            const json images = taken[0].content.value("images", json::array());
            ASSERT_EQ(images.size(), 2u) << "with both its pictures";
            for (size_t i = 0; i < images.size(); ++i) {
                const std::string url = images[i].value("fileurl", "");
                const size_t at = url.find("upload-");
                ASSERT_NE(at, std::string::npos);
                EXPECT_EQ(uploaded_.at(url.substr(at + 7, url.rfind('.') - at - 7)),
                          kv::encodeJpeg(twoPictures()[i], 0.5))
                    << "picture " << i + 1;
            }
        }
    }
    platform::Paths::setDataRoot({});
}

class OutboxAnswersAtTheEnd : public NothingLostWritesAtExit {};

// A chat message sent just before the window closes, to a service that answers it in
// 150 or 800 ms: the end waits for its answer (at most a second), never sends it beside
// itself, and leaves it out of the outbox once answered. Taken exactly once, counting the
// writer's next sign-in.
TEST_F(OutboxAnswersAtTheEnd, AChatSentJustBeforeTheEndIsTakenExactlyOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path base = kvtest::runFolder(KV_TEST_RUN_DIR, "outbox-answers-at-the-end");
    const kvtest::RunFolderRemoval removal(base);
    // The service is the test's own, over loopback: each case's process is told where by
    // the environment it starts with (its own run of this body leaves the value as it is).
    standin::WebService web;
    ASSERT_TRUE(web.start());
    web.addAccount({kWriter, kWriterPassword});
    ::setenv("KV_TEST_END_SERVICE", web.webServiceUrl().c_str(), 0);
    const std::string url = std::getenv("KV_TEST_END_SERVICE");
    const struct {
        std::chrono::milliseconds answer;
        std::chrono::milliseconds mainAfter;
    } rows[] = {{150ms, 0ms}, {150ms, 50ms}, {150ms, 100ms}, {800ms, 0ms}, {800ms, 50ms}, {800ms, 100ms}};
    const auto textOf = [&](const auto& row) { return "放学前的消息 " + std::to_string(&row - rows); };
    const auto folderOf = [&](const auto& row) { return base / std::to_string(&row - rows); };
    {
        uitest::TestBodyWork cases;
        const NoLeakScanInCases noLeakScan;
        for (const auto& row : rows) {
            web.setActionReply("user_send_chat", standin::Reply::slow(row.answer));
            EXPECT_EXIT(sendJustBeforeTheEnd(url, textOf(row), row.mainAfter, folderOf(row)),
                        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")))
                << "answered in " << row.answer.count() << " ms, main returned after " << row.mainAfter.count()
                << " ms";
        }
    }
    web.setActionReply("user_send_chat", standin::Reply::ok(json::object()));
    const auto takenOf = [&](const std::string& text) {
        size_t n = 0;
        for (const auto& r : web.requestsFor("user_send_chat"))
            if (r.content.value("content", "").find(platform::base64Encode(text)) != std::string::npos)
                ++n;
        return n;
    };
    // When the service answered the row's message: its reply's delay counts from when the
    // request was read.
    const auto answeredAt = [&](const auto& row) {
        for (const auto& r : web.requestsFor("user_send_chat"))
            if (r.content.value("content", "").find(platform::base64Encode(textOf(row))) != std::string::npos)
                return std::optional(r.received + row.answer);
        return std::optional<std::chrono::steady_clock::time_point>();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(textOf(row));
        const std::optional<std::chrono::steady_clock::time_point> answered = answeredAt(row);
        ASSERT_TRUE(answered) << "it went on the wire before the end";
        int64_t endedAt = 0;
        std::ifstream(folderOf(row) / kEndedAt) >> endedAt;
        const auto turnEnded = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(endedAt)) +
                               kv::MyCameraUser::kEndTurn;
        std::unique_ptr<kv::MyCameraUser> session = sessionOn(web, folderOf(row));
        {
            uitest::TestBodyWork signingIn;
            signInAndRun(*session, kWriter, kWriterPassword, [] { return false; }, 6);
        }
        const auto slack = std::chrono::duration_cast<std::chrono::milliseconds>(turnEnded - *answered);
        if (*answered + kReadingTheAnswer <= turnEnded) {
            EXPECT_EQ(takenOf(textOf(row)), 1u)
                << "answered in " << row.answer.count() << " ms, main returned after " << row.mainAfter.count()
                << " ms; the answer came " << slack.count() << " ms before the end's turn was over";
        } else {
            // A machine so loaded that the request reached the service too late for its
            // answer to come within the end's second: the turn cut it at its deadline and it
            // stayed kept, the one write the service may take twice. Never lost.
            EXPECT_GE(takenOf(textOf(row)), 1u);
            EXPECT_LE(takenOf(textOf(row)), 2u);
        }
        {
            uitest::TestBodyWork ending;
            session.reset();
        }
    }
    ::unsetenv("KV_TEST_END_SERVICE");
    platform::Paths::setDataRoot({});
}

// The process is killed with the teacher's writes in hand: the next process's sign-in of
// her account sends each once, in order.
TEST_F(NothingLostWritesAtExit, WritesOutliveAKill)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path base = kvtest::runFolder(KV_TEST_RUN_DIR, "nothing-lost-at-a-kill");
    const kvtest::RunFolderRemoval removal(base);
    const struct {
        const char* name;
        Killed how;
    } rows[] = {
        {"after the chat message was sent, before its answer", Killed::AfterASend},
        {"behind a held chat poll", Killed::BehindAHeldPoll},
    };
    {
        uitest::TestBodyWork cases;
        const NoLeakScanInCases noLeakScan;
        for (const auto& row : rows)
            EXPECT_EXIT(killWith(row.how, base / std::to_string(static_cast<int>(row.how))),
                        ::testing::KilledBySignal(SIGKILL), "")
                << row.name;
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto taken = writerTakesEachOnce(base / std::to_string(static_cast<int>(row.how)),
                                               {"user_send_chat", "user_discuss_topic"});
        if (!taken.empty()) {
            EXPECT_NE(taken[0].content.value("content", "").find(platform::base64Encode("先写的")), std::string::npos);
        }
    }
    platform::Paths::setDataRoot({});
}

} // namespace
