// The network check: the flags rule, and which pages a cellular path fetches.
#include "Classes/shell/NetworkReachability.h"
#include "Classes/views/Toast.h"
#include "ShellTestSupport.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Strings.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kv::shell {
namespace {

// Short names for the three flag bits, so each case below reads as a combination such as R | C |
// W.
constexpr uint32_t R = NetworkReachability::kFlagReachable;
constexpr uint32_t C = NetworkReachability::kFlagConnectionRequired;
constexpr uint32_t W = NetworkReachability::kFlagIsWWAN;

// One row of the flags table: the flags the reader hands over (nullopt when they cannot be read),
// what checkNetwork must return, and what it must write to its out parameter.
struct FlagsCase {
    const char* name;
    std::optional<uint32_t> flags;
    bool reachable;
    std::optional<bool> notCellular; // nullopt: left untouched
};

// Lets gtest print a case by its name instead of its bytes when a check fails.
void PrintTo(const FlagsCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckNetwork : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(CheckNetwork, FlagsDecide)
{
    const FlagsCase& c = GetParam();
    // The reader returns the case's flags; it captures c by reference, which holds because the
    // reader is cleared at the end of this body.
    NetworkReachability::setFlagsReader([&] { return c.flags; });
    // The out value starts false; untouched is the value the probe below starts with and must
    // keep.
    bool notCellular = false;
    bool untouched = true;
    EXPECT_EQ(NetworkReachability::checkNetwork(&notCellular), c.reachable);
    if (c.notCellular) {
        EXPECT_EQ(notCellular, *c.notCellular);
    } else {
        // A false that was never written looks the same as a written false, so a second call
        // starts its probe at true; if the probe is still true, checkNetwork left it alone.
        EXPECT_EQ(notCellular, false);
        bool probe = true;
        NetworkReachability::checkNetwork(&probe);
        EXPECT_EQ(probe, untouched);
    }
    // Clears the reader so this case's flags do not reach later tests.
    NetworkReachability::setFlagsReader({});
}

// Per this table, R | C is unreachable but R | C | W and even W alone count as reachable on a
// cellular path, so the WWAN bit outweighs the connection-required bit; unreadable flags give
// false and leave the out value as it was.
INSTANTIATE_TEST_SUITE_P(Cases, CheckNetwork,
                         ::testing::Values(FlagsCase{"Unreadable", std::nullopt, false, std::nullopt},
                                           FlagsCase{"Nothing", 0u, false, true},
                                           FlagsCase{"WiFi", R, true, true},
                                           FlagsCase{"WiFiNeedsConnection", R | C, false, true},
                                           FlagsCase{"ConnectionRequiredOnly", C, false, true},
                                           FlagsCase{"Cellular", R | W, true, false},
                                           FlagsCase{"CellularBitAlone", W, true, false},
                                           FlagsCase{"CellularNeedsConnection", R | C | W, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An HTTP client that answers from a table by address and records what was asked.
class FakeHttp : public platform::HttpClient {
public:
    // Answers keyed by full address; asked keeps each request as "METHOD address" in order,
    // mutable because send is const.
    std::map<std::string, platform::HttpResponse> answers;
    mutable std::vector<std::string> asked;
    // An address missing from the table gets a response with only the error "could not connect"
    // set, standing for a failed connection.
    platform::HttpResponse send(const platform::HttpRequest& request) const override
    {
        asked.push_back(request.method + " " + request.url);
        auto it = answers.find(request.url);
        if (it != answers.end()) return it->second;
        platform::HttpResponse r;
        r.error = "could not connect";
        return r;
    }
};

// Status is 200 with no error and 0 with one, so page("partial", "transfer closed") gives status
// 0, body "partial" and an error together.
platform::HttpResponse page(std::string body, std::string error = {})
{
    platform::HttpResponse r;
    r.status = error.empty() ? 200 : 0;
    r.body = std::move(body);
    r.error = std::move(error);
    return r;
}

// The two probe addresses, installed in this order, so a cellular check asks kFirst before
// kSecond.
constexpr const char* kFirst = "http://first.test/";
constexpr const char* kSecond = "http://second.test/";

// A nullopt page means FakeHttp fails that address; asked is the exact request list expected, in
// order.
struct ActiveCase {
    const char* name;
    uint32_t flags;
    std::optional<platform::HttpResponse> first;
    std::optional<platform::HttpResponse> second;
    bool answer;
    std::vector<std::string> asked;
    const char* toastKey; // nullptr: no toast
};

void PrintTo(const ActiveCase& c, std::ostream* os)
{
    *os << c.name;
}

// SetUp gives the window a root controller and makes it key so a toast has a screen to show on;
// TearDown removes any toast and resets the reader, the client and the addresses, so one case's
// overrides never reach the next.
class CheckAndActive : public ::testing::TestWithParam<ActiveCase> {
protected:
    void SetUp() override
    {
        // The toast shows over the screen on top.
        ui::Window& w = ui::Application::shared().window();
        w.setRootViewController(std::make_shared<ui::ViewController>());
        w.makeKeyAndVisible();
    }
    void TearDown() override
    {
        test::dismissToast();
        ui::Application::shared().window().setRootViewController(nullptr);
        NetworkReachability::setFlagsReader({});
        NetworkReachability::setHttpClient(nullptr);
        NetworkReachability::setProbeAddresses(std::nullopt);
    }
};

TEST_P(CheckAndActive, AnswersAndToasts)
{
    const ActiveCase& c = GetParam();
    auto http = std::make_shared<FakeHttp>();
    if (c.first) http->answers[kFirst] = *c.first;
    if (c.second) http->answers[kSecond] = *c.second;
    NetworkReachability::setHttpClient(http);
    NetworkReachability::setFlagsReader([&] { return std::optional<uint32_t>(c.flags); });
    NetworkReachability::setProbeAddresses(std::vector<std::string>{kFirst, kSecond});

    EXPECT_EQ(NetworkReachability::checkAndActiveNetwork(), c.answer);
    // An empty list here means the check sent no request at all.
    EXPECT_EQ(http->asked, c.asked);
    if (c.toastKey) {
        const QString text = ui::localizedString(QString::fromUtf8(c.toastKey));
        // Without this, a missing string entry would show the key itself and still match the toast
        // comparison below.
        EXPECT_NE(text, QString::fromUtf8(c.toastKey)) << "the string table has the text";
        EXPECT_EQ(test::toastText(), text);
    } else {
        EXPECT_TRUE(test::toastText().isEmpty());
    }
}

// Per these cases, flags 0 fetch nothing and toast invalid_network; Wi-Fi fetches nothing; on
// cellular the second page is asked only when the first fails, and a reply counts if it carries
// data or no error, so a partial body with an error and an empty body without one both pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAndActive,
    ::testing::Values(
        ActiveCase{"AeroplaneMode", 0, page("x"), page("y"), false, {}, "invalid_network"},
        ActiveCase{"WiFiAsksNothing", R, std::nullopt, std::nullopt, true, {}, nullptr},
        ActiveCase{"CellularFirstPageAnswers", R | W, page("<html>"), std::nullopt, true,
                   {std::string("GET ") + kFirst}, nullptr},
        ActiveCase{"CellularSecondPageAnswers", R | W, std::nullopt, page("<html>"), true,
                   {std::string("GET ") + kFirst, std::string("GET ") + kSecond}, nullptr},
        ActiveCase{"ErrorWithDataCounts", R | W, page("partial", "transfer closed"), std::nullopt, true,
                   {std::string("GET ") + kFirst}, nullptr},
        ActiveCase{"EmptyPageWithoutErrorCounts", R | W, page(""), std::nullopt, true,
                   {std::string("GET ") + kFirst}, nullptr},
        ActiveCase{"BothFail", R | W, std::nullopt, std::nullopt, false,
                   {std::string("GET ") + kFirst, std::string("GET ") + kSecond}, "net_error_notice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkProbeAddresses, OnlyTwoWebAddressesAreKept)
{
    const auto a = NetworkReachability::parseProbeAddresses(
        "# comment http://no.test/\n"
        "file:///etc/passwd\n"
        "  http://a.test/  ftp://b.test/\n"
        "https://c.test/ # trailing\n"
        "http://d.test/\n"
        "http://\n");
    EXPECT_EQ(a, (std::vector<std::string>{"http://a.test/", "https://c.test/"}));
    EXPECT_TRUE(NetworkReachability::parseProbeAddresses("").empty());
}

TEST(NetworkProbeAddresses, ComeFromTheResourceFileByDefault)
{
    const auto a = NetworkReachability::probeAddresses();
    ASSERT_EQ(a.size(), 2u);
    for (const auto& s : a) EXPECT_EQ(s.rfind("http://", 0), 0u) << s;
}

TEST(NetworkProbeAddresses, NonWebAddressIsNeverFetched)
{
    auto http = std::make_shared<FakeHttp>();
    NetworkReachability::setHttpClient(http);
    // The file address returns false before any request is sent, as the empty asked list shows.
    EXPECT_FALSE(NetworkReachability::activeNetwork("file:///etc/passwd"));
    EXPECT_TRUE(http->asked.empty());
    NetworkReachability::setHttpClient(nullptr);
}

} // namespace
} // namespace kv::shell
