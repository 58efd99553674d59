// kvcli's session subcommands against the stand-ins: the exact lines other programs
// read, the changes reaching the stand-in's data, refusals and usage errors, and the
// camera's login file played by kwyplay.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Classes/model/Image.h"
#include "RunKvcli.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Standin/WebService/StandinWebService.h"

namespace {

using kvclitest::CliRun;
using kvclitest::runKvcli;
using nlohmann::json;

// The account's phone, used for the account, its data and the login.
constexpr const char* kPhone = "13800000000";

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

class KvcliSchoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::path(KV_TEST_RUN_DIR) /
           ("school-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(home);
    // The folder is made here because the camera cases write the login file into it.
    std::filesystem::create_directories(home);
    ASSERT_TRUE(server.start());
    server.addAccount({kPhone, "demo123"});
    // The platform password is a marker: every case checks that it never shows in the client's
    // output, where "password: (set)" stands instead.
    server.setPlatform(standin::PlatformLogin{"127.0.0.1", 9966, "EP01", "school1", "pl@tform-pw"});
    // The baby's photourl points at this 4x3 picture, and the babies line reports it as avatar
    // "4x3".
    server.setFile("/p/301.png", "image/png", png4x3());
    server.setAccountData(kPhone, data());
    // Two comments on camera 11. "comments 11" prints index 25 before 24, and "comments 11 25"
    // prints only the one before 25.
    server.setLiveComments("11", json::array({{{"index", "24"}, {"sendtime", "2026-01-12 09:00:00"}, {"name", "Li"}},
                                              {{"index", "25"}, {"sendtime", "2026-01-12 09:01:30"}, {"name", "W"}}}));
    ASSERT_EQ(run({"login", kPhone, "demo123"}).status, 0);
    // Drops the requests made by the login, so the requestsFor() checks in each case see only that
    // case's requests.
    server.clearRequests();
  }

  // A 4×3 RGBA picture: 4 × 3 × 4 = 48 bytes, all 0x80. The result of encodePng is dereferenced
  // without a check.
  static std::string png4x3() {
    kv::model::Image i;
    i.width = 4;
    i.height = 3;
    i.rgba.assign(4 * 3 * 4, 0x80);
    return *kv::model::encodePng(i);
  }

  // Several lists are stored out of the order in which the client prints them. The cookbook is
  // printed as Soup, Rice, Egg (by date, then by type), and attendance index 10 (08:00) is printed
  // before index 9 (17:00).
  static json data() {
    return {
        {"profile", {{"schoolname", "Sun"}, {"classname", "Sun 1"}}},
        {"babies",
         {{{"index", "301"},
           {"name", "Dou"},
           {"sex", "0"},
           {"photourl", "${base}/p/301.png"},
           {"class_index", "5"},
           {"school_index", "3"}}}},
        {"contacts",
         {{"6", {{{"index", "102"}, {"name", "Wang"}, {"type", "6"}, {"status", "1"}, {"babyindex", {"301"}}}}}}},
        {"family",
         {{"301", {{{"index", "102"}, {"name", "Wang"}, {"type", "6"}, {"relation", "Dad"}, {"status", "0"}}}}}},
        {"cameras", {{{"index", "11"}, {"name", "Room"}, {"puid", "P1"}, {"idx", "0"}}}},
        {"lectures", {{{"index", "41"}, {"title", "Food"}, {"omtx2_password", "lecture-pw"}}}},
        {"classes",
         {{{"class_index", "5"},
           {"name", "Sun 1"},
           {"teacher", {{{"teacher_index", "17"}, {"name", "T"}}}},
           {"baby", {{{"baby_index", "301"}, {"name", "Dou"}}}},
           {"user", {{{"user_index", "102"}, {"name", "Wang"}}}}}}},
        {"class_babies", {{"5", {{{"index", "301"}, {"name", "Dou"}}}}}},
        {"notices",
         {{{"index", "71"},
           {"notifytype", "0"},
           {"type", "0"},
           {"title", "Trip"},
           {"sendtime", "2026-01-05 09:00:00"},
           {"summary", {{"content", "Bus"}}}}}},
        {"topics", {{{"index", "7"}}, {{"index", "8"}}}},
        {"cookbook",
         {{{"index", "2"}, {"date", "2026-01-12"}, {"type", "2"}, {"name", "Egg"}},
          {{"index", "1"}, {"date", "2026-01-12"}, {"type", "1"}, {"name", "Rice"}},
          {{"index", "3"}, {"date", "2026-01-11"}, {"type", "1"}, {"name", "Soup"}}}},
        {"prizes",
         {{{"baby_index", "301"}, {"name", "Star"}, {"prizetime", "2026-01-06 16:00:00"}, {"expiretime", "1"}}}},
        {"prize_types", {{{"index", "1"}, {"name", "Flower"}, {"description", "Good"}}}},
        {"attendance",
         {{"301",
           {{{"index", "9"}, {"direct", "1"}, {"punchedtime", "2026-01-12 17:00:00"}, {"attendance_user_index", "102"}},
            {{"index", "10"}, {"punchedtime", "2026-01-12 08:00:00"}}}}}},
    };
  }

  CliRun run(std::vector<std::string> more) {
    std::vector<std::string> args = {"--redirect", server.redirectUrl(), "--home", home.string()};
    args.insert(args.end(), more.begin(), more.end());
    return runKvcli(args);
  }

  std::filesystem::path home;
  standin::WebService server;
};

struct ContractCase {
  std::vector<std::string> args;
  // The expected output is the whole of standard output, compared exactly.
  std::string out;  // "${base}" stands for the stand-in's address
};

// The lecture's password is printed only as "(set)". A list with nothing in range prints only
// "errorcode: 0" ("contacts 4", "prizes 301" after the prize's time), while "family 302" prints
// "none".
TEST_F(KvcliSchoolTest, SubcommandsPrintTheirRecordsExactly) {
  const std::vector<ContractCase> cases = {
      {{"cameras"},
       "errorcode: 0\nc7Address: 127.0.0.1\nc7Port: 9966\nc7Epid: EP01\nuserID: school1\npassword: (set)\n"
       "schoolName: Sun\nclassName: Sun 1\n"
       R"(camera {"index":"11","name":"Room","puid":"P1","idx":"0","playedTimes":"0"})"
       "\n"},
      {{"lectures"},
       "errorcode: 0\n"
       R"x(lecture {"index":"41","name":"Food","pwd":"(set)"})x"
       "\n"},
      {{"comments", "11"},
       "errorcode: 0\n"
       R"(comment {"index":"25","name":"W","sendTime":"2026-01-12 09:01:30","isSendOK":true})"
       "\n"
       R"(comment {"index":"24","name":"Li","sendTime":"2026-01-12 09:00:00","isSendOK":true})"
       "\n"},
      {{"comments", "11", "25"},
       "errorcode: 0\n"
       R"(comment {"index":"24","name":"Li","sendTime":"2026-01-12 09:00:00","isSendOK":true})"
       "\n"},
      {{"babies"},
       "errorcode: 0\n"
       R"(baby {"index":"301","name":"Dou","className":"","classIndex":"5","schoolIndex":"3",)"
       R"("birthday":"","duty":"","award":"","avatar":"4x3","avatarUrl":"${base}/p/301.png","sexuality":"0",)"
       R"("aliaName":"","old":"","hobby":"","active":true})"
       "\n"},
      {{"contacts", "6", "301"},
       "errorcode: 0\n"
       R"(person {"index":"102","name":"Wang","actorType":"6","regeistUser":true,"babyIndexs":["301"]})"
       "\n"},
      {{"contacts", "4"}, "errorcode: 0\n"},
      {{"family", "301"},
       "errorcode: 0\n"
       R"(person {"index":"102","name":"Wang","actorType":"6","relation":"Dad"})"
       "\n"},
      {{"family", "302"}, "errorcode: 0\nnone\n"},
      {{"classes"},
       "errorcode: 0\n"
       R"(class {"classIndex":"5","className":"Sun 1"})"
       "\n"
       R"(  teacher {"index":"17","name":"T"})"
       "\n"
       R"(  baby {"index":"301","name":"Dou","active":true})"
       "\n"
       R"(  user {"index":"102","name":"Wang"})"
       "\n"},
      {{"class-babies", "5"},
       "errorcode: 0\n"
       R"(baby {"index":"301","name":"Dou","active":true})"
       "\n"},
      {{"notices"},
       "errorcode: 0\n"
       R"(notice {"content":"Bus","title":"Trip","type":"0","notifytime":"2026-01-05 09:00:00","notifyID":"71"})"
       "\n"
       "topics: 2\n"},
      {{"notices", "--news", "--count", "3", "--to", "2026-01-09 00:00:00"}, "errorcode: 0\ntopics: 2\n"},
      {{"cookbook", "301", "3", "2026-01-01", "2026-01-31"},
       "errorcode: 0\n"
       R"(cookbook {"index":"3","date":"2026-01-11","type":"1","name":"Soup"})"
       "\n"
       R"(cookbook {"index":"1","date":"2026-01-12","type":"1","name":"Rice"})"
       "\n"
       R"(cookbook {"index":"2","date":"2026-01-12","type":"2","name":"Egg"})"
       "\n"},
      {{"attendance", "301", "2026-01-12", "2026-01-12"},
       "errorcode: 0\n"
       R"(attendance {"index":"10","direct":0,"punchedtime":"2026-01-12 08:00:00","punchPersonIndex":"17"})"
       "\n"
       R"(attendance {"index":"9","direct":1,"punchedtime":"2026-01-12 17:00:00","punchPersonIndex":"102"})"
       "\n"},
      {{"prizes", "301"},
       "errorcode: 0\n"
       R"(prize {"babyIndex":"301","prizetime":"2026-01-06 16:00:00","prizename":"Star","expiretime":"1"})"
       "\n"},
      {{"prizes", "301", "2026-02-01"}, "errorcode: 0\n"},
      {{"prize-kinds"},
       "errorcode: 0\n"
       R"(prizekind {"index":"1","name":"Flower","prizeDesc":"Good"})"
       "\n"},
      {{"version"}, "errorcode: 0\n"},
  };
  // All cases share one fixture, and so one logged-in session. Each run must exit 0, match its
  // expected text once "${base}" is replaced, and show neither password.
  for (const auto& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.out;
    EXPECT_EQ(r.out, replaceAll(c.out, "${base}", server.baseUrl())) << c.args[0];
    EXPECT_EQ(r.out.find("pl@tform-pw"), std::string::npos);
    EXPECT_EQ(r.out.find("lecture-pw"), std::string::npos);
  }
}

TEST_F(KvcliSchoolTest, ChangesReachTheService) {
  const auto data = [&] { return server.accountData(kPhone); };
  // "punch 301 in" names no person; "punch 301 out 102" names 102.
  EXPECT_EQ(run({"punch", "301", "in"}).out, "errorcode: 0\n");
  EXPECT_EQ(run({"punch", "301", "out", "102"}).out, "errorcode: 0\n");
  const auto punches = data()["attendance"]["301"];
  // Two punches were stored in SetUp; the two new ones follow them, as records 2 and 3.
  ASSERT_EQ(punches.size(), 4u);
  EXPECT_EQ(punches[2].value("direct", ""), "0");
  EXPECT_EQ(punches[2].value("attendance_user_index", ""), "17");  // the user's own index
  EXPECT_EQ(punches[3].value("direct", ""), "1");
  EXPECT_EQ(punches[3].value("attendance_user_index", ""), "102");

  // Giving prize kind 1 sends expiretime "1" and takes the baby's prizes from 1 to 2.
  EXPECT_EQ(run({"prize", "give", "301", "1"}).out, "errorcode: 0\n");
  EXPECT_EQ(server.requestsFor("issued_baby_prize").back().content.value("expiretime", ""), "1");
  EXPECT_EQ(data()["prizes"].size(), 2u);

  // The add names no baby; the new member lands under 301, the account's only baby. Its index is
  // read back for the delete.
  EXPECT_EQ(run({"family", "add", "name=Nan", "relation=Grandma"}).out, "errorcode: 0\n");
  const auto family = data()["family"]["301"];
  ASSERT_EQ(family.size(), 2u);
  EXPECT_EQ(family[1].value("name", ""), "Nan");
  EXPECT_EQ(run({"family", "delete", family[1].value("index", "")}).out, "errorcode: 0\n");
  EXPECT_EQ(data()["family"]["301"].size(), 1u);

  // The JPEG is found relative to the test's source folder.
  const std::string jpeg = std::string(KV_TEST_SOURCE_DIR) + "/../../Classes/model/fixtures/red_16x8.jpg";
  // The photo is given as a JPEG, yet the request carries phototype "png" and a photo that is not
  // empty.
  EXPECT_EQ(run({"profile", "name=Li", "photo=@" + jpeg}).out, "errorcode: 0\n");
  const auto sent = server.requestsFor("modify_user_info").back().content;
  std::ifstream in(jpeg, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(sent.value("photo", "").empty());
  EXPECT_EQ(sent.value("phototype", ""), "png");
  EXPECT_EQ(data()["profile"].value("name", ""), "Li");
  EXPECT_EQ(run({"baby-profile", "301", "hobby=Lego"}).out, "errorcode: 0\n");
  EXPECT_EQ(data()["babies"][0].value("hobby", ""), "Lego");

  // The quotes in the notice's text come back escaped in the printed JSON.
  const CliRun notice = run({"notice", "send", "Hi \"all\""});
  EXPECT_EQ(notice.status, 0) << notice.out;
  EXPECT_EQ(notice.out.rfind("errorcode: 0\n"
                             R"(notice {"content":"Hi \"all\"","detailUrl":")" +
                                 server.baseUrl(),
                             0),
            0u)
      << notice.out;
  EXPECT_NE(notice.out.find(R"("type":"","notifytime":")"), std::string::npos) << notice.out;
  // The sent notice joins the one stored in SetUp.
  EXPECT_EQ(data()["notices"].size(), 2u);
}

// --kind 2 asks for the head teacher's cameras, with school index 3 taken from the baby's
// school_index.
TEST_F(KvcliSchoolTest, KindChoosesTheCameraListAndTheNotice) {
  ASSERT_EQ(run({"--kind", "2", "cameras"}).status, 0);
  EXPECT_EQ(server.requestsFor("get_headmaster_camera").back().content.value("school_index", ""), "3");
  // --kind 6 first fetches the baby's info (exactly one request), then asks for the user's cameras
  // with baby index 301.
  const CliRun parent = run({"--kind", "6", "cameras"});
  ASSERT_EQ(parent.status, 0) << parent.out;
  EXPECT_EQ(server.requestsFor("get_baby_info").size(), 1u);
  EXPECT_EQ(server.requestsFor("get_user_camera").back().content.value("babyindex", ""), "301");

  const CliRun head = run({"--kind", "2", "notice", "send", "x"});
  EXPECT_EQ(head.status, 1);  // the stand-in's teacher account is not a head teacher
  EXPECT_EQ(server.requestsFor("headmaster_send_notify").size(), 1u);
  // With kind 6, the notice is refused before anything is sent: "error: -1", exit 1, and no
  // teacher_send_notify request.
  const CliRun none = run({"--kind", "6", "notice", "send", "x"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out.rfind("error: -1\n", 0), 0u) << none.out;
  EXPECT_TRUE(server.requestsFor("teacher_send_notify").empty());
}

TEST_F(KvcliSchoolTest, RefusalsPrintTheCodeAndUsageErrorsExit2) {
  server.setActionReply("query_expert_forum", standin::Reply::code(5));
  const CliRun refused = run({"lectures"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out.rfind("error: 5\n", 0), 0u) << refused.out;
  EXPECT_EQ(run({"family", "delete", "999"}).status, 1);
  // A punch "in" naming a person is accepted, unlike "punch 301 sideways" below.
  EXPECT_EQ(run({"punch", "301", "in", "102"}).status, 0);

  // Each of these runs must exit 2: missing arguments, an unknown option, an option with no value,
  // a file that does not exist, a bad direction, extra arguments, or an unknown kind.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"cameras", "--bogus"},
                                             {"cameras", "--login-file"},
                                             {"comments"},
                                             {"contacts", "x"},
                                             {"family"},
                                             {"family", "add"},
                                             {"family", "add", "novalue"},
                                             {"family", "delete"},
                                             {"profile"},
                                             {"profile", "photo=@/nonexistent.jpg"},
                                             {"baby-profile", "301"},
                                             {"notices", "--count"},
                                             {"notices", "--old"},
                                             {"notice", "send"},
                                             {"notice", "send", "x", "--photo", "/nonexistent.png"},
                                             {"cookbook", "1"},
                                             {"attendance", "1", "2"},
                                             {"punch", "301", "sideways"},
                                             {"prizes"},
                                             {"prize", "give", "1"},
                                             {"prize-kinds", "x"},
                                             {"version", "x"},
                                             {"--kind", "5", "babies"}}) {
    // The failure message names the first two arguments, enough to tell the cases apart.
    EXPECT_EQ(run(args).status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

// Adds an access server and a media relay in front of the base fixture, so a camera named by
// "cameras" can really be played.
class KvcliCameraPlayTest : public KvcliSchoolTest {
 protected:
  void SetUp() override {
    standin::AccessServerConfig ac;
    ac.user = "school1";
    ac.password = "pl@tform-pw";
    access = std::make_unique<standin::AccessServer>(ac);
    ASSERT_TRUE(access->start());
    // The clip's pictures are 176×144; the play case counts only lines of that size.
    auto clip = standin::H264Clip::load(std::string(KV_STANDIN_CLIP_DIR) + "/testsrc-176x144.h264");
    ASSERT_TRUE(clip.has_value());
    standin::MediaRelayConfig rc;
    rc.clips.push_back(*clip);
    rc.pacing = standin::RelayPacing::Burst;
    // The relay accepts only tokens that the access server has issued.
    rc.tokenCheck = [this](const std::string& t) {
      const auto issued = access->issuedTokens();
      return std::find(issued.begin(), issued.end(), t) != issued.end();
    };
    relay = std::make_unique<standin::MediaRelay>(rc);
    ASSERT_TRUE(relay->start());
    // The access server hands out the relay's address to clients.
    access->setRelay("127.0.0.1", relay->port());
    // The base SetUp logs in and sets the platform at port 9966. The next line then points the
    // platform login at the access server instead.
    KvcliSchoolTest::SetUp();
    server.setPlatform(standin::PlatformLogin{"127.0.0.1", access->port(), "EP01", "school1", "pl@tform-pw"});
  }
  // The relay, whose token check reads `access`, is stopped before the access server.
  void TearDown() override {
    relay->stop();
    access->stop();
  }
  std::unique_ptr<standin::AccessServer> access;
  std::unique_ptr<standin::MediaRelay> relay;
};

// Runs kwyplay; its standard output, then its standard error, and its exit status.
// The two are read apart: the tool's lines and the library's diagnostics are written
// through different buffers, and one pipe for both could cut a line of one in two.
CliRun runKwyplay(const std::string& args) {
  // The result is returned as made if the temporary file or the pipe cannot be made.
  CliRun r;
  // temp_directory_path() follows TMPDIR, which the run points at its own tmp folder.
  std::string errName = (std::filesystem::temp_directory_path() / "kwyplay-stderr-XXXXXX").string();
  char* errPath = errName.data();
  // mkstemp fills in the X's in place. The descriptor is closed at once, since only the name is
  // needed, for the shell's redirection.
  const int errFd = ::mkstemp(errPath);
  if (errFd < 0) return r;
  ::close(errFd);
  // The shell runs kwyplay with standard error redirected to the file; standard output is read
  // through the pipe.
  FILE* p = ::popen((std::string(KWYPLAY_PATH) + " " + args + " 2>" + errPath).c_str(), "r");
  if (!p) {
    ::unlink(errPath);
    return r;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  // A run ended by a signal gets status -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream err(errPath);
  std::stringstream errText;
  errText << err.rdbuf();
  // Standard error is appended after all of standard output, so `out` holds both, stdout first.
  r.out += errText.str();
  ::unlink(errPath);
  return r;
}

TEST_F(KvcliCameraPlayTest, LoginFileFromCamerasPlaysTheCameraInKwyplay) {
  const std::string file = (home / "camera.login").string();
  const CliRun cameras = run({"cameras", "--login-file", file});
  ASSERT_EQ(cameras.status, 0) << cameras.out;
  EXPECT_EQ(cameras.out.find("pl@tform-pw"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The client writes the login file readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The file holds the platform's real password, which the output never shows.
  EXPECT_EQ(text.str(),
            "cas 127.0.0.1:" + std::to_string(access->port()) + "\nepid EP01\nuser school1\npassword pl@tform-pw\n");

  // The camera line's puid and idx.
  EXPECT_NE(cameras.out.find(R"("puid":"P1")"), std::string::npos);
  const CliRun played = runKwyplay("--login-file " + file + " --puid P1 --index 0 --frames 5");
  ASSERT_EQ(played.status, 0) << played.out;
  size_t pictures = 0;
  std::istringstream lines(played.out);
  for (std::string line; std::getline(lines, line);) {
    int seq = -1, width = 0, height = 0;
    unsigned stamp = 0;
    // A picture line is four numbers: sequence, width, height and stamp. Only lines of 176×144 are
    // counted, so 5 frames asked for must give 5 lines.
    if (std::sscanf(line.c_str(), "%d %d %d %u", &seq, &width, &height, &stamp) == 4 && width == 176 && height == 144) {
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 5u) << played.out;

  // A file others may read is refused before anything is sent.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const CliRun refused = runKwyplay("--login-file " + file + " --puid P1 --index 0 --frames 5");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.out.find("may be read by others"), std::string::npos) << refused.out;
  // The login file and the command-line login do not mix.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // Giving --user together with --login-file is a usage error, exit 2.
  EXPECT_EQ(runKwyplay("--login-file " + file + " --user u --puid P1 --index 0").status, 2);
}

}  // namespace
