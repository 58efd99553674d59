// kwyplay as a user runs it: pictures printed and written as PPM files, a
// clean exit, and the SDK's code with its meaning on failure; the platform
// subcommands and render mode against golden outputs on the demo platform.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/MediaRelay/MediaRelay.h"

namespace {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs kwyplay with `args`; stdout captured, stderr into a file.
RunResult runKwyplay(const std::string& args, const std::string& errFile)
{
    RunResult r;
    std::string cmd = std::string(KWYPLAY_PATH) + " " + args + " 2>" + errFile;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errFile);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

class KwyPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::path(KV_TEST_BINARY_DIR) /
               ("kwyplay-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "out");
        standin::AccessServerConfig ac;
        ac.user = "user";
        ac.password = "secret";
        access_ = std::make_unique<standin::AccessServer>(ac);
        standin::installDemoPlatform(*access_);
        ASSERT_TRUE(access_->start());
        auto clip = standin::H264Clip::load(std::string(KV_STANDIN_CLIP_DIR) + "/testsrc-176x144.h264");
        ASSERT_TRUE(clip.has_value());
        standin::MediaRelayConfig rc;
        rc.clips.push_back(*clip);
        rc.pacing = standin::RelayPacing::RealTime;
        rc.frameRate = 30;
        rc.tokenCheck = [this](const std::string& t) {
            auto v = access_->issuedTokens();
            return std::find(v.begin(), v.end(), t) != v.end();
        };
        relay_ = std::make_unique<standin::MediaRelay>(rc);
        ASSERT_TRUE(relay_->start());
        access_->setRelay("127.0.0.1", relay_->port());
    }
    void TearDown() override
    {
        relay_->stop();
        access_->stop();
    }
    std::string loginArgs() const
    {
        return "--cas 127.0.0.1:" + std::to_string(access_->port()) + " --user user --password secret --epid E";
    }
    std::string baseArgs(const std::string& password = "secret") const
    {
        return "--cas 127.0.0.1:" + std::to_string(access_->port()) + " --user user --password " + password +
               " --epid E --puid 151000000000000001 --index 0";
    }
    std::filesystem::path dir_;
    std::unique_ptr<standin::AccessServer> access_;
    std::unique_ptr<standin::MediaRelay> relay_;
};

TEST_F(KwyPlayTest, PrintsAndWritesPicturesThenExitsCleanly)
{
    RunResult r = runKwyplay(baseArgs() + " --frames 4 --out " + (dir_ / "out").string(), (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    // One line per picture: sequence, width, height, timestamp.
    std::istringstream lines(r.out);
    std::string line;
    int seq = 0;
    long lastTs = -1;
    while (std::getline(lines, line)) {
        long s, w, h, ts;
        if (std::sscanf(line.c_str(), "%ld %ld %ld %ld", &s, &w, &h, &ts) != 4) continue;
        EXPECT_EQ(s, seq);
        EXPECT_EQ(w, 176);
        EXPECT_EQ(h, 144);
        if (seq == 0) {
            EXPECT_EQ(ts, 0);
        }
        EXPECT_GT(ts, lastTs);
        lastTs = ts;
        ++seq;
    }
    EXPECT_EQ(seq, 4);
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "picture-%06d.ppm", i);
        std::ifstream f(dir_ / "out" / name, std::ios::binary);
        ASSERT_TRUE(f.good()) << name;
        std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const std::string head = "P6\n176 144\n255\n";
        ASSERT_EQ(data.substr(0, head.size()), head);
        EXPECT_EQ(data.size(), head.size() + 176u * 144u * 3u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "picture-000004.ppm"));
    // The password never shows up in what kwyplay prints.
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
}

TEST_F(KwyPlayTest, BenchPrintsRateAndPeakMemory)
{
    RunResult r = runKwyplay(baseArgs() + " --frames 10 --bench", (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("bench: 10 pictures, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pictures/s, peak memory "), std::string::npos) << r.out;
}

struct FailCase {
    const char* name;
    std::string args;  // appended to the base arguments, or a whole line when it starts with '!'
    int status;
    std::string errText;
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};

class KwyPlayFailTest : public KwyPlayTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(KwyPlayFailTest, ExitsWithCodeAndMeaning)
{
    const auto& c = GetParam();
    std::string args = c.args.rfind("!", 0) == 0 ? c.args.substr(1) : baseArgs() + c.args;
    if (c.args == "!badpassword") args = baseArgs("wrong") + " --frames 1";
    RunResult r = runKwyplay(args, (dir_ / "err").string());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.errText), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KwyPlayFailTest,
    ::testing::Values(FailCase{"MissingArguments", "!--user u", 2, "usage: kwyplay"},
                      FailCase{"BadPort", "!--cas 127.0.0.1:99999 --user u --password p --epid E --puid P --index 0",
                               2, "usage: kwyplay"},
                      FailCase{"WrongPassword", "!badpassword", 1, "kwyplay: login failed: "},
                      FailCase{"OutDirMissing", " --frames 2 --out /nonexistent/dir", 1, "cannot write pictures"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the platform subcommands and render mode ------------------------------------

std::string golden(const std::string& name)
{
    std::ifstream f(std::string(KV_TEST_SOURCE_DIR) + "/golden/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct GoldenCase {
    const char* name;
    std::string args;  // after the login options
    std::string file;  // golden output in golden/
    friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }
};

class KwyPlayGoldenTest : public KwyPlayTest, public ::testing::WithParamInterface<GoldenCase> {};

// Standard output holds exactly the tool's lines: the SDK's diagnostics go
// to standard error.
TEST_P(KwyPlayGoldenTest, MatchesGoldenOutputOnTheDemoPlatform)
{
    const auto& c = GetParam();
    RunResult r = runKwyplay(loginArgs() + " " + c.args, (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = golden(c.file);
    ASSERT_FALSE(want.empty()) << c.file;
    EXPECT_EQ(r.out, want);
}

const std::string kCamera = " --puid 151000000000000001 --index 0 ";

INSTANTIATE_TEST_SUITE_P(
    Demo, KwyPlayGoldenTest,
    ::testing::Values(GoldenCase{"Tree", "tree", "tree.txt"}, GoldenCase{"Groups", "groups", "groups.txt"},
                      GoldenCase{"Streams", kCamera + "streams", "streams.txt"},
                      GoldenCase{"PlatformRecordings", kCamera + "search 0 1700000000 1700003600", "search-0.txt"},
                      GoldenCase{"PlatformSnapshots", kCamera + "search 1 1700000000 1700003600", "search-1.txt"},
                      GoldenCase{"DeviceRecordings", kCamera + "search 2 1700000000 1700003600", "search-2.txt"},
                      GoldenCase{"DeviceSnapshots", kCamera + "search 3 1700000000 1700003600", "search-3.txt"},
                      GoldenCase{"Gps", kCamera + "gps 1700000000 1700003600", "gps.txt"},
                      GoldenCase{"Render", kCamera + "--render --frames 3", "render.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SubFailCase {
    const char* name;
    std::string args;  // after the login options
    int status;
    std::string out;      // standard output, exactly
    std::string errText;  // contained in standard error
    friend void PrintTo(const SubFailCase& c, std::ostream* os) { *os << c.name; }
};

class KwyPlaySubcommandFailTest : public KwyPlayTest, public ::testing::WithParamInterface<SubFailCase> {};

TEST_P(KwyPlaySubcommandFailTest, ExitsWithCodeAndMeaning)
{
    const auto& c = GetParam();
    RunResult r = runKwyplay(loginArgs() + " " + c.args, (dir_ / "err").string());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.errText), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KwyPlaySubcommandFailTest,
    ::testing::Values(SubFailCase{"UnknownCameraStreams", " --puid 999 --index 0 streams", 1, "",
                                  "kwyplay: streams: 1 (refused by the platform)\n"},
                      SubFailCase{"GpsOfAnUnknownDeviceFindsNothing", " --puid 999 --index 0 gps 1 2", 0, "result 0\n",
                                  ""},
                      SubFailCase{"SearchKindOutOfRange", kCamera + "search 4 1 2", 2, "", "usage: kwyplay"},
                      SubFailCase{"SearchTimeNotANumber", kCamera + "search 0 soon 2", 2, "", "usage: kwyplay"},
                      SubFailCase{"StreamsWithoutCamera", " streams", 2, "", "usage: kwyplay"},
                      SubFailCase{"TreeWithArgument", " tree x", 2, "", "usage: kwyplay"},
                      SubFailCase{"UnknownSubcommand", " forest", 2, "", "usage: kwyplay"},
                      SubFailCase{"RenderWithSubcommand", " --render tree", 2, "", "usage: kwyplay"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KwyPlayTest, SubcommandLoginFailureNamesTheSubcommand)
{
    RunResult r =
        runKwyplay("--cas 127.0.0.1:" + std::to_string(access_->port()) + " --user user --password wrong --epid E tree",
                   (dir_ / "err").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("kwyplay: tree: "), std::string::npos) << r.err;
}

}  // namespace
