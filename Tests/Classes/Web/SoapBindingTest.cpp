/*
 * Drives the two SOAP bindings against a local web service started before each test. It checks
 * both sides of the exchange: the HTTP request the server recorded (method, path, headers, and the
 * requestJSON and action it read) and the response the binding returns (its error, reply elements
 * and body parts). Cases cover a normal call, SOAP faults, non-XML and empty bodies, HTTP error
 * statuses, a reply slower than the timeout, a refused port, the redirect call's number and MIME
 * checks, and when the exchange is logged. Most tests set the server's reply for an action before
 * building a binding on the server's URL.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Classes/Web/RedirectService.h"
#include "Classes/Web/SoapCommon.h"
#include "Classes/Web/XQVService.h"
#include "Platform/Core/Log.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/Loopback.h"

namespace {

using namespace kv::web;
using standin::Reply;

class SoapBindingTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before its body when the server cannot start, so no test
  // body runs without a listening server.
  void SetUp() override { ASSERT_TRUE(server.start()); }
  standin::WebService server;
};

TEST_F(SoapBindingTest, SendsTheEnvelopeWithTheServiceHeaders) {
  server.setActionReply("ping", Reply::ok({{"pong", "1"}}));
  XQVServiceSoapBinding binding(server.webServiceUrl());
  // The content mixes Chinese text, an ampersand and quotes, so the envelope's XML escaping must
  // bring the server exactly the same JSON string, as requestJSON is checked below.
  const std::string json = R"({"action":"ping","content":{"v":"张 & \"q\""}})";
  const auto response = binding.getRequestJSONUsingParameters({json});
  ASSERT_FALSE(response.error.has_value());
  ASSERT_EQ(response.replies().size(), 1u);
  EXPECT_EQ(*response.replies()[0]->resultJSON,
            R"({"response":{"content":{"pong":"1"},"errorcode":"0"}})");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/Kinderview/service/s.php");
  EXPECT_EQ(r.headers.at("host"), "127.0.0.1");  // no port
  EXPECT_EQ(r.headers.at("content-type"), "application/soap+xml; charset=utf-8");
  EXPECT_EQ(r.headers.at("soapaction"), std::string(XQVService::kNamespace) + "getRequestJSON");
  // Content-Length must equal the byte length of the body the server received, which counts each
  // multibyte UTF-8 character as several bytes.
  EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.headers.at("user-agent").empty());
  EXPECT_EQ(r.requestJSON, json);
  EXPECT_EQ(r.action, "ping");
}

// One row per bad reply: whether the binding reports an error, the error domain it gives, and how
// many reply elements and body parts it should find (a fault counts as a part but not a reply).
struct FailureCase {
  const char* name;
  Reply reply;
  bool expectError;
  const char* errorDomain;
  size_t replies;
  size_t parts;
};

TEST_F(SoapBindingTest, FailuresGiveNoReplyElement) {
  // A SOAP fault is read as a body part, not an error. An HTML body, an empty body and an HTTP 500
  // carrying HTML all fail XML reading and give the XML domain with no parts.
  const FailureCase cases[] = {
      {"fault", Reply::soapFault(), false, "", 0, 1},
      {"not xml", Reply::http(200, "text/html", "<html><p>down"), true, "XQVServiceSoapBindingResponseXML", 0, 0},
      {"empty body", Reply::raw(""), true, "XQVServiceSoapBindingResponseXML", 0, 0},
      {"http 500 without SOAP", Reply::http(500, "text/html", "oops"), true,
       "XQVServiceSoapBindingResponseXML", 0, 0},
  };
  for (const auto& c : cases) {
    server.setActionReply("a", c.reply);
    // A new binding for each case, built on the same server URL after that case's reply is set.
    XQVServiceSoapBinding binding(server.webServiceUrl());
    const auto response = binding.getRequestJSONUsingParameters({R"({"action":"a"})"});
    EXPECT_EQ(response.error.has_value(), c.expectError) << c.name;
    if (response.error) {
      EXPECT_EQ(response.error->domain, c.errorDomain) << c.name;
    }
    EXPECT_EQ(response.replies().size(), c.replies) << c.name;
    EXPECT_EQ(response.bodyParts.size(), c.parts) << c.name;
  }
}

TEST_F(SoapBindingTest, HttpErrorStatusWithSoapBodyIsReadLikeAnyReply) {
  // Errorcode 5 sent under HTTP status 500. The body is still SOAP, so the binding reads it as a
  // reply and the JSON keeps the server's errorcode.
  Reply r = Reply::code(5);
  r.httpStatus = 500;
  server.setActionReply("a", r);
  XQVServiceSoapBinding binding(server.webServiceUrl());
  const auto response = binding.getRequestJSONUsingParameters({R"({"action":"a"})"});
  ASSERT_EQ(response.replies().size(), 1u);
  EXPECT_NE(response.replies()[0]->resultJSON->find("\"errorcode\":\"5\""), std::string::npos);
}

TEST_F(SoapBindingTest, SlowReplyEndsAtTheTimeOut) {
  server.setActionReply("slow", Reply::slow(std::chrono::seconds(30)));
  XQVServiceSoapBinding binding(server.webServiceUrl());
  // A short timeout against a 30-second delay: the call must end with an error and no parts, and
  // the test finishes quickly only if the timeout is honoured.
  binding.defaultTimeout = 0.3;
  const auto response = binding.getRequestJSONUsingParameters({R"({"action":"slow"})"});
  EXPECT_TRUE(response.error.has_value());
  EXPECT_TRUE(response.bodyParts.empty());
}

TEST_F(SoapBindingTest, LogsTheExchangeOnlyWhenAsked) {
  server.setActionReply("a", Reply::ok({{"sessionId", "S-99"}}));
  // Debug level lets the exchange lines through, so their absence in the logging-off pass shows
  // that the flag suppressed them, not the level. Info is restored at the end.
  platform::setMinimumLogLevel(platform::LogLevel::Debug);
  for (const bool logOn : {false, true}) {
    platform::ScopedLogCapture capture;
    XQVServiceSoapBinding binding(server.webServiceUrl());
    binding.logXMLInOut = logOn;
    binding.getRequestJSONUsingParameters({R"({"action":"a","content":{"password":"ABCDEF0123"}})"});
    EXPECT_EQ(capture.contains("OutputBody:"), logOn);
    EXPECT_EQ(capture.contains("ResponseBody:"), logOn);
    // Even in the logging-on pass, neither the request's password nor the reply's sessionId may
    // appear in any captured line.
    EXPECT_FALSE(capture.contains("ABCDEF0123"));
    EXPECT_FALSE(capture.contains("S-99"));
  }
  platform::setMinimumLogLevel(platform::LogLevel::Info);
}

// With its log on, the redirect binding writes the request's header fields under
// "OutputHeaders:" and the reply's under "ResponseHeaders:" (a cookie only as its
// presence); with it off, neither.
class LastFaultsRedirectLog : public SoapBindingTest {
 protected:
  // Returns the first captured message that begins with start (rfind at position 0 tests for a
  // prefix), or an empty string when none does.
  static std::string message(const platform::ScopedLogCapture& capture, std::string_view start) {
    for (const auto& line : capture.lines()) {
      if (line.message.rfind(start, 0) == 0) return line.message;
    }
    return {};
  }
};

TEST_F(LastFaultsRedirectLog, TheRequestsAndTheReplysHeaderLinesAreLogged) {
  server.setRedirect("13800000000", Reply::redirect(0, "http://h/Kinderview/service/s.wsdl"));
  platform::setMinimumLogLevel(platform::LogLevel::Debug);
  for (const bool logOn : {false, true}) {
    platform::ScopedLogCapture capture;
    RedirectServiceSoap12Binding binding(server.redirectUrl());
    binding.logXMLInOut = logOn;
    // Both passes must complete a redirect with a reply, so the header checks below run on a
    // finished exchange.
    ASSERT_NE(binding.redirectUsingParameters({std::string("13800000000")}).firstReply(), nullptr);
    const std::string out = message(capture, "OutputHeaders:\n");
    const std::string in = message(capture, "ResponseHeaders:\n");
    if (!logOn) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(in, "");
      // With logging off neither header block is written, so the content checks apply only to the
      // logging pass.
      continue;
    }
    // Logged header names keep their written case (SOAPAction, Host), unlike the lower-cased names
    // looked up in the server's records.
    EXPECT_NE(out.find("\nSOAPAction: " + std::string(RedirectService::kNamespace) + "redirect\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nHost: 127.0.0.1\n"), std::string::npos) << out;
    EXPECT_NE(in.find("Content-Type: application/soap+xml"), std::string::npos) << in;
    EXPECT_NE(in.find("Content-Length: "), std::string::npos) << in;
  }
  platform::setMinimumLogLevel(platform::LogLevel::Info);
  // headerLinesForLog is called directly on a Set-Cookie line: the line must still start with the
  // header name while the cookie's value is left out.
  const std::string cookie = headerLinesForLog({{"Set-Cookie", "PHPSESSID=8f3a9c; path=/"}});
  EXPECT_EQ(cookie.find("8f3a9c"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.rfind("Set-Cookie: ", 0), 0u) << cookie;
}

TEST_F(SoapBindingTest, RefusedPortIsATransportError) {
  // The port comes from kvtest::unusedPort, so the connection is refused and the binding must
  // report an error with no body parts.
  XQVServiceSoapBinding binding("http://127.0.0.1:" + std::to_string(kvtest::unusedPort()) + "/Kinderview/service/s.php");
  const auto response = binding.getRequestJSONUsingParameters({R"({"action":"a"})"});
  EXPECT_TRUE(response.error.has_value());
  EXPECT_TRUE(response.bodyParts.empty());
  // A second binding on another unused port, with a bare "{}" payload, must give an error as well.
  XQVServiceSoapBinding redirect("http://127.0.0.1:" + std::to_string(kvtest::unusedPort()) + "/r");
  EXPECT_TRUE(redirect.getRequestJSONUsingParameters({"{}"}).error.has_value());
}

TEST_F(SoapBindingTest, RedirectCallCarriesTheNumberAndReadsTheReply) {
  // The number contains & and <, so it must travel escaped and still be read back by the server as
  // the same text.
  server.setRedirect("1&3<8", Reply::redirect(0, "http://h/Kinderview/service/s.wsdl"));
  RedirectServiceSoap12Binding binding(server.redirectUrl());
  // A new redirect binding starts with a default timeout of 20.
  EXPECT_EQ(binding.defaultTimeout, 20.0);
  const auto response = binding.redirectUsingParameters({std::string("1&3<8")});
  ASSERT_NE(response.firstReply(), nullptr);
  EXPECT_EQ(*response.firstReply()->resultJSON,
            R"({"errorcode":"0","url":"http://h/Kinderview/service/s.wsdl"})");
  const auto reqs = server.requestsFor("redirect");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].mobilephone, "1&3<8");
  EXPECT_EQ(reqs[0].headers.at("host"), "127.0.0.1");
  EXPECT_EQ(reqs[0].headers.at("soapaction"), std::string(RedirectService::kNamespace) + "redirect");
}

TEST_F(SoapBindingTest, RedirectChecksTheMimeTypeAndStatus) {
  // Each row pairs a bad redirect reply with the error domain and code it must give. An HTML MIME
  // type gives the HTTP domain with code 1 at status 200, and code 500 at status 500. The SOAP
  // MIME type with a non-XML body gives the XML domain.
  struct Case {
    Reply reply;
    const char* domain;
    int64_t code;
  } cases[] = {
      {Reply::http(200, "text/html", "<html/>"), "RedirectServiceSoap12BindingResponseHTTP", 1},
      {Reply::http(500, "text/html", "<html/>"), "RedirectServiceSoap12BindingResponseHTTP", 500},
      {Reply::http(200, "application/soap+xml", "not xml"), "RedirectServiceSoap12BindingResponseXML", 1},
  };
  for (const auto& c : cases) {
    server.setRedirect("1", c.reply);
    RedirectServiceSoap12Binding binding(server.redirectUrl());
    const auto response = binding.redirectUsingParameters({std::string("1")});
    ASSERT_TRUE(response.error.has_value()) << c.domain;
    EXPECT_EQ(response.error->domain, c.domain);
    EXPECT_EQ(response.error->code, c.code);
    EXPECT_EQ(response.firstReply(), nullptr);
  }
  // An empty body under the SOAP MIME type, charset parameter included, is not an error here; the
  // response simply has no parts.
  server.setRedirect("1", Reply::http(200, "application/soap+xml; charset=utf-8", ""));
  RedirectServiceSoap12Binding binding(server.redirectUrl());
  const auto empty = binding.redirectUsingParameters({std::string("1")});
  EXPECT_FALSE(empty.error.has_value());
  EXPECT_TRUE(empty.bodyParts.empty());
}

}  // namespace
