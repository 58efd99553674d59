// The client's packet logic over a scripted transport in virtual time: the handshake and
// CONNECT of both engines, engine 3's pings and engine 4's pongs with each side's ping
// time-out, the connect and acknowledgement time-outs, events, acknowledgements, and one
// close report whatever ends the connection.
#include "Platform/SocketIO/SocketIOClient.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace platform::socketio;
using namespace std::chrono_literals;

namespace {

// What the client sent, and a way to play the server's part.
struct Script {
    // The URL the client opened, each frame it sent in order, its callbacks (which tests call to
    // speak as the server), whether the transport is open, and how many times close was called.
    std::string url;
    std::vector<std::string> sent;
    Transport::Listener listener;
    bool open = false;
    int closes = 0;
};

// Everything is recorded in a shared Script, so the test can still inspect it after the client,
// which owns the transport, has been destroyed.
class ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
    void open(const std::string& url, Listener listener) override
    {
        m_s->url = url;
        m_s->listener = std::move(listener);
        m_s->open = true;
    }
    void send(const std::string& text) override { m_s->sent.push_back(text); }
    void close() override
    {
        m_s->open = false;
        ++m_s->closes;
        // Dropping the listener on close cuts the client's callbacks; serverSays asserts a text
        // callback exists, so nothing can be fed through a closed transport.
        m_s->listener = {};
    }

private:
    std::shared_ptr<Script> m_s;
};

// An http base address whose path is the namespace and whose query the client must carry: engine 3
// puts it in the URL and the CONNECT, engine 4 in the URL only.
constexpr const char* kAddress = "http://127.0.0.1:9/camera_discuss_realtime?camera_id=7&u_id=34";
// Short heartbeats of 200 ms interval and 300 ms time-out, so the ping tests need only a few
// hundred virtual milliseconds.
constexpr const char* kOpen = R"(0{"sid":"s","upgrades":[],"pingInterval":200,"pingTimeout":300})";
// Heartbeats slower than the connect time-out.
constexpr const char* kOpenSlow = R"(0{"sid":"s","upgrades":[],"pingInterval":25000,"pingTimeout":20000})";

class SocketIOClientTest : public ::testing::Test {
public:
    void SetUp() override
    {
        platform::MainQueue::resetForTesting();
        platform::MainQueue::bindToCurrentThread();
    }
    void TearDown() override
    {
        client.reset();
        platform::MainQueue::resetForTesting();
    }

    // The transport copies the current script pointer here, so tests that replace script must do
    // so before calling make.
    void make(int eio)
    {
        Options o;
        o.eio = eio;
        client = std::make_unique<SocketIOClient>(o, std::make_unique<ScriptedTransport>(script));
        client->setCloseHandler([this](const std::string& r) { closes.push_back(r); });
    }
    // The frame is delivered at once, and the queue is drained so that whatever the client queued
    // in reply runs before the check.
    void serverSays(const std::string& text)
    {
        ASSERT_TRUE(script->listener.text);
        script->listener.text(text);
        platform::MainQueue::runUntilIdle();
    }
    // Time moves in steps of at most 10 ms, with the queue drained after each step, so repeating
    // timers fire at their own times; advance(450ms) takes 45 steps, and advance(1ms) takes a
    // single 1 ms step.
    void advance(std::chrono::milliseconds d)
    {
        for (auto left = d; left > 0ms; left -= 10ms) {
            clock.advance(std::min(left, std::chrono::milliseconds(10)));
            platform::MainQueue::runUntilIdle();
        }
    }
    // Connects through the handshake and the namespace's CONNECT.
    void connectWith(int eio, const char* open = kOpen)
    {
        make(eio);
        client->connect(kAddress,
                        [this](bool ok, const std::string& e) { results.push_back(ok ? "ok" : "failed: " + e); });
        serverSays(open);
        if (eio == 3)
            serverSays("40");
        serverSays("40/camera_discuss_realtime,");
        ASSERT_EQ(results, std::vector<std::string>{"ok"});
        script->sent.clear();
    }
    std::size_t count(const std::string& frame) const
    {
        return static_cast<std::size_t>(std::count(script->sent.begin(), script->sent.end(), frame));
    }

    // The clock is installed before the client is created; TearDown destroys the client first,
    // while the queue and clock are still in place.
    platform::VirtualClock clock;
    platform::ScopedClock scoped{&clock};
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::unique_ptr<SocketIOClient> client;
    std::vector<std::string> results;
    std::vector<std::string> closes;
};

TEST_F(SocketIOClientTest, HandshakesAndJoinsTheNamespaceOfEachEngine)
{
    struct Case {
        int eio;
        const char* address;
        const char* url;
        const char* connect;
    };
    // Each address becomes a ws or wss URL on /socket.io/ with EIO, transport=websocket and the
    // address's own query appended.
    const Case cases[] = {
        {3, kAddress, "ws://127.0.0.1:9/socket.io/?EIO=3&transport=websocket&camera_id=7&u_id=34",
         "40/camera_discuss_realtime?camera_id=7&u_id=34,"},
        {4, kAddress, "ws://127.0.0.1:9/socket.io/?EIO=4&transport=websocket&camera_id=7&u_id=34",
         "40/camera_discuss_realtime,"},
        // A base address ending in "/" joined with the namespace; https becomes wss.
        {4, "https://h:8443//camera_discuss_realtime?camera_id=7",
         "wss://h:8443/socket.io/?EIO=4&transport=websocket&camera_id=7", "40/camera_discuss_realtime,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A fresh script before make, so the new transport records into it and earlier cases leave
        // no trace.
        script = std::make_shared<Script>();
        results.clear();
        make(c.eio);
        client->connect(c.address, [this](bool ok, const std::string&) { results.push_back(ok ? "ok" : "failed"); });
        EXPECT_EQ(script->url, c.url);
        // The namespace CONNECT waits for the server's open packet.
        EXPECT_TRUE(script->sent.empty()) << "nothing before the handshake";
        serverSays(kOpen);
        ASSERT_EQ(script->sent.size(), 1u);
        EXPECT_EQ(script->sent[0], c.connect);
        if (c.eio == 3) {
            serverSays("40"); // "/" joined unasked: not our namespace
            EXPECT_TRUE(results.empty());
        }
        serverSays("40/camera_discuss_realtime,");
        EXPECT_EQ(results, std::vector<std::string>{"ok"});
        EXPECT_TRUE(client->isConnected());
    }
}

TEST_F(SocketIOClientTest, Engine3PingsAndClosesWhenNoPongComes)
{
    connectWith(3);
    // With pingInterval 200, the first ping goes out exactly 200 ms after the handshake, not at
    // 199 ms.
    advance(199ms);
    EXPECT_EQ(count("2"), 0u);
    advance(1ms);
    EXPECT_EQ(count("2"), 1u);
    serverSays("3");
    advance(200ms);
    EXPECT_EQ(count("2"), 2u);
    serverSays("3");
    for (int i = 0; i < 5; ++i) {
        advance(200ms);
        serverSays("3");
    }
    EXPECT_TRUE(client->isConnected()) << "every ping answered in time";
    // The pong of the last ping does not come.
    const std::size_t pings = count("2");
    // This ping at 200 ms gets no pong; with pingTimeout 300 there is no close after 299 ms, and
    // the close comes at exactly 300 ms.
    advance(200ms);
    EXPECT_EQ(count("2"), pings + 1);
    advance(299ms);
    EXPECT_TRUE(closes.empty());
    advance(1ms);
    EXPECT_EQ(closes, std::vector<std::string>{kPingTimeout});
    EXPECT_FALSE(client->isConnected());
    // The transport is closed exactly once when the ping time-out ends the connection.
    EXPECT_EQ(script->closes, 1);
}

TEST_F(SocketIOClientTest, Engine4AnswersPingsAndClosesWhenTheServerFallsSilent)
{
    connectWith(4);
    EXPECT_EQ(count("2"), 0u) << "engine 4 clients never ping";
    // A server ping at 150 ms is answered with a pong straight away.
    advance(150ms);
    serverSays("2");
    EXPECT_EQ(count("3"), 1u);
    advance(450ms); // interval + time-out from the last ping: still in time
    EXPECT_TRUE(client->isConnected());
    // Each server ping restarts the wait: nothing happens after 499 ms, and the close comes at 500
    // ms, which is the interval of 200 plus the time-out of 300.
    serverSays("2");
    advance(499ms);
    EXPECT_TRUE(closes.empty());
    advance(1ms);
    EXPECT_EQ(closes, std::vector<std::string>{kPingTimeout});
    // Five more seconds bring no second close report.
    advance(5000ms);
    EXPECT_EQ(closes.size(), 1u) << "one close report";
}

TEST_F(SocketIOClientTest, ConnectFailsOnRefusalOrSilenceOrAClosedTransport)
{
    struct Case {
        const char* name;
        std::vector<std::string> server;
        bool closeTransport;
        std::chrono::milliseconds wait;
        std::string result;
    };
    // The two silent cases wait 10 s for the connect time-out; kOpenSlow keeps heartbeats from
    // firing first. A closed transport passes its own reason into the failure.
    const std::vector<Case> cases = {
        {"refusal as text",
         {kOpen, "40", R"(44/camera_discuss_realtime,"Invalid namespace")"},
         false,
         0ms,
         "failed: refused: Invalid namespace"},
        {"refusal as object",
         {kOpen, R"(44/camera_discuss_realtime,{"message":"Invalid namespace"})"},
         false,
         0ms,
         "failed: refused: Invalid namespace"},
        {"no handshake", {}, false, 10s, "failed: connect timeout"},
        {"no CONNECT", {kOpenSlow}, false, 10s, "failed: connect timeout"},
        {"bad handshake", {"0{}"}, false, 0ms, "failed: open packet without a sid"},
        {"transport closed", {}, true, 0ms, "failed: transport error: refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = std::make_shared<Script>();
        results.clear();
        closes.clear();
        make(3);
        client->connect(kAddress,
                        [this](bool ok, const std::string& e) { results.push_back(ok ? "ok" : "failed: " + e); });
        for (const auto& s : c.server)
            serverSays(s);
        if (c.closeTransport)
            script->listener.closed("transport error: refused");
        // For a waiting case, time stops 1 ms short to prove nothing completes early, and the last
        // millisecond then brings the failure; a case without a wait skips this.
        advance(c.wait - 1ms > 0ms ? c.wait - 1ms : 0ms);
        if (c.wait > 0ms) {
            EXPECT_TRUE(results.empty()) << "not before the time-out";
            advance(1ms);
        }
        platform::MainQueue::runUntilIdle();
        EXPECT_EQ(results, std::vector<std::string>{c.result});
        // 20 s more proves a single completion, and proves that a failed connect never leads to a
        // close report.
        advance(20s);
        EXPECT_EQ(results.size(), 1u) << "one completion";
        EXPECT_TRUE(closes.empty()) << "no close report for a connection never made";
        EXPECT_FALSE(client->isConnected());
    }
}

TEST_F(SocketIOClientTest, EmitsWithAcknowledgementAndTimesOutAMissingOne)
{
    // Before any connection, emitWithAck refuses and returns false.
    make(3);
    Json arg;
    arg["camera_index"] = "7";
    EXPECT_FALSE(client->emitWithAck("camera_discuss", arg, [](const std::optional<Json>&) {}))
        << "nothing sent before the connection";
    // A fresh script, because connectWith builds a new client whose transport must record into it.
    script = std::make_shared<Script>();
    connectWith(3, kOpenSlow);
    std::vector<std::string> acks;
    const auto record = [&](const std::optional<Json>& a) { acks.push_back(a ? a->dump() : "none"); };
    ASSERT_TRUE(client->emitWithAck("camera_discuss", arg, record));
    ASSERT_TRUE(client->emitWithAck("camera_discuss", arg, record));
    // Acknowledgement ids count up from 0 for each emit, and are written between the namespace's
    // comma and the argument array.
    EXPECT_EQ(script->sent.at(0), R"(42/camera_discuss_realtime,0["camera_discuss",{"camera_index":"7"}])");
    EXPECT_EQ(script->sent.at(1), R"(42/camera_discuss_realtime,1["camera_discuss",{"camera_index":"7"}])");
    // Ack id 0 answers the first emit, which receives the array's first element.
    serverSays(R"(43/camera_discuss_realtime,0[{"result":"OK","id":880}])");
    EXPECT_EQ(acks, std::vector<std::string>{R"({"result":"OK","id":880})"});
    // The second emit's acknowledgement never comes; at 10 s its callback is called without a
    // value, which records "none".
    advance(9999ms);
    EXPECT_EQ(acks.size(), 1u);
    advance(1ms);
    EXPECT_EQ(acks.back(), "none");
    // An acknowledgement whose id has already timed out reaches no callback.
    serverSays(R"(43/camera_discuss_realtime,1[{"result":"OK","id":881}])");
    EXPECT_EQ(acks.size(), 2u) << "a late acknowledgement is ignored";
}

TEST_F(SocketIOClientTest, HandsEventsTheirFirstArgumentAndDropsMalformedOnes)
{
    connectWith(4);
    std::vector<std::string> seen;
    client->on("camera_discuss", [&](const Json& j) { seen.push_back("discuss " + j.dump()); });
    client->on("current_connections", [&](const Json& j) { seen.push_back("count " + scalarText(j)); });
    // A number and a numeric text both reach the handler as "17" by way of scalarText.
    serverSays(R"(42/camera_discuss_realtime,["current_connections",17])");
    serverSays(R"(42/camera_discuss_realtime,["current_connections","17"])");
    // Only the first argument after the event name is passed to the handler; "more" is dropped.
    serverSays(R"(42/camera_discuss_realtime,["camera_discuss",{"index":"5"},"more"])");
    // The rest are ignored without closing the connection: another namespace, broken JSON, a name
    // that is not text, a binary event, an event with no handler, and a binary frame.
    serverSays(R"(42/other,["camera_discuss",{"index":"6"}])");
    serverSays(R"(42/camera_discuss_realtime,["camera_discuss",{"index":)");
    serverSays(R"(42/camera_discuss_realtime,[7,{"index":"8"}])");
    serverSays(R"(45/camera_discuss_realtime,1-["camera_discuss",{"_placeholder":true,"num":0}])");
    serverSays(R"(42/camera_discuss_realtime,["unknown",1])");
    script->listener.binary();
    EXPECT_EQ(seen, (std::vector<std::string>{"count 17", "count 17", R"(discuss {"index":"5"})"}));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(SocketIOClientTest, ReportsEachEndOnceWithItsReason)
{
    struct Case {
        const char* name;
        std::function<void(SocketIOClientTest&)> end;
        std::string reason;
        bool pendingAckHeard;
    };
    // Each way the connection can end gives one reason. A pending acknowledgement is answered
    // without a value in every case except our own close.
    const std::vector<Case> cases = {
        {"server leaves the namespace", [](SocketIOClientTest& t) { t.serverSays("41/camera_discuss_realtime,"); },
         kServerDisconnect, true},
        {"engine close packet", [](SocketIOClientTest& t) { t.serverSays("1"); }, kTransportClose, true},
        {"transport ends", [](SocketIOClientTest& t) { t.script->listener.closed("transport close"); }, kTransportClose,
         true},
        {"oversize frame", [](SocketIOClientTest& t) { t.serverSays(std::string(kMaxFrameBytes + 1, '4')); },
         kFrameTooLarge, true},
        {"our close", [](SocketIOClientTest& t) { t.client->close(); }, kClientDisconnect, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = std::make_shared<Script>();
        results.clear();
        closes.clear();
        connectWith(4);
        std::vector<std::string> acks;
        client->emitWithAck("camera_discuss", Json::object(),
                            [&](const std::optional<Json>& a) { acks.push_back(a ? a->dump() : "none"); });
        c.end(*this);
        EXPECT_EQ(closes, std::vector<std::string>{c.reason});
        EXPECT_EQ(acks, c.pendingAckHeard ? std::vector<std::string>{"none"} : std::vector<std::string>{});
        // Our own close first tells the server it is leaving the namespace.
        if (std::string(c.name) == "our close") {
            EXPECT_EQ(script->sent.back(), "41/camera_discuss_realtime,");
        }
        // Closing again after the end changes nothing: there is still one report and one transport
        // close.
        client->close();
        advance(30s);
        EXPECT_EQ(closes.size(), 1u);
        EXPECT_EQ(script->closes, 1);
        EXPECT_FALSE(client->isConnected());
    }
}

TEST_F(SocketIOClientTest, LateCallbacksTouchNothingOnceTheClientIsGone)
{
    connectWith(3);
    bool heard = false;
    client->on("camera_discuss", [&](const Json&) { heard = true; });
    client->emitWithAck("camera_discuss", Json::object(), [&](const std::optional<Json>&) { heard = true; });
    // A copy of the callbacks taken before the reset, because ScriptedTransport::close clears the
    // copy held in the script.
    Transport::Listener kept = script->listener;
    client.reset();
    // Destroying the client closes its transport.
    EXPECT_EQ(script->closes, 1);
    // An event, an acknowledgement and a transport close arriving through the kept copy must reach
    // no handler of the destroyed client.
    kept.text(R"(42/camera_discuss_realtime,["camera_discuss",{}])");
    kept.text(R"(43/camera_discuss_realtime,0[{"result":"OK","id":1}])");
    kept.closed("transport close");
    advance(30s);
    EXPECT_FALSE(heard);
    EXPECT_TRUE(closes.empty());
}

} // namespace
