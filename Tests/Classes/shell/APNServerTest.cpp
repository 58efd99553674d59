// The local profile server on loopback, and its name check in virtual time.
#include "APNTestSupport.h"

#include "Classes/shell/apn/APNRequestHandler.h"
#include "Platform/Core/Device.h"
#include "Platform/Core/NetworkInterfaces.h"
#include "Platform/UI/Strings.h"
#include "Tests/Platform/Net/HttpTestClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kv::shell::test {
namespace {

class APNServerTest : public APNFixture {
protected:
    void SetUp() override
    {
        APNFixture::SetUp();
        delegate = std::make_shared<LTAPNManagerDelegate>();
        delegate->serverDidStart = [this] { events.push_back("start"); };
        delegate->serverDidStop = [this] { events.push_back("stop"); };
        delegate->serverDidFailToStart = [this] { events.push_back("fail"); };
        manager->setDelegate(delegate);
    }

    nettest::RawResponse get(const std::string& target, const std::string& method = "GET")
    {
        return nettest::rawRequest(settings.port, method, target);
    }

    std::string serviceName() const
    {
        return ui::localizedString(QStringLiteral("APN Configration Server")).toStdString();
    }

    std::shared_ptr<LTAPNManagerDelegate> delegate;
    std::vector<std::string> events;
};

TEST_F(APNServerTest, ServesAProfileAndTheListPage)
{
    auto apn = makeEntry({"cmnet", std::nullopt, "u", "secret"});
    manager->setAPNs({apn});
    {
        // The fixture's store, written by the test itself.
        uitest::TestBodyWork storing;
        ASSERT_TRUE(manager->synchronize());
    }
    EXPECT_FALSE(manager->startServer()) << "the started flag, not the running state";
    ASSERT_TRUE(manager->isServerOn());

    const std::string path = manager->profilePath(apn->UUID());
    nettest::RawResponse profile = get(path);
    EXPECT_EQ(profile.status, 200);
    EXPECT_EQ(profile.body, readFile(profileOf(apn->UUID())));
    EXPECT_EQ(profile.headers["content-type"], "application/x-apple-aspen-config");

    nettest::RawResponse head = get(path, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers["content-length"], std::to_string(profile.body.size()));

    nettest::RawResponse page = get(manager->indexPath());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, readFile(docs() / "index.htm"));
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
}

TEST_F(APNServerTest, EverythingElseOfTheDocumentsFolderIsRefused)
{
    auto current = makeEntry({"current", std::nullopt, "u", "secret"});
    auto deleted = makeEntry({"deleted", std::nullopt, "u", "secret2"});
    manager->setAPNs({current, deleted});
    ASSERT_TRUE(manager->synchronize());
    manager->APNs().pop_back();
    ASSERT_TRUE(manager->synchronize());
    std::ofstream(docs() / "Baby.plist") << "<plist/>";
    std::ofstream(docs() / "Kinderview.sqlite") << "db";
    // A link placed in "configs" under a UUID's name points at the passwords.
    const std::string linked = platform::newUuidString();
    fs::create_symlink("../APNs.plist", profileOf(linked));
    manager->startServer();

    std::string lower = current->UUID();
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string refused[] = {
        "/APNs.plist",
        "/Baby.plist",
        "/Kinderview.sqlite",
        "/configs/../APNs.plist",
        "/configs/%2e%2e/APNs.plist",
        "/configs/..%2fAPNs.plist",
        "/%2e%2e/",
        "/configs/",
        "/configs",
        "/",
        "/configs/" + lower + ".mobileconfig",
        "/configs/" + deleted->UUID() + ".mobileconfig",
        "/configs/" + linked + ".mobileconfig",
        "/index.htm/../Baby.plist",
        "/index.htm/",
        "/INDEX.HTM",
        "/configs/" + current->UUID() + ".mobileconfig/",
        "/configs/%2E%2E%2FAPNs.plist",
        "/configs/..\\APNs.plist",
        "/configs/%00" + current->UUID() + ".mobileconfig",
        "//configs/" + current->UUID() + ".mobileconfig",
        // Under the token, too, only the two kinds of file.
        "/" + manager->token() + "/APNs.plist",
        "/" + manager->token() + "/configs/../APNs.plist",
        "/" + manager->token() + "/configs/" + deleted->UUID() + ".mobileconfig",
        "/" + manager->token() + "/",
        "/" + manager->token(),
    };
    for (const std::string& target : refused) {
        SCOPED_TRACE(target);
        const nettest::RawResponse r = get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "Not Found\n") << "the answer names no path";
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }
    EXPECT_EQ(get(manager->profilePath(current->UUID())).status, 200);

    // The current entry's profile replaced by a link is not followed either.
    fs::remove(profileOf(current->UUID()));
    fs::create_symlink("../APNs.plist", profileOf(current->UUID()));
    EXPECT_EQ(get(manager->profilePath(current->UUID())).status, 404);
}

class ChangeKeptProfileServer : public APNServerTest {};

// Another local user on 127.0.0.1 who does not know this run's token gets no profile,
// and with it no access-point password: the list page and the profiles answer only under
// the token, which the list page (titled as ever) links with. The next run has another.
TEST_F(ChangeKeptProfileServer, TheProfilesAnswerOnlyUnderThisRunsToken)
{
    auto apn = makeEntry({"cmnet", std::nullopt, "u", "secret"});
    manager->setAPNs({apn});
    ASSERT_TRUE(manager->synchronize());
    manager->startServer();
    for (const std::string& guessed : {std::string("/index.htm"), "/configs/" + apn->UUID() + ".mobileconfig"}) {
        SCOPED_TRACE(guessed);
        const nettest::RawResponse r = get(guessed);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }

    const std::string token = manager->token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const nettest::RawResponse page = get("/" + token + "/index.htm");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.rfind("<html><head><meta charset='utf-8'><title>iPhone APN Configuration Server</title>", 0),
              0u);
    const std::string link = "/" + token + "/configs/" + apn->UUID() + ".mobileconfig";
    EXPECT_NE(page.body.find("<a href=\"" + link + "\">"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("href=\"/configs/"), std::string::npos);
    const nettest::RawResponse profile = get(link);
    EXPECT_EQ(profile.status, 200);
    EXPECT_NE(profile.body.find("secret"), std::string::npos);

    std::string wrong = token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_EQ(get("/" + wrong + "/configs/" + apn->UUID() + ".mobileconfig").status, 404);
    EXPECT_EQ(get("/" + token.substr(0, 31) + "/index.htm").status, 404);

    makeManager();
    EXPECT_NE(manager->token(), token) << "a token for each run";
}

TEST_F(APNServerTest, OnlyGetAndHeadAreAnswered)
{
    auto apn = makeEntry({"cmnet"});
    manager->setAPNs({apn});
    ASSERT_TRUE(manager->synchronize());
    manager->startServer();
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        nettest::RawResponse r = nettest::rawRequest(settings.port, method, "/index.htm", "x=1");
        EXPECT_EQ(r.status, 405);
        EXPECT_EQ(r.headers["allow"], "GET, HEAD");
    }
    EXPECT_EQ(readFile(docs() / "index.htm").find("x=1"), std::string::npos);
}

TEST_F(APNServerTest, TheMachinesOtherAddressIsRefused)
{
    manager->startServer();
    ASSERT_TRUE(manager->isServerOn());
    const std::optional<std::string> other = platform::ipv4AddressOf("");
    if (!other) GTEST_SKIP() << "this machine has no interface that is up with a non-loopback IPv4 address";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(settings.port);
    ASSERT_EQ(::inet_pton(AF_INET, other->c_str(), &a.sin_addr), 1);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int error = errno;
    ::close(fd);
    EXPECT_NE(rc, 0) << "answered on " << *other;
    EXPECT_EQ(error, ECONNREFUSED);
}

// ---- the name check

class APNNameCheckTest : public APNServerTest {
protected:
    void SetUp() override
    {
        settings.publish = true;
        APNServerTest::SetUp();
        makeManager();
        manager->setDelegate(delegate);
    }
};

TEST_F(APNNameCheckTest, PublishedBrowsedAndResolvedUnderTheServersName)
{
    discovery.hostNames[serviceName()] = "phone.local.";
    EXPECT_FALSE(manager->startServer());
    ASSERT_EQ(discovery.publications.size(), 1u);
    EXPECT_EQ(discovery.publications[0].service, (net::ServiceRecord{serviceName(), "_http._tcp.", "local."}));
    EXPECT_EQ(discovery.publications[0].port, settings.port);
    EXPECT_TRUE(manager->isCheckingName());

    advance(0.1);
    EXPECT_FALSE(manager->isCheckingName()) << "the published name ends the check";
    ASSERT_EQ(discovery.browses.size(), 1u);
    EXPECT_EQ(discovery.browses[0], (std::pair<std::string, std::string>{"_http._tcp.", "local."}));
    ASSERT_EQ(discovery.resolves.size(), 1u);
    EXPECT_EQ(manager->hostName(), "phone.local.");
    EXPECT_EQ(events, std::vector<std::string>{"start"});
    EXPECT_TRUE(manager->startServer()) << "the started flag is set";
    EXPECT_EQ(manager->address(), "http://phone.local.:" + std::to_string(settings.port) + "/");
}

TEST_F(APNNameCheckTest, AnotherNameChangesNothingAndAStopWithoutHostTakesTheInterfaceAddress)
{
    discovery.browseShowsPublished = false;
    discovery.others = {{"Printer", "_http._tcp.", "local."}};
    discovery.hostNames["Printer"] = "printer.local.";
    manager->startServer();
    advance(0.1);
    ASSERT_EQ(discovery.resolves.size(), 1u);
    EXPECT_EQ(discovery.resolves[0].name, "Printer");
    EXPECT_EQ(manager->hostName(), std::nullopt);
    EXPECT_TRUE(events.empty());

    advance(3.9);
    EXPECT_TRUE(events.empty()) << "the resolve runs for 4.0 s";
    advance(0.1);
    EXPECT_EQ(manager->hostName(), "10.1.2.3");
    EXPECT_EQ(events, std::vector<std::string>{"start"});
}

TEST_F(APNNameCheckTest, TheInterfaceAddressFollowsTheSetting)
{
    interfaces = {{"lo", "127.0.0.1", true, true},
                  {"eth0", "10.0.0.1", false, false},
                  {"wlan0", "192.0.2.7", true, false},
                  {"wlan0", "192.0.2.8", true, false}};
    struct Case {
        std::string name;
        std::optional<std::string> address;
    };
    for (const Case& c :
         {Case{"", "192.0.2.7"}, Case{"wlan0", "192.0.2.8"}, Case{"eth0", "10.0.0.1"}, Case{"en0", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        settings.interfaceName = c.name;
        makeManager();
        EXPECT_EQ(manager->ipaddr(), c.address);
        EXPECT_EQ(manager->address(),
                  "http://" + c.address.value_or("localhost") + ":" + std::to_string(settings.port) + "/");
    }
}

TEST_F(APNNameCheckTest, RunningButNeverPublishedFailsOnTheHundredthTick)
{
    discovery.answerPublish = false;
    manager->startServer();
    advance(9.9);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(manager->isCheckingName());
    EXPECT_NEAR(manager->nameCheckSeconds(), 9.9, 1e-4);
    advance(0.1);
    EXPECT_EQ(events, std::vector<std::string>{"fail"});
    EXPECT_FALSE(manager->isCheckingName());
    advance(5);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(manager->isServerOn()) << "the server keeps running";
}

TEST_F(APNNameCheckTest, ASecondStartWhileRunningArmsNoSecondCheck)
{
    discovery.answerPublish = false;
    manager->startServer();
    advance(5);
    manager->startServer();
    EXPECT_EQ(discovery.publications.size(), 1u) << "not started again";
    advance(5);
    EXPECT_EQ(events, std::vector<std::string>{"fail"}) << "the first check ends at 10 s";
    advance(10);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(APNNameCheckTest, AServerThatDoesNotRunReportsStopped)
{
    kvtest::LoopbackListener other;
    ASSERT_TRUE(other.ok());
    settings.port = other.port();
    makeManager();
    manager->setDelegate(delegate);
    EXPECT_FALSE(manager->startServer());
    EXPECT_FALSE(manager->isServerOn());
    advance(0.1);
    EXPECT_EQ(events, std::vector<std::string>{"stop"});
    EXPECT_FALSE(manager->isCheckingName());
}

TEST_F(APNNameCheckTest, StopThenStartServesAgain)
{
    discovery.hostNames[serviceName()] = "phone.local.";
    manager->setAPNs({makeEntry({"cmnet"})});
    ASSERT_TRUE(manager->synchronize());
    manager->startServer();
    advance(0.1);
    ASSERT_EQ(events, std::vector<std::string>{"start"});
    ASSERT_TRUE(manager->isServerOn());

    manager->stopServer();
    EXPECT_FALSE(manager->isServerOn()) << "the started flag is cleared";
    EXPECT_EQ(get(manager->indexPath()).status, 0);
    advance(0.1);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));

    manager->startServer();
    EXPECT_TRUE(manager->isServerOn());
    EXPECT_EQ(get(manager->indexPath()).status, 200);
    EXPECT_EQ(discovery.publications.size(), 2u);
}

TEST_F(APNNameCheckTest, RebroadcastPublishesAgainWhileOn)
{
    manager->rebroadcast();
    EXPECT_TRUE(discovery.publications.empty()) << "not while off";
    manager->startServer();
    manager->rebroadcast();
    EXPECT_EQ(discovery.publications.size(), 2u);
}

TEST_F(APNServerTest, NothingIsPublishedWhileTheSettingIsOff)
{
    ASSERT_FALSE(settings.publish);
    manager->updateIndexHTML();
    manager->startServer();
    advance(9.9);
    EXPECT_TRUE(discovery.publications.empty());
    EXPECT_TRUE(events.empty());
    advance(0.1);
    EXPECT_EQ(events, std::vector<std::string>{"fail"}) << "the check runs as ever and ends failed";
    EXPECT_TRUE(discovery.publications.empty());
    EXPECT_TRUE(discovery.browses.empty());
    EXPECT_EQ(get(manager->indexPath()).status, 200) << "the server answers on loopback all the same";
}

TEST(APNSettingsTest, ReadFromTheEnvironment)
{
    struct Case {
        const char* port;
        const char* publish;
        std::uint16_t expectedPort;
        bool expectedPublish;
    };
    for (const Case& c :
         {Case{nullptr, nullptr, 1983, false}, Case{"2048", "1", 2048, true}, Case{"0", "0", 1983, false},
          Case{"70000", "yes", 1983, false}, Case{"12ab", "1", 1983, true}, Case{"-5", nullptr, 1983, false}}) {
        SCOPED_TRACE(c.port ? c.port : "(none)");
        if (c.port)
            ::setenv("KV_APN_PORT", c.port, 1);
        else
            ::unsetenv("KV_APN_PORT");
        if (c.publish)
            ::setenv("KV_APN_PUBLISH", c.publish, 1);
        else
            ::unsetenv("KV_APN_PUBLISH");
        ::setenv("KV_APN_INTERFACE", "wlan0", 1);
        const LTAPNManager::Settings s = LTAPNManager::Settings::fromEnvironment();
        EXPECT_EQ(s.port, c.expectedPort);
        EXPECT_EQ(s.publish, c.expectedPublish);
        EXPECT_EQ(s.interfaceName, "wlan0");
    }
    ::unsetenv("KV_APN_PORT");
    ::unsetenv("KV_APN_PUBLISH");
    ::unsetenv("KV_APN_INTERFACE");
}

} // namespace
} // namespace kv::shell::test
