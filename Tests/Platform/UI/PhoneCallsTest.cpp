/*
 * Tests turning free-form numbers into dialable strings, handing calls and text messages to the
 * URL opener as tel: and sms: addresses, and the desktop opener's routing of each scheme. The URL
 * opener is process-wide: SetUp clears its record of opened addresses, and TearDown also drops any
 * backend that a test installed.
 */
#include "Platform/UI/PhoneCalls.h"
#include "Platform/UI/Services.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

namespace {

class PhoneCallsTest : public ::testing::Test {
protected:
    void SetUp() override { ui::UrlOpener::clearForTesting(); }
    void TearDown() override
    {
        ui::UrlOpener::setBackend(nullptr);
        ui::UrlOpener::clearForTesting();
    }
};

TEST_F(PhoneCallsTest, OnlyTheCharactersOfADialledNumberPass)
{
    struct Case {
        const char* number;
        std::optional<QString> dialled;
    };
    // The expected values show that every character other than an ASCII digit, '+', '*' or '#' is
    // dropped, wherever it stands. An input with nothing left after that gives no number.
    const std::vector<Case> cases = {
        {"13800138000", "13800138000"},
        {"138 0013 8000", "13800138000"},
        {"138 0000-0000", "13800000000"},
        {"+86-10-1234*56#", "+86101234*56#"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"--", std::nullopt},
        {"10086;rm", "10086"},
        {"10086?body=x", "10086"},
        {"1008６", "1008"}, // a full-width digit is no digit of a dialled number
        {"javascript:alert(1)", "1"},
        {"100\n86", "10086"},
        {"<script>", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::dialableNumber(QString::fromUtf8(c.number)), c.dialled) << c.number;
}

TEST_F(PhoneCallsTest, CallsAndMessagesGoToTheOpenerAsAddresses)
{
    EXPECT_TRUE(ui::callNumber("138 0013 8000"));
    EXPECT_FALSE(ui::callNumber("x-y"));
    EXPECT_TRUE(ui::callNumber("*100#"));
    EXPECT_TRUE(ui::callNumber("10086&x=1"));

    struct Recorder : ui::MessageComposerDelegate {
        std::vector<ui::MessageComposeResult> results;
        void messageComposerDidFinish(ui::MessageComposer&, ui::MessageComposeResult r) override
        {
            results.push_back(r);
        }
    } rec;
    // The composer reports each present() to its delegate, and the recorder keeps the results in
    // order.
    ui::MessageComposer sms;
    sms.setDelegate(&rec);
    // Each recipient is filtered on its own, so "139 0000 0000" becomes 13900000000. The
    // recipients are then joined with a comma into one sms: address.
    sms.setRecipients({"13800138000", "139 0000 0000"});
    EXPECT_EQ(sms.present(), ui::MessageComposeResult::Sent);
    // A single undialable recipient fails the whole message, and no address is opened for it.
    sms.setRecipients({"13800138000", "<script>"});
    EXPECT_EQ(sms.present(), ui::MessageComposeResult::Failed);
    EXPECT_EQ(rec.results, (std::vector<ui::MessageComposeResult>{ui::MessageComposeResult::Sent,
                                                                  ui::MessageComposeResult::Failed}));
    EXPECT_EQ(ui::UrlOpener::openedUrls(),
              (QStringList{"tel://13800138000", "tel:*100%23", "tel://100861", "sms:13800138000,13900000000"}));
}

TEST_F(PhoneCallsTest, TheDesktopOpenerSendsEachSchemeWhereItBelongs)
{
    std::vector<QString> launched;
    std::vector<QString> missing;
    std::vector<QString> asked;
    // The three callbacks are taken in order. The first records an address that has no handler,
    // the second launches an address and reports success, and the third answers whether a scheme
    // has a handler, which here is true only for tel.
    auto desktop = std::make_shared<ui::DesktopUrlOpener>([&](const QUrl& u) { missing.push_back(u.toString()); },
                                                          [&](const QUrl& u) {
                                                              launched.push_back(u.toString());
                                                              return true;
                                                          },
                                                          [&](const QString& scheme) {
                                                              asked.push_back(scheme);
                                                              return scheme == "tel";
                                                          });
    ui::UrlOpener::setBackend(desktop);
    EXPECT_TRUE(ui::UrlOpener::openUrl("https://example.org/notice?id=1"));
    EXPECT_TRUE(ui::UrlOpener::openUrl("http://127.0.0.1:1983/index.htm"));
    EXPECT_TRUE(ui::callNumber("10086"));
    EXPECT_FALSE(ui::UrlOpener::openUrl("sms:10086")) << "no handler for sms: here";
    // http and https are launched without any question about a handler. Through this backend a
    // call opens as "tel:10086", with no slashes.
    EXPECT_EQ(launched,
              (std::vector<QString>{"https://example.org/notice?id=1", "http://127.0.0.1:1983/index.htm", "tel:10086"}))
        << "a number is the address's path, not a host";
    EXPECT_EQ(asked, (std::vector<QString>{"tel", "sms"})) << "the browser needs no question";
    EXPECT_EQ(missing, (std::vector<QString>{"sms:10086"}));
}

TEST_F(PhoneCallsTest, OnlyAPlainSchemeReachesTheHandlerQuery)
{
    // A scheme containing ';' or a space, or an empty one, is answered false.
    EXPECT_FALSE(ui::DesktopUrlOpener::desktopHasHandler("tel;touch /tmp/x"));
    EXPECT_FALSE(ui::DesktopUrlOpener::desktopHasHandler(""));
}

} // namespace
