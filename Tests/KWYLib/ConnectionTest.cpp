// The connection object against the stand-in access server on 127.0.0.1:
// login and logout in both login kinds, argument limits, login error codes,
// byte-exact request texts, responses, request failures and pushed events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CPBase/MC/Src/MC.h"
#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/SdkDebugLog.h"
#include "MOS.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Tests/KWYLib/RequestFrames.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Fixtures.h"
#include "Tests/Support/Loopback.h"

using namespace omtx2_sdk;
using sdktest::KeyFrameRequest;
using standin::AccessFaults;
using standin::AccessServer;
using standin::AccessServerConfig;
using standin::CryptKind;
using standin::ReceivedMessage;

namespace {

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Virtual milliseconds behind the C base's tick: time moves only when a
// blocking poll of the test thread sleeps, by the amount the test sets.
class VirtualClock {
public:
    // One clock per process: the C base takes plain function pointers, so the static hooks reach
    // the state through this instance.
    static VirtualClock& Get()
    {
        static VirtualClock c;
        return c;
    }
    // Each test starts at 1000 ms with the clock frozen. The calling thread is recorded as the
    // only one whose sleeps move time.
    void Install()
    {
        now_ = 1000;
        step_ = 0;
        testThread_ = std::this_thread::get_id();
        MOS_SetClockSource(&VirtualClock::Source);
        MOS_SetSleepHooks(&VirtualClock::SleepSeconds, &VirtualClock::SleepMillis);
    }
    // Clears the sleep hooks and then the clock source, giving the C base back its own.
    void Uninstall()
    {
        MOS_SetSleepHooks(nullptr, nullptr);
        MOS_SetClockSource(nullptr);
    }
    // Milliseconds added at each sleep of the test thread. A value of 0 keeps the clock still,
    // which is the state after Install.
    void SetStepPerSleep(uint32_t ms) { step_ = ms; }

private:
    static uint32_t Source() { return Get().now_.load(); }
    // Sleeps given in seconds become milliseconds, so both hooks share one path.
    static void SleepSeconds(unsigned s) { Get().Sleep(s * 1000u); }
    static void SleepMillis(unsigned ms) { Get().Sleep(ms); }
    void Sleep(unsigned ms)
    {
        // On the test thread, time jumps by the step and the tick is refreshed at once. The 200 µs
        // real pause lets the server and channel threads run.
        if (std::this_thread::get_id() == testThread_) {
            now_ += step_.load();
            MOS_RefreshTick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            // Other threads sleep for real, and their sleeps never move the virtual clock.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    // Atomic because other threads read the clock while the test thread advances it.
    std::atomic<uint32_t> now_{1000};
    std::atomic<uint32_t> step_{0};
    std::thread::id testThread_;
};

struct LoginArgs {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string user = "user";
    std::string password = "secret";
    std::string epid = "E";
    std::string area = "0551";
    std::string client = "iBelmaraKinderview";
    // A raw pointer so cases can pass nullptr. Whatever it points at must outlive the Login call.
    const char* extra = "";
    bool fixAddr = false;

    // Forwards the fields in Login's parameter order.
    int LoginWith(CCU_NC& nc) const
    {
        return nc.Login(host.c_str(), port, user.c_str(), password.c_str(), epid.c_str(), area.c_str(),
                        client.c_str(), extra, fixAddr);
    }
};

// Builds a scheduler stream-start request for the first IV of puid. It has one destination
// resource with TransMode AUTO and one object of OType 201; StreamStartIsByteExact shows the text
// it becomes.
TCUCommonMsgReqFrame StreamStartRequest(const std::string& puid)
{
    TCUCommonMsgReqFrame req;
    req.ReqCmd.strCmdType = "C";
    TCUCommonMsgReqCmdDstRes res;
    res.strType = "ST";
    res.nIdx = 0;
    res.strOptID = "C_SCHEDULER_StartStream";
    res.strStream = "1";
    res.mapAttrVal["TransMode"] = "AUTO";
    req.ReqCmd.vctDstRes.push_back(res);
    TCUCommonMsgReqObjSetsRes obj;
    obj.strOType = "201";
    obj.strOID = puid;
    obj.strType = "IV";
    obj.nIdx = 0;
    req.ReqObjSets.vctObjRes.push_back(obj);
    return req;
}

class ConnectionTest : public ::testing::Test {
protected:
    // The C base starts once for the whole suite, not once per test.
    static void SetUpTestSuite() { ASSERT_EQ(MC_StartUp(), 0); }

    void SetUp() override { VirtualClock::Get().Install(); }
    // The debug sink is cleared first, because a test may point it at a local vector that no
    // longer exists once the test ends.
    void TearDown() override
    {
        SetSdkDebugSink(nullptr, nullptr);
        if (server_)
            server_->stop();
        // The clock is uninstalled only after the server has stopped.
        VirtualClock::Get().Uninstall();
    }

    AccessServer& StartServer(uint8_t platformFlag = 1, std::string password = "secret")
    {
        AccessServerConfig cfg;
        cfg.user = "user";
        cfg.password = std::move(password);
        cfg.extension.platformFlag = platformFlag;
        cfg.extension.priority = 1;
        server_ = std::make_unique<AccessServer>(cfg);
        EXPECT_TRUE(server_->start());
        args_.port = server_->port();
        return *server_;
    }

    // A server that answers every request with the fixture `name`, and nc
    // logged in to it.
    void ServeFixture(CCU_NC& nc, const std::string& name)
    {
        AccessServer& server = StartServer();
        const std::string reply = kvtest::fixture(name);
        server.setRequestHandler([reply](const std::string&) { return std::optional<std::string>(reply); });
        // An ASSERT inside a void helper only returns from the helper, so callers wrap this in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(args_.LoginWith(nc), 0);
    }

    // The one request the server received last (keep-alives are not recorded).
    ReceivedMessage LastRequest() const
    {
        auto all = server_->received();
        EXPECT_FALSE(all.empty());
        // Returns an empty message when nothing was received, after recording the failure.
        return all.empty() ? ReceivedMessage{} : all.back();
    }

    // Reads events until one arrives or a bounded wait for the network ends.
    int ReadEvent(CCU_NC& nc, _TEventInfo& ev)
    {
        // Up to 5000 polls with 1 ms real pauses, about five seconds. Any result other than
        // KWY_EVENT_NONE ends the wait, whether it is an event or an error.
        for (int i = 0; i < 5000; ++i) {
            int r = nc.GetEvent(ev);
            if (r != KWY_EVENT_NONE)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return KWY_EVENT_NONE;
    }

    std::unique_ptr<AccessServer> server_;
    LoginArgs args_;
};

// ---- login arguments ----------------------------------------------------------

struct ArgCase {
    const char* name;
    void (*edit)(LoginArgs&);
    bool refused;
};

// Lets gtest show only the case name for a failing parameter.
void PrintTo(const ArgCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginArguments : public ConnectionTest, public ::testing::WithParamInterface<ArgCase> {};

// A refused argument answers -1 before anything is sent; an accepted one
// reaches the channel, which here finds nobody listening (-9, moved by 3000).
TEST_P(LoginArguments, LimitsAreChecked)
{
    LoginArgs a;
    // A port with nobody listening, so an accepted argument set fails at the connection.
    a.port = kvtest::unusedPort();
    GetParam().edit(a);
    CCU_NC nc;
    // The refusal's log line goes to stdout, so stdout is captured around the call.
    testing::internal::CaptureStdout();
    int r = a.LoginWith(nc);
    std::string out = testing::internal::GetCapturedStdout();
    if (GetParam().refused) {
        EXPECT_EQ(r, -1);
        EXPECT_NE(out.find("CRLOG_ERROR_ASSERT_RETURN\n"), std::string::npos);
    } else {
        EXPECT_EQ(r, -3009);
    }
    // Neither outcome leaves a server record or a channel behind.
    EXPECT_EQ(nc.GetSever(), nullptr);
    EXPECT_FALSE(nc.HasChannel());
}

// Limits: host non-empty; port above 1000; user 1 to 31 characters; EPID 1 to 15; area and client
// 1 to 30; extra up to 1022 characters or null. Only the password may be empty.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginArguments,
    ::testing::Values(
        ArgCase{"Defaults", [](LoginArgs&) {}, false},
        ArgCase{"Port1000", [](LoginArgs& a) { a.port = 1000; }, true},
        ArgCase{"EmptyHost", [](LoginArgs& a) { a.host = ""; }, true},
        ArgCase{"User31", [](LoginArgs& a) { a.user = std::string(31, 'u'); }, false},
        ArgCase{"User32", [](LoginArgs& a) { a.user = std::string(32, 'u'); }, true},
        ArgCase{"UserEmpty", [](LoginArgs& a) { a.user = ""; }, true},
        ArgCase{"Epid15", [](LoginArgs& a) { a.epid = std::string(15, 'e'); }, false},
        ArgCase{"Epid16", [](LoginArgs& a) { a.epid = std::string(16, 'e'); }, true},
        ArgCase{"EpidEmpty", [](LoginArgs& a) { a.epid = ""; }, true},
        ArgCase{"Area30", [](LoginArgs& a) { a.area = std::string(30, '1'); }, false},
        ArgCase{"Area31", [](LoginArgs& a) { a.area = std::string(31, '1'); }, true},
        ArgCase{"AreaEmpty", [](LoginArgs& a) { a.area = ""; }, true},
        ArgCase{"Client30", [](LoginArgs& a) { a.client = std::string(30, 'c'); }, false},
        ArgCase{"Client31", [](LoginArgs& a) { a.client = std::string(31, 'c'); }, true},
        ArgCase{"ClientEmpty", [](LoginArgs& a) { a.client = ""; }, true},
        ArgCase{"Extra1022",
                [](LoginArgs& a) {
                    // Static so the pointer left in a.extra stays valid after the lambda returns.
                    static const std::string s(1022, 'x');
                    a.extra = s.c_str();
                },
                false},
        ArgCase{"Extra1023",
                [](LoginArgs& a) {
                    static const std::string s(1023, 'x');
                    a.extra = s.c_str();
                },
                true},
        ArgCase{"ExtraNone", [](LoginArgs& a) { a.extra = nullptr; }, false},
        ArgCase{"PasswordEmpty", [](LoginArgs& a) { a.password = ""; }, false}),
    [](const ::testing::TestParamInfo<ArgCase>& i) { return std::string(i.param.name); });

// The lowest accepted port, served by the stand-in itself so the login talks
// to nothing else; binding it needs the privilege to use ports below 1024.
TEST_F(ConnectionTest, Port1001IsAccepted)
{
    AccessServerConfig cfg;
    cfg.password = "secret";
    cfg.port = 1001;
    server_ = std::make_unique<AccessServer>(cfg);
    if (!server_->start())
        GTEST_SKIP() << "127.0.0.1:1001 cannot be bound here";
    LoginArgs a;
    a.port = 1001;
    CCU_NC nc;
    EXPECT_EQ(a.LoginWith(nc), 0);
    ASSERT_NE(nc.GetSever(), nullptr);
    // The record keeps the port it logged in to.
    EXPECT_EQ(nc.GetSever()->usPort, 1001);
}

// Each of the six text pointers is null in turn, the password included, although an empty password
// is accepted.
TEST_F(ConnectionTest, NullArgumentsAreRefused)
{
    CCU_NC nc;
    EXPECT_EQ(nc.Login(nullptr, 2000, "u", "p", "E", "1", "c", "", false), -1);
    EXPECT_EQ(nc.Login("h", 2000, nullptr, "p", "E", "1", "c", "", false), -1);
    EXPECT_EQ(nc.Login("h", 2000, "u", nullptr, "E", "1", "c", "", false), -1);
    EXPECT_EQ(nc.Login("h", 2000, "u", "p", nullptr, "1", "c", "", false), -1);
    EXPECT_EQ(nc.Login("h", 2000, "u", "p", "E", nullptr, "c", "", false), -1);
    EXPECT_EQ(nc.Login("h", 2000, "u", "p", "E", "1", nullptr, "", false), -1);
}

// The fixed-address flag is stored before the port check refuses the login, and each call sets it
// anew.
TEST_F(ConnectionTest, FixedAddressFlagIsKeptEvenWhenRefused)
{
    CCU_NC nc;
    LoginArgs a;
    a.port = 1000;
    a.fixAddr = true;
    EXPECT_EQ(a.LoginWith(nc), -1);
    EXPECT_TRUE(nc.IsFixAddr());
    a.fixAddr = false;
    EXPECT_EQ(a.LoginWith(nc), -1);
    EXPECT_FALSE(nc.IsFixAddr());
}

// ---- login kinds ----------------------------------------------------------------

class LoginKind : public ConnectionTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(LoginKind, LoginRequestLogout)
{
    // The parameter is the platformFlag: 1 for a platform login, 0 for a device login.
    AccessServer& server = StartServer(GetParam());
    server.setRequestHandler(
        [](const std::string&) { return std::optional<std::string>(kvtest::fixture("rsp_success.xml")); });
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);

    // Exactly one registration, with both the user and the password digest accepted.
    auto regs = server.registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_TRUE(regs[0].digestOk);
    EXPECT_TRUE(regs[0].userOk);

    TServerInfo* rec = nc.GetSever();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->bPlatform, GetParam() != 0);
    EXPECT_EQ(rec->pszAddr, "127.0.0.1");
    EXPECT_EQ(rec->usPort, server.port());
    EXPECT_EQ(rec->strUser, "user");
    EXPECT_EQ(rec->strEPID, "E");
    EXPECT_EQ(rec->binPasswordHash, AccessServer::passwordHash("secret"));
    EXPECT_EQ(rec->pDomainInfo, nullptr);
    EXPECT_EQ(nc.GetLoginHost(), "127.0.0.1");
    EXPECT_TRUE(nc.HasChannel());

    TCUCommonMsgRspFrame rsp;
    // KeyFrameRequest gives the IV StartKeyFrame request whose text is compared below.
    ASSERT_EQ(nc.DoCommonRequest(NC_DST_PU, "P1", KeyFrameRequest(), rsp), 0);
    ReceivedMessage m = LastRequest();
    // Tabs, CRLFs, attribute order and the empty Param element are all part of the comparison.
    EXPECT_EQ(m.text, std::string(kDecl) +
                          "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                          "\t<C Type=\"C\" Prio=\"1\" EPID=\"E\">\r\n"
                          "\t\t<Res Type=\"IV\" Idx=\"0\" OptID=\"C_IV_StartKeyFrame\" Stream=\"REALTIME\">\r\n"
                          "\t\t\t<Param></Param>\r\n"
                          "\t\t</Res>\r\n"
                          "\t</C>\r\n"
                          "</M>\r\n");
    // XOR is used in both login kinds.
    EXPECT_EQ(m.crypt, CryptKind::Xor);
    // Request kind and destination are checked only for platform logins.
    if (GetParam()) {
        EXPECT_EQ(m.requestKind, NC_DST_PU);
        EXPECT_EQ(m.destination, "P1");
    }
    ASSERT_EQ(rsp.vctDstRes.size(), 1u);
    // T-1 is the token rsp_success.xml carries.
    EXPECT_EQ(rsp.vctDstRes[0].mapAttrVal.at("Token"), "T-1");

    // Logout ends the channel but keeps the record. A second logout also returns 0.
    EXPECT_EQ(nc.Logout(), 0);
    EXPECT_FALSE(nc.HasChannel());
    EXPECT_EQ(nc.GetSever(), rec);  // the record stays
    EXPECT_EQ(nc.Logout(), 0);
    // FreeServer drops the record, and a second call with no record left is allowed.
    nc.FreeServer();
    EXPECT_EQ(nc.GetSever(), nullptr);
    nc.FreeServer();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoginKind, ::testing::Values(uint8_t{1}, uint8_t{0}),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                             return std::string(i.param ? "Platform" : "Device");
                         });

TEST_F(ConnectionTest, EmptyPasswordSendsDigestOfEmptyText)
{
    // Both sides use an empty password, and the digest still matches.
    AccessServer& server = StartServer(1, "");
    CCU_NC nc;
    args_.password = "";
    ASSERT_EQ(args_.LoginWith(nc), 0);
    EXPECT_TRUE(server.registrations().at(0).digestOk);
}

// ---- login errors ---------------------------------------------------------------

struct FailCase {
    // setup edits the second server's config or the login arguments for one failure.
    const char* name;
    void (*setup)(AccessServerConfig&, LoginArgs&);
    int expected;  // what Login answers: the channel's code moved by 3000
};

void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginErrors : public ConnectionTest, public ::testing::WithParamInterface<FailCase> {};

// Every channel failure comes back moved by 3000, and an earlier login
// record with its domain tree survives the failed login.
TEST_P(LoginErrors, ChannelCodeMovedAndRecordKept)
{
    AccessServer& good = StartServer();
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    // A domain tree is attached to the record so the test can see it survive the failed login.
    auto* root = new TDomainInfo();
    root->strPUResType = NC_RES_DOMAIN;
    nc.GetSever()->pDomainInfo = root;
    nc.Logout();
    good.stop();

    AccessServerConfig cfg;
    cfg.password = "secret";
    cfg.extension.priority = 1;
    LoginArgs a = args_;
    a.port = 0;  // the second server's, unless the case names another
    GetParam().setup(cfg, a);
    AccessServer bad(cfg);
    ASSERT_TRUE(bad.start());
    if (a.port == 0)
        a.port = bad.port();

    // What the channel itself answers for the same attempt.
    MC_HANDLE h = nullptr;
    auto hash = AccessServer::passwordHash(a.password);
    // MC_Create gets the same arguments with the password as its hash, so raw is the channel's own
    // code for this failure.
    int raw = MC_Create(a.host.c_str(), a.port, a.user.c_str(), hash.data(), a.epid.c_str(), a.area.c_str(),
                        a.client.c_str(), "", 0, nullptr, &h);
    ASSERT_LT(raw, 0);
    EXPECT_EQ(h, nullptr);

    // Login reports raw − 3000; for example, −9 becomes −3009.
    EXPECT_EQ(a.LoginWith(nc), raw - 3000);
    EXPECT_EQ(raw - 3000, GetParam().expected);
    EXPECT_FALSE(nc.HasChannel());
    ASSERT_NE(nc.GetSever(), nullptr);
    EXPECT_EQ(nc.GetSever()->pDomainInfo, root);
    EXPECT_EQ(nc.GetSever()->usPort, args_.port);  // not overwritten by the failed attempt
    bad.stop();
}

// Registration result 7 follows the same 300 + result rule: −307 becomes −3307. Result 101 comes
// back as −299 instead, and a wrong challenge version as −113.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginErrors,
    ::testing::Values(
        FailCase{"ConnectionRefused", [](AccessServerConfig&, LoginArgs& a) { a.port = kvtest::unusedPort(); }, -3009},
        // The stand-in answers a wrong user or password with result 1: -(300 + 1).
        FailCase{"WrongPassword", [](AccessServerConfig&, LoginArgs& a) { a.password = "wrong"; }, -3301},
        FailCase{"WrongUser", [](AccessServerConfig&, LoginArgs& a) { a.user = "other"; }, -3301},
        FailCase{"RegistrationRefused",
                 [](AccessServerConfig& c, LoginArgs&) { c.faults.registrationResult = 7; }, -3307},
        FailCase{"RegistrationResultOutOfRange",
                 [](AccessServerConfig& c, LoginArgs&) { c.faults.registrationResult = 101; }, -3299},
        FailCase{"ChallengeRefused", [](AccessServerConfig& c, LoginArgs&) { c.faults.challengeStatus = 3; }, -3303},
        FailCase{"ChallengeWrongVersion", [](AccessServerConfig& c, LoginArgs&) { c.faults.challengeVersion = 1; },
                 -3113}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

TEST_F(ConnectionTest, SecondLoginReusesRecordAndTree)
{
    StartServer();
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    // The tree and system name are set by hand and must survive both the logout and the next
    // login.
    TServerInfo* rec = nc.GetSever();
    auto* root = new TDomainInfo();
    rec->pDomainInfo = root;
    rec->strSystemName = "sys";
    nc.Logout();
    ASSERT_EQ(args_.LoginWith(nc), 0);
    EXPECT_EQ(nc.GetSever(), rec);
    EXPECT_EQ(rec->pDomainInfo, root);
    EXPECT_EQ(rec->strSystemName, "sys");
    // Logging in again without a logout replaces the channel instead of leaking it.
    ASSERT_EQ(args_.LoginWith(nc), 0);
    EXPECT_EQ(server_->registeredCount(), 3);
}

TEST_F(ConnectionTest, CSUInfoComesFromRootDomain)
{
    StartServer();
    CCU_NC nc;
    EXPECT_EQ(nc.GetCSUInfo(), nullptr);  // no record
    ASSERT_EQ(args_.LoginWith(nc), 0);
    EXPECT_EQ(nc.GetCSUInfo(), nullptr);  // no domain query yet
    auto* root = new TDomainInfo();
    auto* enc = new TPUInfo();
    enc->strDeviceType = "WENC";
    auto* csu = new TPUInfo();
    csu->strDeviceType = "CSU";
    root->vctPUInfo = {enc, csu};
    nc.GetSever()->pDomainInfo = root;
    // The CSU is second among the root's PUs, so the lookup is by device type, not by position.
    EXPECT_EQ(nc.GetCSUInfo(), csu);
}

// ---- requests -------------------------------------------------------------------

TEST_F(ConnectionTest, RequestsWithoutLoginAreNotSent)
{
    StartServer();
    CCU_NC nc;
    TCUCommonMsgRspFrame rsp;
    std::string body;
    // Without a login, the common request reports not logged in and the custom one reports no
    // channel.
    EXPECT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp), KWY_ERR_NOT_LOGGED_IN);
    EXPECT_EQ(nc.SendCustomRequest("C", "C_CAS_QueryDomainRoad", {}, &body), KWY_ERR_NO_CHANNEL);
    ASSERT_EQ(args_.LoginWith(nc), 0);
    nc.Logout();
    EXPECT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp), KWY_ERR_NOT_LOGGED_IN);
    EXPECT_EQ(nc.SendCustomRequest("C", "C_CAS_QueryDomainRoad", {new XMLTag("X")}, &body), KWY_ERR_NO_CHANNEL);
    // None of the four calls, before login or after logout, reached the server.
    EXPECT_TRUE(server_->received().empty());
}

TEST_F(ConnectionTest, StreamStartIsByteExact)
{
    AccessServer& server = StartServer();
    standin::ResponseResource answer;
    answer.type = "ST";
    answer.optId = "C_SCHEDULER_StartStream";
    answer.param = {{"IP", "10.0.0.7"}, {"Port", "9000"}, {"Token", "T-9"}};
    answer.stations = "<Token>T-9</Token>";
    // The reply is chosen by the request's OptID and carries both Param attributes and a stations
    // text.
    server.setCommandReply("C_SCHEDULER_StartStream", AccessServer::commonResponse(0, {answer}));
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    TCUCommonMsgRspFrame rsp;
    // A scheduler request has an empty destination.
    ASSERT_EQ(nc.DoCommonRequest(NC_DST_SCHEDULER, "", StreamStartRequest("P"), rsp), 0);
    ReceivedMessage m = LastRequest();
    EXPECT_EQ(m.text, std::string(kDecl) +
                          "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                          "\t<C Type=\"C\" Prio=\"1\" EPID=\"E\">\r\n"
                          "\t\t<Res Type=\"ST\" Idx=\"0\" OptID=\"C_SCHEDULER_StartStream\" Stream=\"1\">\r\n"
                          "\t\t\t<Param TransMode=\"AUTO\"></Param>\r\n"
                          "\t\t</Res>\r\n"
                          "\t</C>\r\n"
                          "\t<OSets>\r\n"
                          "\t\t<Res OType=\"201\" OID=\"P\" Type=\"IV\" Idx=\"0\"></Res>\r\n"
                          "\t</OSets>\r\n"
                          "</M>\r\n");
    EXPECT_EQ(m.requestKind, NC_DST_SCHEDULER);
    EXPECT_EQ(m.destination, "");
    // The body carries the text and its zero byte.
    ASSERT_GT(m.body.size(), m.text.size());
    EXPECT_EQ(m.body[m.text.size()], '\0');
    ASSERT_EQ(rsp.vctDstRes.size(), 1u);
    EXPECT_EQ(rsp.vctDstRes[0].strOptID, "C_SCHEDULER_StartStream");
    // Param attributes land in mapAttrVal, and the stations text's elements land in
    // mapStationAttr.
    EXPECT_EQ(rsp.vctDstRes[0].mapAttrVal,
              (TAttrMap{{"IP", "10.0.0.7"}, {"Port", "9000"}, {"Token", "T-9"}}));
    EXPECT_EQ(rsp.vctDstRes[0].mapStationAttr, (TAttrMap{{"Token", "T-9"}}));
}

TEST_F(ConnectionTest, CustomRequestIsByteExactAndParsed)
{
    AccessServer& server = StartServer();
    // The reply for this OptID carries a PUIDSets body with two PUIDs.
    server.setCustomReply("C_CAS_QueryPUIDSets",
                          AccessServer::customResponse(0, "<PUIDSets><PUID>151</PUID><PUID>152</PUID></PUIDSets>"));
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    auto* sets = new XMLTag("PUIDSets");
    sets->PutAttribute("Offset", "0");
    sets->PutAttribute("Count", "100");
    sets->PutAttribute("DomainRoad", "school.north");
    std::string body;
    ASSERT_EQ(nc.SendCustomRequest("C", "C_CAS_QueryPUIDSets", {sets}, &body), 0);
    ReceivedMessage m = LastRequest();
    // The tag's attributes appear in the order they were put.
    EXPECT_EQ(m.text, std::string(kDecl) +
                          "<M Type=\"CusReq\">\r\n"
                          "\t<C Type=\"C\" OptID=\"C_CAS_QueryPUIDSets\">\r\n"
                          "\t\t<PUIDSets Offset=\"0\" Count=\"100\" DomainRoad=\"school.north\"></PUIDSets>\r\n"
                          "\t</C>\r\n"
                          "</M>\r\n");
    // A custom request goes to the CAS kind with no destination.
    EXPECT_EQ(m.requestKind, NC_DST_CAS);
    EXPECT_EQ(m.destination, "");

    XMLParser parser;
    XMLTag* c = nullptr;
    // ParseCustomResponse gives the reply's C element, whose PUIDSets child holds both PUIDs in
    // order.
    ASSERT_EQ(nc.ParseCustomResponse(body, parser, &c), 0);
    ASSERT_NE(c, nullptr);
    XMLTag* list = c->FindChild("PUIDSets");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetNumEmbeddedTags(), 2u);
    EXPECT_STREQ(list->ChildAt(1)->GetValue(), "152");
}

// Per fixture: the DoCommonRequest result, nSPError, the number of result resources and the first
// one's error.
struct ReplyCase {
    const char* fixture;
    int result;
    int spError;
    std::size_t resources;
    int firstError;
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.fixture;
}

class ServerReplies : public ConnectionTest, public ::testing::WithParamInterface<ReplyCase> {};

// The platform's own refusals pass unmoved; unreadable replies fail with
// their own code and leave the frame empty; none of them crash.
TEST_P(ServerReplies, ReachTheCallerAsThePlatformSaid)
{
    CCU_NC nc;
    ASSERT_NO_FATAL_FAILURE(ServeFixture(nc, GetParam().fixture));
    TCUCommonMsgRspFrame rsp;
    EXPECT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp), GetParam().result);
    EXPECT_EQ(rsp.nSPError, GetParam().spError);
    ASSERT_EQ(rsp.vctDstRes.size(), GetParam().resources);
    if (GetParam().resources > 0) {
        EXPECT_EQ(rsp.vctDstRes[0].nError, GetParam().firstError);
    }
    // The channel stays usable after any of them.
    server_->setRequestHandler(
        [](const std::string&) { return std::optional<std::string>(kvtest::fixture("rsp_sperror.xml")); });
    // rsp_sperror.xml gives result 0 with SPError 12, so reading it proves the channel still
    // parses replies.
    TCUCommonMsgRspFrame again;
    EXPECT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), again), 0);
    EXPECT_EQ(again.nSPError, 12);
}

// SPError 12 and a per-resource error 2035 come back with result 0 inside the frame. Only
// unreadable texts give KWY_ERR_BAD_RESPONSE and leave the frame empty.
INSTANTIATE_TEST_SUITE_P(Fixtures, ServerReplies,
                         ::testing::Values(ReplyCase{"rsp_success.xml", 0, 0, 1, 0},
                                           ReplyCase{"rsp_sperror.xml", 0, 12, 0, 0},
                                           ReplyCase{"rsp_res_error.xml", 0, 0, 2, 2035},
                                           ReplyCase{"rsp_truncated.xml", KWY_ERR_BAD_RESPONSE, 0, 0, 0},
                                           ReplyCase{"rsp_not_res.xml", KWY_ERR_BAD_RESPONSE, 0, 0, 0},
                                           ReplyCase{"rsp_no_sperror.xml", KWY_ERR_BAD_RESPONSE, 0, 0, 0},
                                           ReplyCase{"rsp_embedded_zero.xml", KWY_ERR_BAD_RESPONSE, 0, 0, 0}));

// shape describes the reply the caller accepts, and result is the single code expected for the
// whole check.
struct CheckedCase {
    const char* name;
    const char* fixture;
    TCommonReplyShape shape;
    int result;
    friend void PrintTo(const CheckedCase& c, std::ostream* os) { *os << c.name; }
};

class CheckedReplies : public ConnectionTest, public ::testing::WithParamInterface<CheckedCase> {};

// One result for the whole sequence, the earliest failure winning: the
// request, the SPError, the number of results, the first result's error.
TEST_P(CheckedReplies, GiveTheEarliestFailure)
{
    CCU_NC nc;
    ASSERT_NO_FATAL_FAILURE(ServeFixture(nc, GetParam().fixture));
    TCUCommonMsgRspFrame rsp;
    EXPECT_EQ(nc.DoCommonRequestChecked(NC_DST_PU, "P", KeyFrameRequest(), rsp, GetParam().shape),
              GetParam().result);
    // The request sent is the text CommonRequestText builds for the same frame.
    EXPECT_EQ(LastRequest().text, nc.CommonRequestText(KeyFrameRequest()));
}

// The default shape accepts the one-result fixture but refuses the two-result one before its error
// 2035; {1, SIZE_MAX, 9007} lets 2035 through. {2, 3, 9007} refuses a single result with 9007, and
// SPError 12 comes back whatever count is allowed.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CheckedReplies,
    ::testing::Values(CheckedCase{"OneResultSucceeds", "rsp_success.xml", {}, 0},
                      CheckedCase{"TooFewResults", "rsp_success.xml", {2, 3, 9007}, 9007},
                      CheckedCase{"SPErrorBeforeCount", "rsp_sperror.xml", {}, 12},
                      CheckedCase{"SPErrorWithAnyCount", "rsp_sperror.xml", {0, SIZE_MAX, 9007}, 12},
                      CheckedCase{"TooManyResultsBeforeTheirErrors", "rsp_res_error.xml", {}, KWY_ERR_BAD_RESPONSE},
                      CheckedCase{"FirstResultError", "rsp_res_error.xml", {1, SIZE_MAX, 9007}, 2035},
                      CheckedCase{"UnreadableReply", "rsp_truncated.xml", {0, SIZE_MAX, 9007}, KWY_ERR_BAD_RESPONSE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, RequestTimeOutIsMovedBy3000)
{
    AccessServerConfig cfg;
    AccessServer& server = StartServer();
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    AccessFaults f;
    f.silentOnRequests = true;
    server.setFaults(f);
    VirtualClock::Get().SetStepPerSleep(100);  // 15 s of channel time pass in about 150 polls
    TCUCommonMsgRspFrame rsp;
    // A timeout is returned as 3003 and leaves the frame empty.
    EXPECT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp), 3003);
    EXPECT_TRUE(rsp.vctDstRes.empty());
}

TEST_F(ConnectionTest, DroppedConnectionIsMovedBy3000)
{
    AccessServer& server = StartServer();
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    server.dropConnections();
    ASSERT_TRUE(server.waitForConnections(1, std::chrono::milliseconds(100)));
    TCUCommonMsgRspFrame rsp;
    int r = 0;
    // The channel notices the closed socket on its next steps.
    for (int i = 0; i < 200 && r == 0; ++i) {
        r = nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp);
        if (r == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The channel's negative code, moved by 3000.
    EXPECT_LT(r, -3000);
}

// A reply beyond the station bounds fails its own request (9005) and nothing else: the
// next request on the same connection reads its reply.
TEST_F(ConnectionTest, AReplyBeyondTheStationBoundsFailsOnlyItsRequest)
{
    AccessServer& server = StartServer();
    std::string stations;
    // i runs from 0 to kMaxMergedStationNames inclusive, giving one station past the bound.
    for (std::size_t i = 0; i <= kMaxMergedStationNames; ++i)
        stations += "<S a" + std::to_string(i) + "=\"1\"/>";
    const std::string tooMany = std::string(kDecl) +
                                "<M Type=\"ComRsp\"><C SPError=\"0\"><Res Type=\"ST\" Idx=\"0\" Error=\"0\"><Param>" +
                                stations + "</Param></Res></C></M>";
    // The handler is copied, so the counter is shared and only the first request gets the
    // oversized reply.
    auto served = std::make_shared<std::atomic<int>>(0);
    server.setRequestHandler([served, tooMany](const std::string&) {
        return std::optional<std::string>(served->fetch_add(1) == 0 ? tooMany : kvtest::fixture("rsp_success.xml"));
    });
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    TCUCommonMsgRspFrame rsp;
    testing::internal::CaptureStdout();
    EXPECT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp), KWY_ERR_BAD_RESPONSE);
    // The refusal is logged to stdout.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Refused CUCommonMsgRsp: "), std::string::npos);
    EXPECT_TRUE(rsp.vctDstRes.empty());
    TCUCommonMsgRspFrame next;
    ASSERT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), next), 0);
    ASSERT_EQ(next.vctDstRes.size(), 1u);
    EXPECT_EQ(next.vctDstRes[0].mapAttrVal.at("Token"), "T-1");
}

// ---- events ---------------------------------------------------------------------

TEST_F(ConnectionTest, PushedNotificationIsReadByGetEvent)
{
    AccessServer& server = StartServer();
    CCU_NC nc;
    _TEventInfo ev;
    // Without a login there is no channel to read from.
    EXPECT_EQ(nc.GetEvent(ev), KWY_ERR_NO_CHANNEL);
    ASSERT_EQ(args_.LoginWith(nc), 0);

    // With nothing pushed yet, the result is KWY_EVENT_NONE and ev stays empty.
    EXPECT_EQ(nc.GetEvent(ev), KWY_EVENT_NONE);
    EXPECT_EQ(ev.strID, "");

    ASSERT_EQ(server.push(kvtest::fixture("event_online.xml")), 1);
    ASSERT_EQ(ReadEvent(nc, ev), 0);
    EXPECT_EQ(ev.strID, "E_PU_Online");
    // The resource index and the three descriptions are parsed from event_online.xml.
    EXPECT_EQ(ev.nResIdx, 2);
    EXPECT_EQ(ev.vctDesc.size(), 3u);
}

TEST_F(ConnectionTest, MalformedNotificationIsDroppedAndReadingGoesOn)
{
    AccessServer& server = StartServer();
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    // Three unreadable notifications come ahead of a good one.
    ASSERT_EQ(server.push(kvtest::fixture("event_broken.xml")), 1);
    ASSERT_EQ(server.push(kvtest::fixture("event_src_no_type.xml")), 1);
    ASSERT_EQ(server.push("\x01\x02 not xml"), 1);
    ASSERT_EQ(server.push(kvtest::fixture("event_minimal.xml")), 1);
    _TEventInfo ev;
    ASSERT_EQ(ReadEvent(nc, ev), 0);
    EXPECT_EQ(ev.strID, "E_X");
    // The three bad notifications are dropped and counted, and the next read returns the good one.
    EXPECT_EQ(nc.DroppedEvents(), 3u);
}

// ---- trace ----------------------------------------------------------------------

TEST_F(ConnectionTest, TraceIsOffByDefaultAndMasked)
{
    AccessServer& server = StartServer();
    server.setRequestHandler(
        [](const std::string&) { return std::optional<std::string>(kvtest::fixture("rsp_success.xml")); });
    CCU_NC nc;
    // A distinctive EPID so its absence from the trace can be searched for.
    args_.epid = "EPIDSECRET";
    ASSERT_EQ(args_.LoginWith(nc), 0);
    // No sink is set, so tracing is off after login.
    EXPECT_FALSE(SdkDebugEnabled());

    testing::internal::CaptureStdout();
    TCUCommonMsgRspFrame rsp;
    ASSERT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // With no sink, neither the message names nor the token reach stdout.
    EXPECT_EQ(out.find("CUCommonMsg"), std::string::npos);
    EXPECT_EQ(out.find("T-1"), std::string::npos);

    std::vector<std::string> lines;
    // A captureless lambda converts to the sink's function pointer, and user carries the vector.
    SetSdkDebugSink([](const char* line, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                    &lines);
    ASSERT_EQ(nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp), 0);
    ASSERT_EQ(lines.size(), 2u);
    // rfind at position 0 tests a prefix: one line for the request and one for the reply.
    EXPECT_EQ(lines[0].rfind("Send CUCommonMsgReq: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Recv CUCommonMsgRsp: ", 0), 0u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("EPIDSECRET"), std::string::npos) << l;
        EXPECT_EQ(l.find("T-1"), std::string::npos) << l;
        EXPECT_EQ(l.find("10.0.0.7"), std::string::npos) << l;
    }
    // Attributes that are not secret, such as the OptID, stay readable.
    EXPECT_NE(lines[0].find("OptID=\"C_IV_StartKeyFrame\""), std::string::npos);
}

}  // namespace

namespace {

// Custom requests run beside common requests and event reads on one
// channel; each gets its own answer.
TEST_F(ConnectionTest, ConcurrentCustomAndCommonRequestsKeepTheirAnswers)
{
    AccessServer& server = StartServer();
    server.setRequestHandler([](const std::string& req) -> std::optional<std::string> {
        // A custom request carries a Tag with N, and the handler echoes N so each caller can match
        // its own answer. 8 is the length of the prefix searched for.
        auto at = req.find("<Tag N=\"");
        if (at != std::string::npos) {
            std::string n = req.substr(at + 8, req.find('"', at + 8) - at - 8);
            return AccessServer::customResponse(0, "<Echo N=\"" + n + "\"></Echo>");
        }
        return kvtest::fixture("rsp_success.xml");
    });
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    std::atomic<int> failures{0};
    // A failure is counted for a send error, a parse error, or an echo of another request's N.
    auto custom = [&](int base) {
        for (int i = 0; i < 20; ++i) {
            auto* tag = new XMLTag("Tag");
            std::string n = std::to_string(base + i);
            tag->PutAttribute("N", n.c_str());
            std::string body;
            XMLParser parser;
            XMLTag* c = nullptr;
            if (nc.SendCustomRequest("C", "C_CAS_QueryPUGroupInfo", {tag}, &body) != 0 ||
                nc.ParseCustomResponse(body, parser, &c) != 0 || !c->FindChild("Echo") ||
                n != c->FindChild("Echo")->FindAttributeValue("N"))
                ++failures;
        }
    };
    // Two threads of 20 requests each, using the N ranges 100.. and 200.., so no two requests
    // share a value.
    std::thread t1(custom, 100), t2(custom, 200);
    // Meanwhile the test thread makes 20 common requests and event reads. Nothing is pushed, so
    // any event counts as a failure.
    for (int i = 0; i < 20; ++i) {
        TCUCommonMsgRspFrame rsp;
        _TEventInfo ev;
        if (nc.DoCommonRequest(NC_DST_PU, "P", KeyFrameRequest(), rsp) != 0 || rsp.vctDstRes.size() != 1)
            ++failures;
        if (nc.GetEvent(ev) != KWY_EVENT_NONE)
            ++failures;
    }
    t1.join();
    t2.join();
    EXPECT_EQ(failures.load(), 0);
}

// A logout while custom requests are under way: the one on the channel at the
// logout ends as by a closed connection (-3006) without holding the logout up,
// and one asked after the logout sees no channel (9003) instead of a freed one.
// The stand-in holds the answer of the request in flight, so which request is
// on the channel at the logout is not left to timing.
TEST_F(ConnectionTest, LogoutDuringCustomRequestsIsSafe)
{
    AccessServer& server = StartServer();
    server.setCustomReply("C_CAS_QueryDomainRoad", AccessServer::customResponse(0, ""));
    CCU_NC nc;
    ASSERT_EQ(args_.LoginWith(nc), 0);
    std::atomic<int> sent{0};
    std::atomic<int> last{-12345};
    // Sends until the first failure and keeps that code.
    std::thread t([&] {
        for (;;) {
            std::string body;
            int r = nc.SendCustomRequest("C", "C_CAS_QueryDomainRoad", {}, &body);
            if (r != 0) {
                last = r;
                return;
            }
            ++sent;
        }
    });
    // EXPECT, not ASSERT: the logout below ends the loop whatever happened.
    EXPECT_TRUE(kvtest::eventually([&] { return sent.load() >= 3; }));
    AccessFaults hold;
    hold.holdResponses = true;
    server.setFaults(hold);
    // The loop asks one request at a time: the answer held is that of the one in flight.
    EXPECT_TRUE(server.waitForHeld(1, std::chrono::seconds(10)));
    const int answeredBefore = sent.load();
    EXPECT_EQ(nc.Logout(), 0);
    t.join();
    EXPECT_EQ(last.load(), -3006) << "the request in flight at the logout";
    // No request was answered after the hold began.
    EXPECT_EQ(sent.load(), answeredBefore);
    std::string body;
    EXPECT_EQ(nc.SendCustomRequest("C", "C_CAS_QueryDomainRoad", {}, &body), KWY_ERR_NO_CHANNEL)
        << "a request after the logout";
    // The held answer comes too late: it reaches no channel.
    server.releaseHeldResponses();
    EXPECT_EQ(nc.SendCustomRequest("C", "C_CAS_QueryDomainRoad", {}, &body), KWY_ERR_NO_CHANNEL);
}

TEST(ConnectionSingleton, OneObjectPerProcess)
{
    // GetInstance and Instance return the same object on every call.
    CCU_NC* a = CCU_NC::GetInstance();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(CCU_NC::GetInstance(), a);
    EXPECT_EQ(CCU_NC::Instance(), a);
}

}  // namespace
