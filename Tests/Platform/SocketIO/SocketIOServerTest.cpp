// The whole client (Qt WebSockets transport) against the stand-in comment server on
// loopback, each case in engine 3 and in engine 4: what the server sees of the address,
// events with objects and scalars, acknowledgements, heartbeats over time, the server's
// closes, a refused namespace and a closed port. Real time: the heartbeats are short.
#include "Platform/SocketIO/SocketIOClient.h"
#include "Standin/CommentServer/CommentServer.h"

#include "Platform/Core/MainQueue.h"
#include "Tests/Support/Loopback.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace platform::socketio;
using namespace std::chrono_literals;
using standin::CommentServer;

namespace {

class SocketIOServerTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // Each test starts from a fresh main queue bound to the test's thread, which is where the
        // runEventsUntil loops below do their waiting.
        platform::MainQueue::resetForTesting();
        platform::MainQueue::bindToCurrentThread();
        CommentServer::Options o;
        // Short heartbeats, so the 1.5-second wait in StaysConnectedOverManyHeartbeats covers
        // about seven ping intervals.
        o.pingInterval = 200ms;
        o.pingTimeout = 300ms;
        server = std::make_unique<CommentServer>(o);
        ASSERT_TRUE(server->start());
    }
    void TearDown() override
    {
        // The client goes first, and the queue runs for 50 ms so work left by its shutdown runs
        // while the server is still up.
        client.reset();
        runEventsUntil([] { return false; }, 50ms);
        server.reset();
        platform::MainQueue::resetForTesting();
    }

    // Connects to the camera and waits for the completion.
    std::string connect(const std::string& address)
    {
        Options o;
        o.eio = GetParam();
        client = std::make_unique<SocketIOClient>(o);
        // Close reasons and received events are collected in arrival order, as text, for
        // whole-vector comparisons.
        client->setCloseHandler([this](const std::string& r) { closes.push_back(r); });
        client->on("current_connections", [this](const Json& j) { events.push_back("count " + scalarText(j)); });
        client->on("camera_discuss", [this](const Json& j) { events.push_back("discuss " + j.dump()); });
        std::optional<std::string> result;
        client->connect(address, [&](bool ok, const std::string& e) { result = ok ? "ok" : "failed: " + e; });
        // The result reads "ok" or "failed: " plus the error, or "none" if the callback never came
        // within the wait.
        EXPECT_TRUE(runEventsUntil([&] { return result.has_value(); }, 15s));
        return result.value_or("none");
    }
    std::string address(const std::string& camera = "7%26x%3D1") const
    {
        // The default camera id is percent-encoded, so "7&x=1" travels as one value and cannot
        // split into a second query parameter.
        return server->baseUrl() + "/camera_discuss_realtime?camera_id=" + camera + "&u_id=34";
    }
    std::string emitAndWait(const Json& arg)
    {
        std::optional<std::string> ack;
        EXPECT_TRUE(client->emitWithAck("camera_discuss", arg,
                                        [&](const std::optional<Json>& a) { ack = a ? a->dump() : "none"; }));
        EXPECT_TRUE(runEventsUntil([&] { return ack.has_value(); }, 15s));
        return ack.value_or("");
    }

    std::unique_ptr<CommentServer> server;
    std::unique_ptr<SocketIOClient> client;
    std::vector<std::string> closes;
    std::vector<std::string> events;
};

TEST_P(SocketIOServerTest, TheServerSeesTheNamespaceAndTheQueryWhole)
{
    ASSERT_EQ(connect(address()), "ok");
    const auto seen = server->connections();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].eio, GetParam());
    EXPECT_TRUE(seen[0].joined);
    // Both the parsed camera id and the handshake query hold the decoded id, so the query reached
    // the server intact.
    EXPECT_EQ(seen[0].cameraId, "7&x=1");
    EXPECT_EQ(seen[0].userId, "34");
    EXPECT_EQ(seen[0].handshakeQuery.at("camera_id"), "7&x=1");
    // Under engine 3 the connect packet's namespace carries the query, still encoded. Under engine
    // 4 it is the bare path.
    if (GetParam() == 3) {
        EXPECT_EQ(seen[0].connectNamespace, "/camera_discuss_realtime?camera_id=7%26x%3D1&u_id=34");
    } else {
        EXPECT_EQ(seen[0].connectNamespace, "/camera_discuss_realtime");
    }
    ASSERT_TRUE(runEventsUntil([&] { return !events.empty(); }, 5s));
    // Joining makes the server send the audience count, 1 for this single client.
    EXPECT_EQ(events[0], "count 1") << "the audience on joining";
}

TEST_P(SocketIOServerTest, EventsCarryObjectsAndScalars)
{
    ASSERT_EQ(connect(address("7")), "ok");
    // The join count arrives first, so the pushed events that follow come after it in order.
    ASSERT_TRUE(runEventsUntil([&] { return events.size() == 1; }, 5s));
    server->pushEvent("7", "current_connections", 17);
    // The number 17 and the string "17" are both expected to read as "count 17".
    server->pushEvent("7", "current_connections", "17");
    server->pushEvent("7", "camera_discuss", Json::parse(R"({"index":"3","content":"hi"})"));
    server->pushEvent("8", "current_connections", 99); // another camera
    // Exactly four events: the push for camera 8 must not reach a client joined to camera 7.
    ASSERT_TRUE(runEventsUntil([&] { return events.size() == 4; }, 5s));
    EXPECT_EQ(events,
              (std::vector<std::string>{"count 1", "count 17", "count 17", R"(discuss {"content":"hi","index":"3"})"}));
}

TEST_P(SocketIOServerTest, EmitsAreAcknowledgedAndANonObjectAcknowledgementArrivesAsIs)
{
    ASSERT_EQ(connect(address("7")), "ok");
    Json arg;
    arg["camera_index"] = "7";
    arg["content"] = "你好";
    arg["user_index"] = "34";
    arg["replay_index"] = "";
    // The next acknowledgement is an OK object carrying id 880.
    server->setNextAck(CommentServer::AckMode::Ok, 880);
    EXPECT_EQ(emitAndWait(arg), R"({"result":"OK","id":880})");
    server->setNextAck(CommentServer::AckMode::NonObject);
    // A string acknowledgement is passed to the callback as-is, not wrapped in an object.
    EXPECT_EQ(emitAndWait(arg), R"("OK")");
    const auto seen = server->events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].args.dump(),
              R"(["camera_discuss",{"camera_index":"7","content":"你好","replay_index":"","user_index":"34"}])");
    // The first emit with an acknowledgement carries ack id 0.
    EXPECT_EQ(seen[0].ackId, 0u);
    // The server stores the comment with the acknowledged id as its index, as text.
    EXPECT_EQ(server->comments("7").at(0).at("index"), "880");
}

TEST_P(SocketIOServerTest, StaysConnectedOverManyHeartbeats)
{
    ASSERT_EQ(connect(address("7")), "ok");
    // About seven ping intervals of 200 ms, each longer gap than the 300 ms timeout. The
    // connection only survives if every heartbeat is answered.
    runEventsUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(closes.empty());
    // With no acknowledgement set in advance, the server answers this first comment with id 1.
    EXPECT_EQ(emitAndWait(Json::parse(R"({"camera_index":"7","content":"x","user_index":"34","replay_index":""})")),
              R"({"result":"OK","id":1})");
}

TEST_P(SocketIOServerTest, ServerClosesAreReportedOnceWithoutASecondConnection)
{
    struct Case {
        const char* name;
        void (CommentServer::*close)();
        const char* reason;
    };
    // A namespace-level close reports kServerDisconnect, and an engine-level close reports
    // kTransportClose.
    const Case cases[] = {{"namespace", &CommentServer::closeNamespace, kServerDisconnect},
                          {"engine", &CommentServer::closeEngine, kTransportClose}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closes.clear();
        // Replacing the server destroys the previous one. These servers use default options, not
        // the short heartbeats from SetUp.
        server = std::make_unique<CommentServer>();
        ASSERT_TRUE(server->start());
        ASSERT_EQ(connect(address("7")), "ok");
        ((*server).*c.close)();
        ASSERT_TRUE(runEventsUntil([&] { return !closes.empty(); }, 5s));
        // A second of extra waiting gives any duplicate close report or reconnect attempt time to
        // show up.
        runEventsUntil([] { return false; }, 1000ms);
        EXPECT_EQ(closes, std::vector<std::string>{c.reason});
        // The server still records only the one connection, so the client did not connect again
        // after the close.
        EXPECT_EQ(server->connections().size(), 1u) << "no reconnect";
        EXPECT_FALSE(client->isConnected());
    }
}

TEST_P(SocketIOServerTest, ARefusedNamespaceOrAClosedPortFails)
{
    server->setRefuseNamespace(true);
    // A refused namespace fails the connect with the server's reason.
    EXPECT_EQ(connect(address("7")), "failed: refused: Invalid namespace");
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(kvtest::unusedPort()) + "/camera_discuss_realtime";
    // Only the "failed: " prefix is checked, because the error text for a closed port varies.
    EXPECT_EQ(connect(closed).rfind("failed: ", 0), 0u);
    // Neither failed connect reports a close.
    EXPECT_TRUE(closes.empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, SocketIOServerTest, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return "EIO" + std::to_string(i.param); });

} // namespace
