/*
 * Checks the envelope writers and the reply reader without a network. Request envelopes from
 * getRequestJSONEnvelope and redirectEnvelope are compared byte for byte with fixture files, and
 * requestJSON is also read back through libxml2 to show the escaping reverses exactly.
 * parseReplyBody is fed hand-built SOAP 1.2 bodies to check which reply elements and faults it
 * returns and in what order. runtimeUnescape is checked against a step-by-step model on fixed and
 * random texts, and webServiceAddressOf and hostOfUrl against tables of cases.
 */
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "Classes/Web/RedirectService.h"
#include "Classes/Web/SoapCommon.h"
#include "Classes/Web/WebResult.h"
#include "Classes/Web/XQVService.h"

namespace {

using namespace kv::web;

// Reads a fixture whole in binary mode, so line endings are compared exactly; a missing file gives
// an empty string and the comparison fails.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KV_TEST_SOURCE_DIR) + "/fixtures/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What an independent XML reader finds in the request's requestJSON element.
std::string requestJSONAsParsed(const std::string& envelope) {
  // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while it reads the
  // envelope.
  xmlDocPtr doc = xmlReadMemory(envelope.data(), static_cast<int>(envelope.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr);
  if (!doc) return {};
  xmlNodePtr n = xmlDocGetRootElement(doc);
  std::string text;
  // Envelope / Body / getRequestJSON / requestJSON
  for (int depth = 0; depth < 3 && n; ++depth) {
    // Three steps down from the root, each taking the first element child and skipping text nodes
    // such as whitespace. If a level has no element child, n becomes null and the result stays
    // empty.
    n = n->children;
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  }
  if (n) {
    // xmlNodeGetContent returns the text with entities resolved, which must equal the JSON that
    // was sent; the returned buffer has to be released with xmlFree.
    xmlChar* t = xmlNodeGetContent(n);
    text = reinterpret_cast<const char*>(t);
    xmlFree(t);
  }
  xmlFreeDoc(doc);
  return text;
}

struct GoldenCase {
  const char* fixture;
  std::string requestJSON;
};

TEST(SoapEnvelope, RequestEnvelopesMatchGoldenFilesAndReadBackExactly) {
  const GoldenCase cases[] = {
      {"envelope_ascii.xml",
       R"({"action":"login","content":{"mobilephone":"13800000000","password":"E10ADC3949BA59ABBE56E057F20F883E","clientType":"iTotWatch","deviceId":"DEV-1"}})"},
      {"envelope_chinese.xml", R"({"action":"add_notice","content":{"title":"通知","text":"明天放假"}})"},
      {"envelope_specials.xml",
       R"({"action":"x","content":{"text":)" + jsonQuoted("say \"hi\" & bye\nnext") + "}}"},
  };
  for (const auto& c : cases) {
    // Byte equality fixes the exact layout, and reading back through libxml2 shows the escaping
    // reverses for ASCII, Chinese, and quote, ampersand and newline content.
    const std::string envelope = getRequestJSONEnvelope({c.requestJSON});
    EXPECT_EQ(envelope, fixture(c.fixture)) << c.fixture;
    EXPECT_EQ(requestJSONAsParsed(envelope), c.requestJSON) << c.fixture;
  }
}

TEST(SoapEnvelope, EntityLikeTextInJsonIsSentAsWrittenNotResolved) {
  // The JSON already holds entity-like text. The writer escapes each of its ampersands again, so
  // the reader returns a literal &lt; rather than <.
  const std::string json = R"({"t":"&lt; &#x41; &amp; <b>"})";
  const std::string envelope = getRequestJSONEnvelope({json});
  EXPECT_NE(envelope.find("&amp;lt; &amp;#x41; &amp;amp; &lt;b&gt;"), std::string::npos) << envelope;
  EXPECT_EQ(requestJSONAsParsed(envelope), json);
}

TEST(SoapEnvelope, RequestWithoutJsonHasAnEmptyOperationElement) {
  // Without JSON the operation element is written self-closing, and no requestJSON element appears
  // anywhere.
  const std::string envelope = getRequestJSONEnvelope({std::nullopt});
  EXPECT_NE(envelope.find("<XQVService:getRequestJSON/>"), std::string::npos) << envelope;
  EXPECT_EQ(envelope.find("requestJSON"), std::string::npos);
}

TEST(SoapEnvelope, RedirectEnvelopeMatchesGoldenFile) {
  EXPECT_EQ(redirectEnvelope({std::string("13800000000")}), fixture("redirect_envelope.xml"));
}

TEST(SoapEnvelope, RedirectNumberUsesTheRuntimeEscape) {
  // The number ends up escaped twice over for four characters. & becomes &amp;, while <, " and '
  // become &lt;, &quot; and &apos; and then have their own & escaped, giving &amp;lt; and so on.
  const std::string envelope = redirectEnvelope({std::string("1&3<8\"0'")});
  EXPECT_NE(envelope.find("<RedirectService:mobilephone>1&amp;3&amp;lt;8&amp;quot;0&amp;apos;"
                          "</RedirectService:mobilephone>"),
            std::string::npos)
      << envelope;
}

// What parseReplyBody should give for one body: whether it reads as XML at all, each reply
// element's value in order (nullopt when there is none to read), and the number of faults.
struct ReplyCase {
  const char* name;
  std::string body;
  bool xml;
  std::vector<std::optional<std::string>> replies;  // reply elements in order
  size_t faults;
};

// Wraps inner content in a SOAP 1.2 Envelope and Body under the given prefix, declaring ns1 and
// xsi for the cases. Its XML declaration is 21 characters long, which the DTD case cuts off with
// substr(21).
std::string wrap(const std::string& inner, const std::string& soapPrefix = "env") {
  return "<?xml version=\"1.0\"?><" + soapPrefix + ":Envelope xmlns:" + soapPrefix +
         "=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ns1=\"urn:x\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><" +
         soapPrefix + ":Body>" + inner + "</" + soapPrefix + ":Body></" + soapPrefix + ":Envelope>";
}

TEST(SoapReply, ReadsBodyPartsInDocumentOrder) {
  // Among the cases: the last resultJSON child wins, a value is unescaped once more after XML
  // reading, an xsi:type attribute leaves it unread, only a Fault in the envelope's namespace
  // counts, and a body carrying a DTD is refused like non-XML.
  const ReplyCase cases[] = {
      {"one", wrap("<ns1:getResponseJSON><resultJSON>{\"a\":1}</resultJSON></ns1:getResponseJSON>"), true,
       {std::string("{\"a\":1}")}, 0},
      {"whitespace",
       wrap("\n  <ns1:getResponseJSON>\n   <resultJSON>x</resultJSON>\n  </ns1:getResponseJSON>\n "), true,
       {std::string("x")}, 0},
      {"two", wrap("<ns1:getResponseJSON><resultJSON>1</resultJSON></ns1:getResponseJSON>"
                   "<ns1:getResponseJSON><resultJSON>2</resultJSON></ns1:getResponseJSON>"),
       true, {std::string("1"), std::string("2")}, 0},
      {"last child wins", wrap("<ns1:getResponseJSON><resultJSON>1</resultJSON><resultJSON>2</resultJSON>"
                               "</ns1:getResponseJSON>"),
       true, {std::string("2")}, 0},
      {"extra unescape", wrap("<ns1:getResponseJSON><resultJSON>&amp;lt;&amp;amp;quot;</resultJSON>"
                              "</ns1:getResponseJSON>"),
       true, {std::string("<\"")}, 0},
      {"typed value has no reader",
       wrap("<ns1:getResponseJSON><resultJSON xsi:type=\"xsd:string\">1</resultJSON></ns1:getResponseJSON>"),
       true, {std::nullopt}, 0},
      {"no result child", wrap("<ns1:getResponseJSON/>"), true, {std::nullopt}, 0},
      {"fault", wrap("<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code></env:Fault>"), true,
       {}, 1},
      {"fault with another prefix is ignored", wrap("<x:Fault xmlns:x=\"urn:y\"/>"), true, {}, 0},
      {"other elements ignored", wrap("<ns1:somethingElse/>"), true, {}, 0},
      {"not xml", "<html><body>oops", false, {}, 0},
      {"empty", "", false, {}, 0},
      {"dtd refused",
       "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
           wrap("<ns1:getResponseJSON><resultJSON>&b;</resultJSON></ns1:getResponseJSON>").substr(21),
       false, {}, 0},
  };
  for (const auto& c : cases) {
    const auto parts = parseReplyBody(c.body, "getResponseJSON", "resultJSON");
    ASSERT_EQ(parts.has_value(), c.xml) << c.name;
    if (!parts) continue;
    std::vector<std::optional<std::string>> replies;
    size_t faults = 0;
    // Each part is a ReplyElement or a SoapFault. Reply values are collected in document order,
    // and any other part is counted as a fault.
    for (const auto& p : *parts) {
      if (const auto* r = std::get_if<ReplyElement>(&p)) {
        replies.push_back(r->value);
      } else {
        ++faults;
      }
    }
    EXPECT_EQ(replies, c.replies) << c.name;
    EXPECT_EQ(faults, c.faults) << c.name;
  }
}

TEST(SoapReply, FaultRecordCarriesCodeAndReason) {
  const auto parts = parseReplyBody(
      wrap("<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code>"
           "<env:Reason><env:Text xml:lang=\"en\">broken</env:Text></env:Reason></env:Fault>"),
      "getResponseJSON", "resultJSON");
  ASSERT_TRUE(parts && parts->size() == 1);
  // std::get throws when the single part is not a SoapFault, failing the test. The code comes from
  // Code/Value and the string from Reason/Text.
  const auto& f = std::get<SoapFault>(parts->front());
  EXPECT_EQ(f.faultcode, "env:Receiver");
  EXPECT_EQ(f.faultstring, "broken");
}

// The runtime's reading: "&amp;" replaced over the whole text, then "&quot;", "&apos;",
// "&lt;" and "&gt;", each in turn.
std::string unescapedInTurn(std::string text) {
  // Each replacement runs over the whole text before the next begins, and its scan resumes after
  // the inserted text. So "&amp;amp;" leaves the &amp; pass as "&amp;" and is not reduced again.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}}) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
      text.replace(pos, from.size(), to);
      pos += to.size();
    }
  }
  return text;
}

// An "&amp;" is replaced once, not again, and the "&" it leaves may start one of the
// other four.
TEST(SoapCommon, RuntimeUnescapeGivesTheReplacementsInTurn) {
  // For example, "&amp;quot;" becomes "&quot;" in the &amp; pass and then a plain quote in the
  // &quot; pass.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a&amp;b", "a&b"},
      {"&amp;amp;", "&amp;"},
      {"&amp;quot;", "\""},
      {"&amp;&amp;lt;", "&<"},
      {"&quot;&apos;&lt;&gt;", "\"'<>"},
      {"&&quot;", "&\""},
      {"&am&amp;p;", "&am&p;"},
      {"&lt", "&lt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(runtimeUnescape(c.in), c.out) << c.in;

  // Texts made of the pieces that matter, against the replacements in turn.
  const std::vector<std::string> pieces = {"&", "amp;", "quot;", "apos;", "lt;", "gt;", "a", ";", "&amp", "q"};
  // The fixed seed gives the same texts on every run, so a failing text printed by the assertion
  // can be reproduced.
  std::mt19937 random(56);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    // Each text has 0 to 11 pieces, mixing bare &, entity tails and a cut-off "&amp", so
    // overlapping and partial matches are exercised.
    for (int k = static_cast<int>(random() % 12); k > 0; --k) text += pieces[random() % pieces.size()];
    ASSERT_EQ(runtimeUnescape(text), unescapedInTurn(text)) << text;
  }
}

TEST(RedirectService, WebServiceAddressRewritesEveryWsdlUpToTheBound) {
  // Each "wsdl" is replaced by "php" from left to right without overlap: "wswsdldl" has exactly
  // one. A URL of kMaxRedirectUrlBytes is still rewritten, and one byte more gives nullopt.
  const struct {
    std::string url;
    std::optional<std::string> address;
  } cases[] = {
      {"http://h/Kinderview/service/s.wsdl", "http://h/Kinderview/service/s.php"},
      {"http://h/wsdl/a.wsdl?wsdl", "http://h/php/a.php?php"},
      {"wsdlwsdl", "phpphp"},
      {"wswsdldl", "wsphpdl"},
      {"wsd", "wsd"},
      {"", ""},
      {std::string(kMaxRedirectUrlBytes - 4, 'x') + "wsdl", std::string(kMaxRedirectUrlBytes - 4, 'x') + "php"},
      {std::string(kMaxRedirectUrlBytes + 1, 'x'), std::nullopt},
  };
  // Only the first 40 characters of a URL are printed on failure, so the long cases stay readable.
  for (const auto& c : cases) EXPECT_EQ(webServiceAddressOf(c.url), c.address) << c.url.substr(0, 40);
}

TEST(SoapCommon, HostOfUrlDropsPortAndUser) {
  // The host drops the scheme, port and user part. An IPv6 literal keeps its brackets, and text
  // without a scheme gives an empty host.
  EXPECT_EQ(hostOfUrl("http://127.0.0.1:9580/redirect/service/redirect.php"), "127.0.0.1");
  EXPECT_EQ(hostOfUrl("https://user:pw@example.org/x"), "example.org");
  EXPECT_EQ(hostOfUrl("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(hostOfUrl("no scheme"), "");
}

}  // namespace
