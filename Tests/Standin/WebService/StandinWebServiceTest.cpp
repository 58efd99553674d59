#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Standin/WebService/StandinWebService.h"

namespace {

// Sends raw bytes to the stand-in and returns everything it answers.
std::string exchange(uint16_t port, const std::string& bytes) {
  // No socket call's result is checked except connect, through EXPECT_EQ. After a failed connect
  // the function carries on and returns whatever recv yields.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Reading until recv returns 0 relies on the server closing after its answer. The earlier
  // shutdown(SHUT_WR) marks the request's end, and MSG_NOSIGNAL keeps a send to an already-closed
  // peer from raising SIGPIPE.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Content-Length is the body's byte count, so multi-byte UTF-8 text is counted in bytes, not
// characters.
std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Login sends the account's phone number with passwordHash of its password. A matching login
// answers 200 with getResponseJSON and the session id S-4711, which the password-change test below
// also relies on. The request's JSON is recorded verbatim under its action.
TEST(StandinWebService, AnswersTheDemoAccountAndRecordsTheRequest) {
  standin::WebService server;
  ASSERT_TRUE(server.start());
  server.addAccount({"138", "pw"});
  const std::string json = R"({"action":"login","content":{"mobilephone":"138","password":")" +
                           standin::WebService::passwordHash("pw") + R"("}})";
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:X=\"urn:x\"><s:Body><X:getRequestJSON><X:requestJSON>" + json +
      "</X:requestJSON></X:getRequestJSON></s:Body></s:Envelope>";
  const std::string reply = exchange(server.port(), post("/Kinderview/service/s.php", body));
  // rfind(prefix, 0) == 0 is a starts-with test: it only matches at position 0.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("getResponseJSON"), std::string::npos);
  EXPECT_NE(reply.find("S-4711"), std::string::npos);
  const auto reqs = server.requestsFor("login");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].requestJSON, json);
}

// A Content-Length of 99999999999 is refused with 413 before any body is read. An unparsable XML
// body gets 400, and a request with no line ends gets no answer at all. The last exchange shows
// that none of these stop the server, and that XML without requestJSON still gets 200.
TEST(StandinWebService, RefusesOversizeAndUnreadableRequests) {
  standin::WebService server;
  ASSERT_TRUE(server.start());
  const std::string big = exchange(server.port(),
                                   "POST /x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n");
  EXPECT_EQ(big.rfind("HTTP/1.1 413", 0), 0u) << big;
  const std::string notXml = exchange(server.port(), post("/x", "<<<"));
  EXPECT_EQ(notXml.rfind("HTTP/1.1 400", 0), 0u) << notXml;
  EXPECT_TRUE(exchange(server.port(), "garbage without line ends").empty());
  // Still serving afterwards.
  EXPECT_EQ(exchange(server.port(), post("/x", "<a/>")).rfind("HTTP/1.1 200", 0), 0u);
}

// The reply to action "slow" is held back for an hour. Once the request is recorded, its
// connection thread is inside that delay, so stop() must cut it short. Otherwise client.join()
// would block and the test would hang.
TEST(StandinWebService, StopEndsASlowReplyInFlight) {
  standin::WebService server;
  ASSERT_TRUE(server.start());
  server.setActionReply("slow", standin::Reply::slow(std::chrono::hours(1)));
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
      "<getRequestJSON><requestJSON>{\"action\":\"slow\"}</requestJSON></getRequestJSON></s:Body></s:Envelope>";
  std::thread client([&] { exchange(server.port(), post("/s.php", body)); });
  while (server.requestsFor("slow").empty()) std::this_thread::yield();
  server.stop();  // returns once the connection thread has ended
  client.join();
  SUCCEED();
}

// The errorcode text of one action's reply (JSON keys sort, so "content" comes first).
std::string actionCode(const standin::WebService& server, const std::string& json) {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:X=\"urn:x\"><s:Body><X:getRequestJSON><X:requestJSON>" + json +
      "</X:requestJSON></X:getRequestJSON></s:Body></s:Envelope>";
  const std::string reply = exchange(server.port(), post("/Kinderview/service/s.php", body));
  // The code is the text between `"errorcode":"` and the next quote. "?" means the reply had no
  // errorcode, for example an HTTP error or an empty answer.
  const std::string key = "\"errorcode\":\"";
  const size_t at = reply.find(key);
  if (at == std::string::npos) return "?";
  const size_t from = at + key.size();
  return reply.substr(from, reply.find('"', from) - from);
}

// "0" is success and "20" a refused registration. Each get_verifycode replaces the number's
// earlier code and issues a new sequence number. Registration needs the latest code together with
// its own number, and a successful one uses the code up. The password is stored exactly as sent,
// so "H" comes back unchanged.
TEST(StandinWebService, VerificationCodeServesOnceWithItsOwnSequenceNumber) {
  standin::WebService server;
  ASSERT_TRUE(server.start());
  server.addAccount({"138", "pw"});
  // Each call registers the new number 139 with "H" as its already-hashed password. Only the code
  // and sequence number vary between calls.
  const auto reg = [&](const std::string& code, const std::string& seq) {
    return actionCode(server, R"({"action":"register","content":{"name":"","mobilephone":"139","password":"H",)"
                              R"("deviceId":"d","model":"m","vCode":")" + code + R"(","vCodeSeqNo":")" + seq + R"("}})");
  };
  EXPECT_EQ(reg("", ""), "20");  // no code asked for
  ASSERT_EQ(actionCode(server, R"({"action":"get_verifycode","content":{"mobilephone":"139"}})"), "0");
  const auto first = server.lastVerifyCode("139");
  ASSERT_TRUE(first);
  ASSERT_EQ(actionCode(server, R"({"action":"get_verifycode","content":{"mobilephone":"139"}})"), "0");
  const auto second = server.lastVerifyCode("139");
  ASSERT_TRUE(second);
  EXPECT_NE(first->seqNo, second->seqNo);
  EXPECT_EQ(reg(first->code, first->seqNo), "20");   // replaced by the later code
  EXPECT_EQ(reg(second->code, first->seqNo), "20");  // code and number must belong together
  EXPECT_EQ(reg(second->code, second->seqNo), "0");
  EXPECT_EQ(reg(second->code, second->seqNo), "20");  // used up
  EXPECT_EQ(server.storedPasswordHash("139"), "H");
}

// "48" rejects the session and "41" the current password, which must be sent as its hash. The
// first call uses the correct hash, so its 48 comes from the session alone. The new password is
// stored as sent.
TEST(StandinWebService, PasswordChangeNeedsTheSessionAndTheCurrentPassword) {
  standin::WebService server;
  ASSERT_TRUE(server.start());
  server.addAccount({"138", "pw"});
  const std::string hash = standin::WebService::passwordHash("pw");
  const auto change = [&](const std::string& session, const std::string& current) {
    return actionCode(server, R"({"action":"modify_user_pwd","content":{"sessionId":")" + session +
                              R"(","mobilephone":"138","password":")" + current + R"(","newpassword":"N"}})");
  };
  EXPECT_EQ(change("other", hash), "48");
  EXPECT_EQ(change("S-4711", "wrong"), "41");
  EXPECT_EQ(change("S-4711", hash), "0");
  EXPECT_EQ(server.storedPasswordHash("138"), "N");
}

// The body of an HTTP answer.
std::string bodyOf(const std::string& reply) {
  // The body is everything after the first blank line, or empty when there is none; a chunked body
  // is returned undecoded.
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// Connection: close makes the server end the connection after answering, which exchange needs to
// stop reading.
std::string get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Camera 11 holds comments 1 to 12. With count 3 the newest three come back, newest first. With
// to_index 5 the list stops at 5, so only five come back despite count 10. to_index -1 and an
// unknown camera give empty lists. The doubled leading slash is still served, and its path is
// recorded as sent.
TEST(StandinWebService, CommentServerAnswersTheNewestUpToToIndexAlsoThroughADoubledSlash) {
  standin::WebService server;
  ASSERT_TRUE(server.start());
  nlohmann::json comments = nlohmann::json::array();
  for (int i = 1; i <= 12; ++i) comments.push_back({{"index", std::to_string(i)}, {"content", "c"}});
  server.setLiveComments("11", comments);
  const auto indexes = [&](const std::string& path) {
    // Parsing with exceptions off yields a discarded value for text that is not JSON. is_array()
    // is then false, so bad bodies show up as "not a list".
    const auto list = nlohmann::json::parse(bodyOf(exchange(server.port(), get(path))), nullptr, false);
    std::vector<std::string> out;
    if (!list.is_array()) return std::vector<std::string>{"not a list"};
    for (const auto& c : list) out.push_back(c.value("index", ""));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(indexes("/live_camera_discuss?camera_index=11&user_index=17&count=3"), (V{"12", "11", "10"}));
  EXPECT_EQ(indexes("//live_camera_discuss?camera_index=11&to_index=5&user_index=17&count=10"),
            (V{"5", "4", "3", "2", "1"}));  // to_index is inclusive
  EXPECT_EQ(indexes("/live_camera_discuss?camera_index=11&to_index=-1&count=10"), V{});
  EXPECT_EQ(indexes("/live_camera_discuss?camera_index=99&count=10"), V{});
  const auto queries = server.commentQueries();
  // One query is recorded per request, in order, including the one for the unknown camera.
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_EQ(queries[1].query.at("to_index"), "5");
  EXPECT_EQ(queries[1].path.rfind("//live_camera_discuss?", 0), 0u);

  // setLiveCommentsBody replaces the answer with a raw body, returned verbatim even though it is
  // not a list.
  server.setLiveCommentsBody("{\"not\":\"a list\"}");
  EXPECT_EQ(bodyOf(exchange(server.port(), get("/live_camera_discuss?camera_index=11"))), "{\"not\":\"a list\"}");
}

// Each text is valid JSON but of the wrong form for a data document. loadData must return false
// and give a reason in `why`.
TEST(StandinWebService, DataDocumentsOfTheWrongFormAreRefused) {
  standin::WebService server;
  ASSERT_TRUE(server.start());
  for (const char* text : {R"([])", R"({"accounts":{}})", R"({"accounts":[{"password":"x"}]})",
                           R"({"live_comments":[]})", R"({"files":{"/a":{"base64":"!!"}}})"}) {
    std::string why;
    EXPECT_FALSE(server.loadData(nlohmann::json::parse(text), &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(StandinWebService, TheDemoDataLoadsWithItsAccountsAndPictures) {
  standin::WebService server;
  ASSERT_TRUE(server.start());
  // KV_SOURCE_DIR must point at the source tree at build time, since the demo file is read from
  // there.
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/Standin/WebService/demo.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  ASSERT_TRUE(server.loadData(nlohmann::json::parse(text.str()), &why)) << why;
  EXPECT_TRUE(server.accountData("13800000000").is_object());
  EXPECT_TRUE(server.storedPasswordHash("13900000001").has_value());
  const std::string picture = exchange(server.port(), get("/avatars/baby-301.png"));
  EXPECT_EQ(picture.rfind("HTTP/1.1 200", 0), 0u);
  // Bytes 1–3 of a PNG file's signature are the letters "PNG".
  EXPECT_EQ(bodyOf(picture).substr(1, 3), "PNG");
  // Addresses in the data are answered as this server's.
  const std::string json = R"({"action":"get_baby_info","content":{"mobilephone":"13800000000","sessionId":"S-4711"}})";
  const std::string reply = exchange(
      server.port(), post("/Kinderview/service/s.php",
                          "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                          "<s:Body><getRequestJSON><requestJSON>" +
                              json + "</requestJSON></getRequestJSON></s:Body></s:Envelope>"));
  // A "${base}" placeholder in the data is replaced by this server's baseUrl in replies, so no
  // placeholder may remain.
  EXPECT_NE(reply.find(server.baseUrl() + "/avatars/baby-301.png"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("${base}"), std::string::npos);
  // The demo teacher's picture and the moments' photos the main screen shows.
  for (const char* path : {"/avatars/teacher-17.png", "/photos/moment-1.png", "/photos/moment-3.png"}) {
    const std::string served = exchange(server.port(), get(path));
    EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << path;
    EXPECT_EQ(bodyOf(served).substr(1, 3), "PNG") << path;
  }
  const nlohmann::json data = server.accountData("13800000000");
  EXPECT_FALSE(data["profile"].value("photourl", "").empty());
  int withPhotos = 0;
  for (const auto& topic : data["topics"]) withPhotos += !topic["photourl"].empty();
  EXPECT_GE(withPhotos, 2);
  // Every dish of the cookbook has its picture, served here.
  ASSERT_FALSE(data["cookbook"].empty());
  for (const auto& dish : data["cookbook"]) {
    std::string path = dish.value("photourl", "");
    // The test strips either the raw placeholder or the served base, so the check holds whether
    // accountData keeps the placeholder or substitutes it.
    for (const std::string& base : {std::string("${base}"), server.baseUrl()})
      if (path.rfind(base, 0) == 0) path = path.substr(base.size());
    ASSERT_EQ(path.rfind("/photos/", 0), 0u) << dish.dump();
    const std::string served = exchange(server.port(), get(path));
    EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << path;
    EXPECT_EQ(bodyOf(served).substr(1, 3), "PNG") << path;
  }
}

// The demo's babies carry their sex as the service sends it and the app shows it (the
// roster's second line, the baby editor's "男" / "女").
TEST(OwnListsAndTextsDemoData, EveryBabysSexIsAsTheServiceSendsIt) {
  // This test reads the demo file directly and starts no server.
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/Standin/WebService/demo.json");
  const nlohmann::json document = nlohmann::json::parse(in);
  std::vector<std::pair<std::string, nlohmann::json>> babies;
  // Babies are gathered from three places: an account's own list, class_babies keyed by class, and
  // each class's baby list. `where` labels the source in failure messages, and missing keys
  // default to empty containers.
  for (const auto& account : document.at("accounts")) {
    const nlohmann::json own = account.value("babies", nlohmann::json::array());
    for (const auto& baby : own) babies.emplace_back("babies", baby);
    const nlohmann::json byClass = account.value("class_babies", nlohmann::json::object());
    for (const auto& cls : byClass.items())
      for (const auto& baby : cls.value()) babies.emplace_back("class_babies " + cls.key(), baby);
    const nlohmann::json classes = account.value("classes", nlohmann::json::array());
    for (const auto& cls : classes) {
      const nlohmann::json listed = cls.value("baby", nlohmann::json::array());
      for (const auto& baby : listed) babies.emplace_back("classes", baby);
    }
  }
  // The test requires at least four babies, so the sex check below cannot pass by having nothing
  // to check.
  ASSERT_GE(babies.size(), 4u);
  for (const auto& [where, baby] : babies) {
    const std::string sex = baby.value("sex", "");
    EXPECT_TRUE(sex == "男" || sex == "女") << where << ": " << baby.dump();
  }
}

}  // namespace
