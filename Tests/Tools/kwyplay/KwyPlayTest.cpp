// kwyplay as a user runs it: pictures printed and written as PPM files, a
// clean exit, and the SDK's code with its meaning on failure; the platform
// subcommands and render mode against golden outputs on the demo platform;
// downloads and replays of the demo platform's stored files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/AccessServer/RelayLink.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/KWYLib/Audio/AudioTestFrames.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/RunCommand.h"

namespace {

// status is kwyplay's exit code, or -1 when popen fails or the process does not exit normally; err
// is whatever the stderr file holds after the run.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs kwyplay with `args`; stdout captured, stderr into a file.
RunResult runKwyplay(const std::string& args, const std::string& errFile)
{
    RunResult r;
    // The line goes through the shell unquoted, so args splits into words at spaces. Each run
    // overwrites errFile.
    std::string cmd = std::string(KWYPLAY_PATH) + " " + args + " 2>" + errFile;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // pclose waits for the shell and returns a wait status, decoded the same way as waitpid's.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The file is read only after pclose, so it holds everything kwyplay wrote to standard error.
    std::ifstream e(errFile);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

// Each test gets its own empty folder under KV_TEST_RUN_DIR named after the test, a demo access
// server that accepts user/secret, and a media relay that plays the 176x144 clip at 30 frames a
// second in real time.
class KwyPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CEFS time texts are local time.
        setenv("TZ", "CST-8", 1);
        dir_ = std::filesystem::path(KV_TEST_RUN_DIR) /
               ("kwyplay-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Leftovers from an earlier run of the same test are removed, so the entries() checks see
        // only this run's files.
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
        // This hook runs after the clip and pacing are set and before linkRelay and start, so an
        // override can change them; the golden test switches to manual pacing here.
        configureRelay(rc);
        // The relay admits the tokens the server hands out; microphones play its tone, speakers send it
        // back; downloads come in small, paced frames, so that progress shows.
        standin::linkRelay(rc, *access_);
        rc.downloadChunk = 256;
        rc.downloadInterval = std::chrono::milliseconds(50);
        relay_ = std::make_unique<standin::MediaRelay>(rc);
        ASSERT_TRUE(relay_->start());
        // The relay's port is known only after it starts, so the server learns the relay address
        // last.
        access_->setRelay("127.0.0.1", relay_->port());
    }
    // Lets a test change the relay before it starts.
    virtual void configureRelay(standin::MediaRelayConfig&) {}
    // The relay is stopped before the server that hands out its tokens.
    void TearDown() override
    {
        relay_->stop();
        access_->stop();
    }
    // These are the login options only; subcommand tests add their own --puid/--index or none.
    std::string loginArgs() const
    {
        return "--cas 127.0.0.1:" + std::to_string(access_->port()) + " --user user --password secret --epid E";
    }
    // baseArgs adds the first demo camera, input 0. The password parameter lets a test log in with
    // a wrong one.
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
    // Four pictures go to standard output as lines and into dir_/out as PPM files.
    RunResult r = runKwyplay(baseArgs() + " --frames 4 --out " + (dir_ / "out").string(), (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    // One line per picture: sequence, width, height, timestamp.
    std::istringstream lines(r.out);
    std::string line;
    int seq = 0;
    long lastTs = -1;
    while (std::getline(lines, line)) {
        long s, w, h, ts;
        // Lines that are not four numbers are skipped, so other output does not break the picture
        // count.
        if (std::sscanf(line.c_str(), "%ld %ld %ld %ld", &s, &w, &h, &ts) != 4) continue;
        EXPECT_EQ(s, seq);
        EXPECT_EQ(w, 176);
        EXPECT_EQ(h, 144);
        // The first timestamp must be 0, and every later one must be strictly greater than the one
        // before.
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
        // Names are zero-padded to six digits, picture-000000.ppm through picture-000003.ppm.
        std::snprintf(name, sizeof name, "picture-%06d.ppm", i);
        std::ifstream f(dir_ / "out" / name, std::ios::binary);
        ASSERT_TRUE(f.good()) << name;
        std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // A binary PPM: P6, the width and height, and maxval 255, then 3 bytes per pixel,
        // 176*144*3 = 76032 bytes after the header.
        const std::string head = "P6\n176 144\n255\n";
        ASSERT_EQ(data.substr(0, head.size()), head);
        EXPECT_EQ(data.size(), head.size() + 176u * 144u * 3u);
    }
    // A fifth file must not exist: --frames 4 stops after exactly four pictures.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "picture-000004.ppm"));
    // The password never shows up in what kwyplay prints.
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    // The password is checked in both standard output and the stderr file.
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
}

TEST_F(KwyPlayTest, BenchPrintsRateAndPeakMemory)
{
    RunResult r = runKwyplay(baseArgs() + " --frames 10 --bench", (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the fixed words of the summary are checked, because the rate and the memory figure vary
    // from run to run.
    EXPECT_NE(r.out.find("bench: 10 pictures, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pictures/s, peak memory "), std::string::npos) << r.out;
}

// status is the expected exit code, and errText must appear somewhere in standard error.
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
    // A leading '!' means the rest is the whole argument line; anything else is appended to
    // baseArgs().
    std::string args = c.args.rfind("!", 0) == 0 ? c.args.substr(1) : baseArgs() + c.args;
    // The server's port is only known at run time, so the wrong-password line cannot be written
    // into the case. This marker is replaced by baseArgs with password "wrong" and one frame.
    if (c.args == "!badpassword") args = baseArgs("wrong") + " --frames 1";
    RunResult r = runKwyplay(args, (dir_ / "err").string());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.errText), std::string::npos) << r.err;
}

// Usage errors (arguments missing, port 99999 above 65535) exit 2. Failures at run time (a refused
// login, a folder that cannot be written) exit 1.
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
    // A golden file that is missing gives an empty string, which the test rejects with
    // ASSERT_FALSE.
    std::ifstream f(std::string(KV_TEST_SOURCE_DIR) + "/golden/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct GoldenCase {
    const char* name;
    std::string args;  // after the login options
    std::string file;  // golden output in golden/
    // Frames the relay lets go to the video stream, all at once; 0: one every
    // 1/30 s. Fewer than the SDK's backlog limit keeps the pictures consecutive
    // however late the picture thread gets to them.
    std::size_t videoFrames = 0;
    friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }
};

class KwyPlayGoldenTest : public KwyPlayTest, public ::testing::WithParamInterface<GoldenCase> {
protected:
    // With manual pacing, the relay sends no video until the test calls releaseFrames.
    void configureRelay(standin::MediaRelayConfig& rc) override
    {
        if (GetParam().videoFrames > 0) rc.pacing = standin::RelayPacing::Manual;
    }
};

// Standard output holds exactly the tool's lines: the SDK's diagnostics go
// to standard error.
TEST_P(KwyPlayGoldenTest, MatchesGoldenOutputOnTheDemoPlatform)
{
    // Only cases with videoFrames above 0 start the feeder thread; the others run with real-time
    // pacing.
    const auto& c = GetParam();
    // ended lets the feeder give up as soon as kwyplay has exited, instead of waiting the full 60
    // s for a stream that never comes.
    std::atomic<bool> ended{false};
    std::thread feeder;
    if (c.videoFrames > 0) {
        // The frames go out once the stream's connection is in.
        feeder = std::thread([&] {
            // A stream counts as connected when the relay has an accepted, open video session that
            // is not a download.
            const auto streaming = [&] {
                for (const auto& s : relay_->sessions()) {
                    if (s.accepted && s.open && !s.download && s.media == standin::RelayMedia::Video) return true;
                }
                return false;
            };
            // Frames are released only when the wait ended because the stream connected, not
            // because kwyplay had already exited.
            if (kvtest::eventually([&] { return ended || streaming(); }, std::chrono::seconds(60)) && !ended) {
                relay_->releaseFrames(c.videoFrames);
            }
        });
    }
    RunResult r = runKwyplay(loginArgs() + " " + c.args, (dir_ / "err").string());
    // The feeder is joined before any assertion, because an ASSERT return would destroy a joinable
    // std::thread, and that calls std::terminate.
    ended = true;
    if (feeder.joinable()) feeder.join();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = golden(c.file);
    ASSERT_FALSE(want.empty()) << c.file;
    // The whole of standard output must equal the golden file, byte for byte.
    EXPECT_EQ(r.out, want);
}

// The leading and trailing spaces let this sit between the login options and a subcommand.
const std::string kCamera = " --puid 151000000000000001 --index 0 ";

// Search kinds 0 to 3 are platform recordings, platform snapshots, device recordings and device
// snapshots, over the hour 1700000000 to 1700003600. Render releases 30 frames, above the three
// pictures it asks for.
INSTANTIATE_TEST_SUITE_P(
    Demo, KwyPlayGoldenTest,
    ::testing::Values(GoldenCase{"Tree", "tree", "tree.txt"}, GoldenCase{"Groups", "groups", "groups.txt"},
                      GoldenCase{"Streams", kCamera + "streams", "streams.txt"},
                      GoldenCase{"PlatformRecordings", kCamera + "search 0 1700000000 1700003600", "search-0.txt"},
                      GoldenCase{"PlatformSnapshots", kCamera + "search 1 1700000000 1700003600", "search-1.txt"},
                      GoldenCase{"DeviceRecordings", kCamera + "search 2 1700000000 1700003600", "search-2.txt"},
                      GoldenCase{"DeviceSnapshots", kCamera + "search 3 1700000000 1700003600", "search-3.txt"},
                      GoldenCase{"Gps", kCamera + "gps 1700000000 1700003600", "gps.txt"},
                      GoldenCase{"Render", kCamera + "--render --frames 3", "render.txt", 30}),
    [](const auto& info) { return std::string(info.param.name); });

// out must match standard output exactly. An empty errText is found in any stderr, so it checks
// nothing.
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

// The platform refusing an input exits 1 with the code and its meaning. A GPS query for an unknown
// device succeeds with "result 0". Bad arguments exit 2: search kind 4, a time that is not a
// number, a missing camera, an extra argument, an unknown subcommand, --render or --listen beside
// a subcommand, preset 4294967296 (2^32, beyond 32 bits), and a preset verb other than goto or
// set.
INSTANTIATE_TEST_SUITE_P(
    Cases, KwyPlaySubcommandFailTest,
    ::testing::Values(
        SubFailCase{"UnknownCameraStreams", " --puid 999 --index 0 streams", 1, "",
                    "kwyplay: streams: 1 (refused by the platform)\n"},
        SubFailCase{"GpsOfAnUnknownDeviceFindsNothing", " --puid 999 --index 0 gps 1 2", 0, "result 0\n", ""},
        SubFailCase{"SearchKindOutOfRange", kCamera + "search 4 1 2", 2, "", "usage: kwyplay"},
        SubFailCase{"SearchTimeNotANumber", kCamera + "search 0 soon 2", 2, "", "usage: kwyplay"},
        SubFailCase{"StreamsWithoutCamera", " streams", 2, "", "usage: kwyplay"},
        SubFailCase{"TreeWithArgument", " tree x", 2, "", "usage: kwyplay"},
        SubFailCase{"UnknownSubcommand", " forest", 2, "", "usage: kwyplay"},
        SubFailCase{"RenderWithSubcommand", " --render tree", 2, "", "usage: kwyplay"},
        SubFailCase{"GoToAnUnsetPreset", kCamera + "preset goto 4", 1, "",
                    "kwyplay: preset goto 4: 1 (refused by the platform)\n"},
        SubFailCase{"PresetOfACameraWithoutPtz", " --puid 151000000000000002 --index 0 preset set 1", 1, "",
                    "kwyplay: preset set 1: 1 (refused by the platform)\n"},
        SubFailCase{"PresetNumberAbove32Bits", kCamera + "preset set 4294967296", 2, "", "usage: kwyplay"},
        SubFailCase{"PresetNeitherGotoNorSet", kCamera + "preset move 1", 2, "", "usage: kwyplay"},
        SubFailCase{"ListenWithSubcommand", kCamera + "--listen x.wav streams", 2, "", "usage: kwyplay"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KwyPlayTest, SubcommandLoginFailureNamesTheSubcommand)
{
    // A wrong password before the tree subcommand: exit 1, nothing on standard output, and the
    // error names "tree".
    RunResult r =
        runKwyplay("--cas 127.0.0.1:" + std::to_string(access_->port()) + " --user user --password wrong --epid E tree",
                   (dir_ / "err").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("kwyplay: tree: "), std::string::npos) << r.err;
}

// ---- stored files: CEFS lists, downloads and replays ----------------------------------

std::string fileBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string storedBytes(const std::string& name)
{
    return fileBytes(std::filesystem::path(KV_STANDIN_STORAGE_DIR) / name);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    // getline drops each newline, so a trailing newline adds no empty last element.
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The names in a folder.
std::vector<std::string> entries(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // Sorted, so comparisons do not depend on the order of the directory listing.
    std::sort(out.begin(), out.end());
    return out;
}

// The second demo camera, the one the --cefs cases use.
const std::string kCefsCamera = " --puid 151000000000000002 --index 0 ";

// The same golden check, run through the --cefs options.
INSTANTIATE_TEST_SUITE_P(
    Cefs, KwyPlayGoldenTest,
    ::testing::Values(GoldenCase{"Recordings", kCefsCamera + "--cefs search 2 1700000000 1700003600", "cefs-2.txt"},
                      GoldenCase{"Snapshots", kCefsCamera + "--cefs search 3 1700000000 1700003600", "cefs-3.txt"},
                      GoldenCase{"Gps", kCefsCamera + "--cefs gps 1700000000 1700003600", "cefs-gps.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KwyPlayTest, CefsSearchPagesThroughTo16465)
{
    // A copy of the demo model with one result per CEFS page replaces the server's platform before
    // the run.
    standin::PlatformModel m = standin::demoPlatform();
    m.cefs.pageSize = 1;
    access_->setPlatform(m);
    RunResult r =
        runKwyplay(loginArgs() + kCefsCamera + "--cefs search 2 1700000000 1700003600", (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, golden("cefs-2.txt"));
    // Counts the requests the server received that contain CTL_SG_TransparenceCom. With one result
    // per page it expects exactly two, and output unchanged from the golden file.
    std::size_t asked = 0;
    for (const auto& msg : access_->received()) {
        asked += msg.text.find("CTL_SG_TransparenceCom") != std::string::npos;
    }
    EXPECT_EQ(asked, 2u);
}

struct DownloadCase {
    const char* name;
    std::string args;  // after the login options, before the output file
    std::string file;  // the stand-in's stored file it must equal
    bool device = false;
    friend void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }
};

class KwyPlayDownloadTest : public KwyPlayTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(KwyPlayDownloadTest, PrintsProgressThenSavedAndTheFileIsTheStandInsFile)
{
    const DownloadCase& c = GetParam();
    // The device case logs in as the CEFS camera itself: the model's devicePuid is that camera,
    // and the extension carries platformFlag 0.
    if (c.device) {
        // A login straight to the CEFS camera: its snapshots are pulled.
        standin::PlatformModel m = standin::demoPlatform();
        m.devicePuid = "151000000000000002";
        access_->setPlatform(m);
        standin::AccessExtension ext;
        ext.platformFlag = 0;
        access_->setExtension(ext);
    }
    const auto out = dir_ / "out" / "file.bin";
    // The output path always comes last, after the case's arguments.
    RunResult r = runKwyplay(loginArgs() + c.args + " " + out.string(), (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = storedBytes(c.file);
    ASSERT_FALSE(want.empty());
    const auto lines = splitLines(r.out);
    // At least one progress line plus the final saved line.
    ASSERT_GE(lines.size(), 2u) << r.out;
    // The count grows from one progress line to the next.
    long last = 0;
    // Every line but the last must read "progress N", with N strictly rising from above 0.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        long n = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "progress %ld", &n), 1) << lines[i];
        EXPECT_GT(n, last);
        last = n;
    }
    // The last line gives the stored file's size in bytes and the output path.
    EXPECT_EQ(lines.back(), "saved " + std::to_string(want.size()) + " " + out.string());
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing both binary contents on a
    // mismatch.
    EXPECT_TRUE(fileBytes(out) == want);
    // Only file.bin is left in the folder, so no temporary file remains.
    EXPECT_EQ(entries(dir_ / "out"), std::vector<std::string>{"file.bin"});
}

// The download arguments are the kind, the start and end times, and the number of the file among
// the search results. CefsPull picks file 1 while logged in as the device.
INSTANTIATE_TEST_SUITE_P(
    Storage, KwyPlayDownloadTest,
    ::testing::Values(DownloadCase{"PlatformRecording", kCamera + "download 0 1700000000 1700003600 0", "red.mp4"},
                      DownloadCase{"PlatformSnapshot", kCamera + "download 1 1700000000 1700003600 0", "yellow.jpg"},
                      DownloadCase{"CardRecording", kCamera + "download 2 1700000000 1700003600 0", "blue.mp4"},
                      DownloadCase{"CardSnapshot", kCamera + "download 3 1700000000 1700003600 0", "white.jpg"},
                      DownloadCase{"CefsPush", kCefsCamera + "--cefs download 3 1700000000 1700003600 0", "orange.jpg"},
                      DownloadCase{"CefsPull", kCefsCamera + "--cefs download 3 1700000000 1700003600 1", "purple.jpg",
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KwyPlayTest, ProgressShowsMoreThanOnce)
{
    // With 256-byte chunks every 50 ms, the recording must come in pieces: at least two progress
    // lines plus the saved line.
    const auto out = dir_ / "out" / "r.mp4";
    RunResult r = runKwyplay(loginArgs() + kCamera + "download 0 1700000000 1700003600 0 " + out.string(),
                             (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(splitLines(r.out).size(), 3u) << r.out;
}

struct InterruptCase {
    const char* name;
    std::string args;  // after the login options, before the output file
    // arrange sets up a fault on the server or the relay before kwyplay runs.
    std::function<void(standin::AccessServer&, standin::MediaRelay&)> arrange;
    friend void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }
};

class KwyPlayInterruptedDownloadTest : public KwyPlayTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(KwyPlayInterruptedDownloadTest, ExitsOneAndLeavesNoFile)
{
    const InterruptCase& c = GetParam();
    c.arrange(*access_, *relay_);
    const auto out = dir_ / "out" / "file.bin";
    RunResult r = runKwyplay(loginArgs() + c.args + " " + out.string(), (dir_ / "err").string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("kwyplay: download ended without the whole file\n"), std::string::npos) << r.err;
    // Neither the output file nor any temporary file may remain.
    EXPECT_TRUE(entries(dir_ / "out").empty());
}

// Three ways a download fails: the relay closes mid-file, the server answers CTL_SC_DownLoadFile
// with error 12 on the resource, or number 7 is past the search results.
INSTANTIATE_TEST_SUITE_P(
    Cases, KwyPlayInterruptedDownloadTest,
    ::testing::Values(InterruptCase{"RelayClosesMidFile", kCamera + "download 0 1700000000 1700003600 0",
                                    [](standin::AccessServer&, standin::MediaRelay& relay) {
                                        relay.setDownloadFault(standin::DownloadFault::CloseMidFile);
                                    }},
                      InterruptCase{"FileRefused", kCamera + "download 0 1700000000 1700003600 0",
                                    [](standin::AccessServer& access, standin::MediaRelay&) {
                                        standin::ResponseResource refused;
                                        refused.type = "SC";
                                        refused.error = 12;
                                        access.setCommandReply("CTL_SC_DownLoadFile",
                                                               standin::AccessServer::commonResponse(0, {refused}));
                                    }},
                      InterruptCase{"NoSuchNumber", kCamera + "download 0 1700000000 1700003600 7",
                                    [](standin::AccessServer&, standin::MediaRelay&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KwyPlayTest, TerminatedDownloadLeavesNoFile)
{
    // With NoEnd, the relay never finishes the file, so kwyplay keeps waiting until it is
    // signalled.
    relay_->setDownloadFault(standin::DownloadFault::NoEnd);
    const auto out = dir_ / "out" / "file.bin";
    // exec makes the shell replace itself with kwyplay, so pid is kwyplay's own and the SIGTERM
    // reaches it and not sh.
    const std::string cmd = "exec " + std::string(KWYPLAY_PATH) + " " + loginArgs() + kCamera +
                            "download 0 1700000000 1700003600 0 " + out.string() + " >" + (dir_ / "stdout").string() +
                            " 2>" + (dir_ / "err").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        // Only reached if execl fails; _exit leaves the parent's atexit handlers and stdio buffers
        // alone.
        _exit(127);
    }
    // Every frame is out and a temporary file exists beside the output.
    const bool sent = relay_->waitFor(
        [](const auto& s) { return !s.empty() && s.back().download && s.back().downloadFramesSent >= 8; },
        std::chrono::seconds(10));
    EXPECT_TRUE(sent);
    // Polls up to 100 times 20 ms, 2 s in all, for the temporary file to show up.
    for (int i = 0; i < 100 && entries(dir_ / "out").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(entries(dir_ / "out").size(), 1u);
    // On SIGTERM, kwyplay must exit normally with 1, print the incomplete-download message and
    // remove the temporary file.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(fileBytes(dir_ / "err").find("kwyplay: download ended without the whole file\n"), std::string::npos);
    EXPECT_TRUE(entries(dir_ / "out").empty());
}

// The tool's contracts on its arguments.
INSTANTIATE_TEST_SUITE_P(
    StoredFiles, KwyPlaySubcommandFailTest,
    ::testing::Values(
        SubFailCase{"CefsRecordingDownload", kCefsCamera + "--cefs download 2 1 2 0 x", 2, "", "usage: kwyplay"},
        SubFailCase{"CefsPlatformSearch", kCefsCamera + "--cefs search 0 1 2", 2, "", "usage: kwyplay"},
        SubFailCase{"CefsTree", " --cefs tree", 2, "", "usage: kwyplay"},
        SubFailCase{"ReplayOfSnapshots", kCamera + "replay 1 1 2 0", 2, "", "usage: kwyplay"},
        SubFailCase{"DownloadWithoutFile", kCamera + "download 0 1 2 0", 2, "", "usage: kwyplay"},
        SubFailCase{"DownloadNumberNotANumber", kCamera + "download 0 1 2 x f", 2, "", "usage: kwyplay"},
        SubFailCase{"FramesOnADownload", kCamera + "--frames 2 download 0 1 2 0 f", 2, "", "usage: kwyplay"}),
    [](const auto& info) { return std::string(info.param.name); });

// The RGB of the middle pixel of a PPM file.
std::array<int, 3> middlePixel(const std::filesystem::path& path)
{
    const std::string data = fileBytes(path);
    const std::string head = "P6\n176 144\n255\n";
    // Anything other than exactly a 176x144 P6 file gives {-1, -1, -1}, which fails the colour
    // check.
    if (data.size() != head.size() + 176u * 144u * 3u || data.compare(0, head.size(), head) != 0) return {-1, -1, -1};
    // Row 72, column 88 is the middle of 176x144: 72*176+88 = 12760 pixels, times 3 gives 38280
    // bytes past the header.
    const std::size_t at = head.size() + (72u * 176u + 88u) * 3u;
    // Going through uint8_t keeps bytes above 127 from coming out negative from a signed char.
    return {static_cast<uint8_t>(data[at]), static_cast<uint8_t>(data[at + 1]), static_cast<uint8_t>(data[at + 2])};
}

struct ReplayCase {
    const char* name;
    std::string args;         // after the login options
    std::string description;  // the replay line
    std::string saved;        // the recording's local name
    std::string clip;         // the stand-in's file
    std::array<int, 3> rgb;   // the clip's colour
    friend void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }
};

class KwyPlayReplayTest : public KwyPlayTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(KwyPlayReplayTest, DescribesDownloadsAndDecodesTheRecording)
{
    const ReplayCase& c = GetParam();
    const auto out = dir_ / "out";
    RunResult r =
        runKwyplay(loginArgs() + kCamera + "--frames 5 --out " + out.string() + " " + c.args, (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = splitLines(r.out);
    // The description, the saved line and five picture lines come to at least 7 lines.
    ASSERT_GE(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], c.description);
    const std::string want = storedBytes(c.clip);
    std::size_t at = 1;
    // Zero or more progress lines are skipped; the line after them must be the saved line.
    while (at < lines.size() && lines[at].rfind("progress ", 0) == 0)
        ++at;
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], "saved " + std::to_string(want.size()) + " " + (out / c.saved).string());
    EXPECT_TRUE(fileBytes(out / c.saved) == want);
    // The picture lines of live play, timestamps from the container from 0
    // (15 pictures a second).
    ASSERT_EQ(lines.size(), at + 1 + 5) << r.out;
    for (int i = 0; i < 5; ++i) {
        long seq = -1, w = 0, h = 0, ts = -1;
        ASSERT_EQ(std::sscanf(lines[at + 1 + i].c_str(), "%ld %ld %ld %ld", &seq, &w, &h, &ts), 4);
        EXPECT_EQ(seq, i);
        EXPECT_EQ(w, 176);
        EXPECT_EQ(h, 144);
        // At 15 pictures a second, picture i is at i*1000/15 ms: 0, 66, 133, 200, 266, with ±1 for
        // rounding.
        EXPECT_NEAR(ts, i * 1000 / 15, 1);
        // This builds the six-digit name by hand, which holds only for single-digit i.
        const auto rgb = middlePixel(out / ("picture-00000" + std::to_string(i) + ".ppm"));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(rgb[k], c.rgb[k], 12) << "picture " << i << " channel " << k;
    }
    EXPECT_FALSE(std::filesystem::exists(out / "picture-000005.ppm"));
}

// The saved name is the last part of the path in the description. The card recording has no id
// ("-") and its storage is the camera itself.
INSTANTIATE_TEST_SUITE_P(
    Demo, KwyPlayReplayTest,
    ::testing::Values(ReplayCase{"PlatformRecording",
                                 "replay 0 1700000000 1700003600 0",
                                 "replay /record/151000000000000001/0/20231114221320.mp4 id R1 storage "
                                 "151000000000000900 index 0",
                                 "20231114221320.mp4",
                                 "red.mp4",
                                 {255, 0, 0}},
                      ReplayCase{"SecondPlatformRecording",
                                 "replay 0 1700000000 1700003600 1",
                                 "replay /record/151000000000000001/0/20231114222320.mp4 id R2 storage "
                                 "151000000000000900 index 0",
                                 "20231114222320.mp4",
                                 "green.mp4",
                                 {0, 128, 0}},
                      ReplayCase{"CardRecording",
                                 "replay 2 1700000000 1700003600 0",
                                 "replay /sd/record/20231114221320.mp4 id - storage 151000000000000001 index 0",
                                 "20231114221320.mp4",
                                 "blue.mp4",
                                 {0, 0, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KwyPlayTest, ReplayKeepsAPeersFileNameInsideTheFolder)
{
    standin::PlatformModel m = standin::demoPlatform();
    // The first platform file gets a name with parent-folder steps. Only its last part,
    // escape.mp4, may be used, and only inside out.
    m.storage[0].files[0].name = "../../escape.mp4";
    access_->setPlatform(m);
    const auto out = dir_ / "out";
    RunResult r =
        runKwyplay(loginArgs() + kCamera + "--frames 1 --out " + out.string() + " replay 0 1700000000 1700003600 0",
                   (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("saved " + std::to_string(storedBytes("red.mp4").size()) + " " +
                         (out / "escape.mp4").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::exists(out / "escape.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "escape.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "escape.mp4"));
}

TEST_F(KwyPlayTest, ReplayWithoutAFolderKeepsNothing)
{
    // Without --out, the replay must keep the recording only temporarily under TMPDIR, here a
    // private folder the test can inspect.
    const auto tmp = dir_ / "tmp";
    std::filesystem::create_directories(tmp);
    // The run's own temporary folder comes back after (Tests/Support/TestRun.h).
    const char* runTmp = std::getenv("TMPDIR");
    const std::string before = runTmp ? runTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    RunResult r =
        runKwyplay(loginArgs() + kCamera + "--frames 2 replay 0 1700000000 1700003600 0", (dir_ / "err").string());
    // TMPDIR is restored before any assertion, so a failing ASSERT cannot leave it changed for
    // later tests.
    if (before.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", before.c_str(), 1);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = splitLines(r.out);
    ASSERT_GE(lines.size(), 2u);
    // With --frames 2, the next-to-last line is picture 0 and the last is picture 1.
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 9), "0 176 144");
    EXPECT_TRUE(entries(tmp).empty());
}

// ---- sound, talk-back, recording and presets ---------------------------------------

std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& word)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // The word must be followed by a space, so "audio" matches "audio 0 960" but not "audiox".
        if (line.rfind(word + " ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::string& s, std::size_t at)
{
    // Reads in host byte order, which is the little-endian order of these fields only on a
    // little-endian host; at+4 must not pass the end of s.
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

void WriteWav(const std::filesystem::path& p, const std::vector<int16_t>& pcm, uint32_t rate = 8000)
{
    // Builds a 44-byte PCM header: fmt size 16, format 1, one channel, the rate, a byte rate of
    // rate*2, block align 2 and 16 bits. The RIFF size after "RIFF" is patched in once the length
    // is known.
    std::string h = "RIFF....WAVEfmt ";
    auto put = [&h](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            h.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    h += "data";
    put(static_cast<uint32_t>(pcm.size() * 2), 4);
    // h is 44 bytes here, so riff is 36 plus the data bytes; 4800 samples give 36+9600 = 9636.
    const uint32_t riff = static_cast<uint32_t>(h.size() - 8 + pcm.size() * 2);
    std::memcpy(h.data() + 4, &riff, 4);
    std::ofstream f(p, std::ios::binary);
    f << h;
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

// Decodes a recording as a user would check it: ffmpeg's status and messages.
std::string Decode(const std::filesystem::path& mp4)
{
    // -f null - decodes every frame and throws the output away, and -v error prints only errors. A
    // file that decodes cleanly gives exactly "exit 0".
    const auto r = kvtest::runCommand(std::string(KWY_FFMPEG_PATH) + " -v error -i " + mp4.string() + " -f null -");
    return r.text + "exit " + std::to_string(r.status);
}

TEST_F(KwyPlayTest, ListenWritesTheTonesPcmAsWav)
{
    const auto wav = dir_ / "heard.wav";
    RunResult r = runKwyplay(baseArgs() + " --frames 10 --listen " + wav.string(), (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string f = ReadFile(wav);
    ASSERT_GE(f.size(), 44u);
    // A complete head: 16-bit mono 8000 Hz PCM, sizes filled in.
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    // The RIFF size must be the file size minus 8, and the data size the file size minus 44.
    EXPECT_EQ(Le32(f, 4), f.size() - 8);
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    // These 16 bytes must match what WriteWav writes for 8000 Hz mono 16-bit PCM.
    EXPECT_EQ(f.substr(20, 16), std::string("\x01\0\x01\0\x40\x1F\0\0\x80\x3E\0\0\x02\0\x10\0", 16));
    EXPECT_EQ(f.substr(36, 4), "data");
    EXPECT_EQ(Le32(f, 40), f.size() - 44);
    // One line per piece of sound, numbered from 0, together the whole file.
    const auto lines = LinesStartingWith(r.out, "audio");
    ASSERT_FALSE(lines.empty());
    std::size_t total = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        unsigned seq = 0, bytes = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "audio %u %u", &seq, &bytes), 2) << lines[i];
        EXPECT_EQ(seq, i);
        // Each piece is 960 bytes: 480 16-bit samples, 60 ms at 8 kHz.
        EXPECT_EQ(bytes, 960u);
        total += bytes;
    }
    EXPECT_EQ(total, f.size() - 44);
    // The relay's tone (IMA ADPCM from step index 0): within 1/16 of it after the first block.
    std::vector<int16_t> pcm((f.size() - 44) / 2);
    std::memcpy(pcm.data(), f.data() + 44, pcm.size() * 2);
    ASSERT_GE(pcm.size(), 1920u);
    const standin::AudioToneConfig tone;
    int worst = 0;
    // n counts from the file's first sample, so the tone is compared in phase from time 0,
    // starting after the first 480-sample block.
    for (std::size_t n = 480; n < pcm.size(); ++n)
        worst = std::max(worst, std::abs(pcm[n] - standin::toneSample(tone, n)));
    EXPECT_LE(worst, 500);
}

TEST_F(KwyPlayTest, TalkSendsTheFileAsTalkBackFrames)
{
    // 0.6 s of voice: ten blocks of 480 samples.
    std::vector<int16_t> voice(4800);
    for (std::size_t i = 0; i < voice.size(); ++i) {
        // The two sines reach at most 12000 in magnitude, within int16_t.
        voice[i] = static_cast<int16_t>(9000 * std::sin(0.031 * i) + 3000 * std::sin(0.2 * i));
    }
    const auto wav = dir_ / "voice.wav";
    WriteWav(wav, voice);
    // start and end bracket the run, so every frame's seconds field must fall between them.
    const auto start = std::chrono::system_clock::now();
    RunResult r = runKwyplay(baseArgs() + " --frames 1 --talk " + wav.string(), (dir_ / "err").string());
    const auto end = std::chrono::system_clock::now();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i)
        want.push_back("talk " + std::to_string(i) + " 0");
    // One "talk i 0" line per block, for i from 0 to 9 in order.
    EXPECT_EQ(LinesStartingWith(r.out, "talk"), want);

    std::vector<standin::RelaySession> talks;
    for (const auto& s : relay_->sessions()) {
        if (s.media == standin::RelayMedia::Talk) talks.push_back(s);
    }
    ASSERT_EQ(talks.size(), 1u);
    ASSERT_EQ(talks[0].frames.size(), 10u);
    const auto secondsOf = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    audiotest::RefIma ref;
    for (std::size_t i = 0; i < 10; ++i) {
        const std::string& wire = talks[0].frames[i];
        // Each frame the relay saw is an 8-byte prefix followed by a 280-byte frame. Inside the
        // frame: seconds at 0, milliseconds at 4, a 20-byte head at 8, then 4 bytes and the
        // encoded block from 28.
        ASSERT_EQ(wire.size(), 8u + 280u);
        EXPECT_EQ(wire.substr(0, 8), std::string("\xFF\xFF\0\0\0\0\0\x02", 8));
        const std::string frame = wire.substr(8);
        const long seconds = Le32(frame, 0);
        EXPECT_GE(seconds, secondsOf(start));
        EXPECT_LE(seconds, secondsOf(end));
        // Field 4 must lie within the same second as field 0. The unsigned subtraction makes an
        // earlier value wrap to a huge number and fail.
        EXPECT_LT(static_cast<uint32_t>(Le32(frame, 4) - static_cast<uint32_t>(seconds) * 1000u), 1000u);
        std::vector<int16_t> block(voice.begin() + 480 * i, voice.begin() + 480 * (i + 1));
        int peak = 0;
        for (int16_t s : block)
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        // The byte after the fixed 16 is the block's level: peak>>5, or 255 when peak reaches 8192
        // (where the shift would give 256). For example, a peak of 6400 gives 200.
        const std::string head = std::string("\x01\0\0\0\xFC\x00\x01\x10\x50\x00\x01\x00\x01\x00\xC0\x03", 16) +
                                 static_cast<char>(peak >= 8192 ? 255 : peak >> 5) + std::string(3, '\0');
        EXPECT_EQ(frame.substr(8, 20), head) << i;
        std::vector<int16_t> predicted;
        // The same ref object encodes the blocks one after another, in the order they were sent.
        const std::vector<uint8_t> payload = ref.encode(block, predicted);
        EXPECT_EQ(frame.substr(28), std::string("\x01\0\0\0", 4) + std::string(payload.begin(), payload.end())) << i;
    }
}

TEST_F(KwyPlayTest, TalkFileThatIsNotVoiceOrInputMissingFromTheTree)
{
    const auto wav = dir_ / "fast.wav";
    // 960 silent samples at 16000 Hz: a rate other than 8 kHz is a usage error (exit 2) before
    // anything is printed.
    WriteWav(wav, std::vector<int16_t>(960, 0), 16000);
    RunResult r = runKwyplay(baseArgs() + " --talk " + wav.string(), (dir_ / "err").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("kwyplay: " + wav.string() + " is not 8 kHz mono 16-bit PCM\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // The first camera has no video input 3, so the run exits 1 and names the input and the
    // device.
    r = runKwyplay(loginArgs() + " --puid 151000000000000001 --index 3 --listen " + (dir_ / "x.wav").string(),
                   (dir_ / "err").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kwyplay: no video input 3 on 151000000000000001\n"), std::string::npos) << r.err;
    // The playground camera has no microphone.
    r = runKwyplay(loginArgs() + " --puid 151000000000000002 --index 0 --listen " + (dir_ / "x.wav").string(),
                   (dir_ / "err").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kwyplay: cannot listen: 9002 (no audio input bound to the video input)\n"), std::string::npos)
        << r.err;
}

TEST_F(KwyPlayTest, RecordPrintsItsLineAndWritesTheStream)
{
    const auto mp4 = dir_ / "rec.mp4";
    RunResult r = runKwyplay(baseArgs() + " --frames 20 --record " + mp4.string(), (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LinesStartingWith(r.out, "recorded"), std::vector<std::string>{"recorded " + mp4.string()});
    // The recorded line must be the last line: the search for '\n' starts before the final
    // newline. With a single line, rfind gives npos, and npos+1 is 0, so the whole output is
    // compared.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "recorded " + mp4.string() + "\n");
    EXPECT_EQ(Decode(mp4), "exit 0");

    // A folder that does not exist: exit 1 with code -3, and no recorded line.
    r = runKwyplay(baseArgs() + " --frames 2 --record /nonexistent/dir/rec.mp4", (dir_ / "err").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kwyplay: cannot record /nonexistent/dir/rec.mp4: -3 (the file cannot be created)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(LinesStartingWith(r.out, "recorded"), std::vector<std::string>{});
}

TEST_F(KwyPlayTest, RecordingCutOffBySigkillAfterTwoKeyFramesStillDecodes)
{
    const auto mp4 = dir_ / "cut.mp4";
    const std::string args = baseArgs() + " --record " + mp4.string();
    std::vector<std::string> words;
    std::istringstream in(args);
    // The arguments are split at whitespace into words, and argv points into those strings, so
    // they must stay alive through posix_spawn.
    for (std::string w; in >> w;)
        words.push_back(w);
    std::vector<char*> argv = {const_cast<char*>(KWYPLAY_PATH)};
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to /dev/null. Standard error goes to the err file, created or truncated
    // with mode 0600.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KWYPLAY_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The clip's second key frame (frame 15) closes the first fragment, which reaches the file.
    const bool fragment =
        kvtest::eventually([&] { return ReadFile(mp4).find("moof") != std::string::npos; }, std::chrono::seconds(20));
    // The kill comes before the ASSERT on fragment, so kwyplay is stopped and reaped even when the
    // wait timed out. SIGKILL cannot be caught, so the file stays as it was at that moment.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(fragment);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Decode(mp4), "exit 0");
    const std::string probe =
        kvtest::runCommand(std::string(KWY_FFPROBE_PATH) +
                           " -v error -count_frames -show_entries stream=width,height,nb_read_frames -of csv " +
                           mp4.string())
            .text;
    unsigned w = 0, h = 0, frames = 0;
    // ffprobe's csv line reads "stream,width,height,frames".
    ASSERT_EQ(std::sscanf(probe.c_str(), "stream,%u,%u,%u", &w, &h, &frames), 3) << probe;
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(h, 144u);
    // The first fragment holds frames 0 to 14, so at least 15 frames must decode.
    EXPECT_GE(frames, 15u);
}

TEST_F(KwyPlayTest, PresetLinesAreExact)
{
    // Sets preset 3 and then goes to it. Afterwards, the server's presets for the camera's input 0
    // must be exactly {3}.
    RunResult r = runKwyplay(loginArgs() + kCamera + "preset set 3", (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "preset set 3: 0\n");
    r = runKwyplay(loginArgs() + kCamera + "preset goto 3", (dir_ / "err").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "preset goto 3: 0\n");
    EXPECT_EQ(access_->presets("151000000000000001", 0), (std::set<uint32_t>{3}));
}

}  // namespace
