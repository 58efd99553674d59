// kwyplay LOGIN [--puid PUID --index N] [--frames K] [--out DIR] [--bench] [--render]
//                [--listen FILE.wav] [--talk FILE.wav] [--record FILE.mp4]
// kwyplay LOGIN tree | groups
// kwyplay LOGIN --puid PUID --index N [--cefs] streams | search KIND BEGIN END | gps BEGIN END
// kwyplay LOGIN --puid PUID --index N preset goto|set NUMBER
// kwyplay LOGIN --puid PUID --index N [--cefs] download KIND BEGIN END NUMBER OUT-FILE
// kwyplay LOGIN --puid PUID --index N [--frames K] [--out DIR] replay KIND BEGIN END NUMBER
//   where LOGIN is --cas HOST:PORT --user U --password P --epid E, or --login-file FILE.
//
// --login-file takes the platform login from FILE instead of the command line, where
// other users could read the password: lines "cas HOST:PORT", "epid E", "user U" and
// "password P" (as `kvcli cameras --login-file` writes them). A file that anyone but
// its owner may read or write is refused.
//
// Without a subcommand: logs in to the video platform, plays video input N of device
// PUID and prints one line per decoded picture: sequence number, width, height and
// timestamp in ms. With --out the pictures (the first K with --frames) are written as
// binary PPM files. With --frames it stops after K pictures, otherwise on SIGINT or
// SIGTERM. --bench turns pacing off and prints the decoded pictures per second and the
// peak memory at the end. --render plays in the SDK's render mode.
//
// With --listen or --talk the video input is the one of the platform's resource tree
// ("kwyplay: no video input N on PUID" and exit 1 without it). --listen plays the audio
// input bound to it and writes the sound (with --talk: the sound the device sends back)
// into FILE.wav, 16-bit mono 8000 Hz, printing "audio SEQ BYTES" per piece of sound; the
// file's head is completed at the end, also after SIGINT or SIGTERM. --talk sends a file
// of 16-bit mono 8000 Hz PCM to the device's speaker, one 280-byte frame of 480 samples
// every 60 ms (the last zero-padded), printing "talk SEQ RESULT" per frame; the run ends
// no earlier than the whole file is sent. --record writes the stream from its start to
// just before its stop into FILE.mp4 and then prints "recorded FILE.mp4".
//
// Subcommands print the platform's answers, one line each:
//   tree      "domain NAME", then the PUs the domain lists ("pu PUID TYPE on|off NAME"),
//             each followed by its resources ("res TYPE INDEX on|off NAME"), then the
//             sub-domains; two spaces of indent per level
//   groups    "group INDEX NAME", "node INDEX NAME", "res PUID TYPE INDEX on|off NAME",
//             depth first, a node's resources before its child nodes
//   streams   "streams COUNT"
//   search    kind 0 to 3, times in seconds since 1970: "file PUID INDEX START END SIZE
//             ID PATH" per file (ID "-" when empty), then "result CODE"; with --cefs
//             kinds 2 and 3 list the CEFS device's files, page after page
//   gps       "gps UTC LAT LON SPEED BEARING ALTITUDE", then "result CODE"; with --cefs
//             the CEFS device's samples
//   download  file NUMBER (from 0) of what search lists, from the storage unit (kinds
//             0 and 1), the device's card (2 and 3) or, with --cefs, a CEFS snapshot (3):
//             "progress BYTES" whenever the count grew, then "saved BYTES OUT-FILE";
//             written beside OUT-FILE under a temporary name and renamed when whole
//   replay    recording NUMBER (kind 0 or 2): "replay FILE id ID storage PUID index N",
//             the download lines (kept in DIR under the recording's own name, made
//             safe), then one line per decoded picture as when playing
//
// A download that fails or is stopped by SIGINT or SIGTERM leaves neither name and
// ends with "kwyplay: download ended without the whole file" (exit 1).
//   preset    goes to (goto) or stores (set) preset NUMBER of the input's PTZ unit:
//             "preset goto|set NUMBER: 0"
//
// Only these lines go to standard output; the SDK's own diagnostics go to standard
// error. Exits 0, 2 for a usage error, or 1 after printing the SDK's result code and
// its meaning ("kwyplay: SUBCOMMAND: CODE (meaning)" for a subcommand).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/ResData.h"
#include "Tools/kwyplay/Pictures.h"
#include "Tools/kwyplay/ResultText.h"
#include "Tools/kwyplay/Sound.h"
#include "Tools/kwyplay/Subcommands.h"

using namespace omtx2_sdk;

namespace {

struct Options {
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
    std::string epid;
    std::string puid;
    int index = -1;
    long frames = -1;  // -1: until a signal
    std::string outDir;
    bool bench = false;
    bool render = false;
    std::string listenFile;
    std::string talkFile;
    std::string recordFile;
    kwyplay::SubcommandArgs sub;  // name empty: play
};

// Where the tool's own lines go: the standard output as it was at start-up.
// The SDK prints its diagnostics to the process's standard output, which
// is pointed at standard error, so they never mix with these lines.
FILE* g_out = stdout;

void keepStdoutForResults()
{
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0) {
        return;
    }
    FILE* out = ::fdopen(saved, "w");
    if (!out) {
        ::close(saved);
        return;
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(out);
        return;
    }
    std::setvbuf(out, nullptr, _IOLBF, 0);  // a line as soon as it is whole, as on a terminal
    g_out = out;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: kwyplay LOGIN --puid PUID --index N [--frames K] [--out DIR] [--bench] [--render]\n"
                 "                      [--listen FILE.wav] [--talk FILE.wav] [--record FILE.mp4]\n"
                 "       kwyplay LOGIN tree | groups\n"
                 "       kwyplay LOGIN --puid PUID --index N [--cefs] streams | search KIND BEGIN END | gps BEGIN END\n"
                 "       kwyplay LOGIN --puid PUID --index N [--cefs] download KIND BEGIN END NUMBER OUT-FILE\n"
                 "       kwyplay LOGIN --puid PUID --index N [--frames K] [--out DIR] replay KIND BEGIN END NUMBER\n"
                 "       kwyplay LOGIN --puid PUID --index N preset goto|set NUMBER\n"
                 "  LOGIN: --cas HOST:PORT --user U --password P --epid E, or --login-file FILE\n");
}

bool parseLong(const char* text, long min, long max, long& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

bool parseCas(const std::string& v, Options& o)
{
    long n = 0;
    auto colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0 || !parseLong(v.c_str() + colon + 1, 1, 65535, n)) {
        return false;
    }
    o.host = v.substr(0, colon);
    o.port = static_cast<uint16_t>(n);
    return true;
}

enum class LoginFile { Read, Unreadable, OthersMayRead, Malformed };

// Reads the platform login from `path`; the file must be a regular file that only its
// owner may read or write.
LoginFile readLoginFile(const std::string& path, Options& o)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return LoginFile::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) {
        ::close(fd);
        return LoginFile::Unreadable;
    }
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return LoginFile::OthersMayRead;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (n < 0) {
        return LoginFile::Unreadable;
    }
    std::istringstream lines(text);
    std::string line;
    bool cas = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (key == "cas") {
            cas = parseCas(value, o);
            if (!cas) {
                return LoginFile::Malformed;
            }
        } else if (key == "epid") {
            o.epid = value;
        } else if (key == "user") {
            o.user = value;
        } else if (key == "password") {
            o.password = value;
        } else {
            return LoginFile::Malformed;
        }
    }
    return cas && !o.user.empty() && !o.epid.empty() ? LoginFile::Read : LoginFile::Malformed;
}

bool parseArgs(int argc, char** argv, Options& o, std::string& loginFile)
{
    bool loginOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--bench") {
            o.bench = true;
            continue;
        }
        if (arg == "--render") {
            o.render = true;
            continue;
        }
        if (arg == "--cefs") {
            o.sub.cefs = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            // The subcommand and its arguments end the line.
            o.sub.name = arg;
            o.sub.args.assign(argv + i + 1, argv + argc);
            break;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        long n = 0;
        if (arg == "--cas") {
            loginOptions = true;
            if (!parseCas(value, o)) {
                return false;
            }
        } else if (arg == "--user") {
            loginOptions = true;
            o.user = value;
        } else if (arg == "--password") {
            loginOptions = true;
            o.password = value;
        } else if (arg == "--epid") {
            loginOptions = true;
            o.epid = value;
        } else if (arg == "--login-file") {
            loginFile = value;
        } else if (arg == "--puid") {
            o.puid = value;
        } else if (arg == "--index" && parseLong(value, 0, 127, n)) {
            o.index = static_cast<int>(n);
        } else if (arg == "--frames" && parseLong(value, 1, 100000000, n)) {
            o.frames = n;
        } else if (arg == "--out") {
            o.outDir = value;
        } else if (arg == "--listen") {
            o.listenFile = value;
        } else if (arg == "--talk") {
            o.talkFile = value;
        } else if (arg == "--record") {
            o.recordFile = value;
        } else {
            return false;
        }
    }
    o.sub.puid = o.puid;
    o.sub.index = o.index;
    o.sub.frames = o.frames;
    o.sub.outDir = o.outDir;
    if (!o.sub.name.empty()) {
        // Playing options mean nothing to a query (a replay writes pictures).
        if (o.render || o.bench || !o.listenFile.empty() || !o.talkFile.empty() || !o.recordFile.empty() ||
            !kwyplay::SubcommandIsValid(o.sub)) {
            return false;
        }
    } else if (o.puid.empty() || o.index < 0 || o.sub.cefs) {
        return false;
    }
    if (!loginFile.empty()) {
        // The file holds the whole login; mixing the two would leave it unclear which wins.
        return !loginOptions;
    }
    return !o.host.empty() && !o.user.empty() && !o.epid.empty();
}

// Shared between the decode thread (pictures), the receive thread (stream
// errors), the signal watcher and main.
struct Player {
    const Options* options = nullptr;
    std::mutex m;
    std::condition_variable cv;
    long pictures = 0;
    bool done = false;
    bool stopNow = false;  // a signal or a stream error: the run ends without waiting for the talk
    bool talking = false;  // talk frames still to send
    long sounds = 0;
    kwyplay::WavWriter wav;  // written on the audio decode thread only
    int32_t error = 0;
    std::string writeError;
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
};

void onPicture(uint8_t* data, uint32_t lineSize, uint32_t timestamp, uint32_t, const char*, void* user,
               uint8_t width8, uint8_t height8)
{
    auto* p = static_cast<Player*>(user);
    const int width = width8 * 8;
    const int height = height8 * 8;
    long seq;
    {
        std::lock_guard lock(p->m);
        if (p->done) {
            return;
        }
        seq = p->pictures++;
        const auto now = std::chrono::steady_clock::now();
        if (seq == 0) {
            p->first = now;
        }
        p->last = now;
    }
    std::fprintf(g_out, "%ld %d %d %u\n", seq, width, height, timestamp);
    const Options& o = *p->options;
    bool failed = false;
    if (!o.outDir.empty() && (o.frames < 0 || seq < o.frames)) {
        failed = !kwyplay::WritePpm(o.outDir + "/" + kwyplay::PictureName(seq), data, width, height,
                                    static_cast<int>(lineSize));
    }
    std::lock_guard lock(p->m);
    if (failed && p->writeError.empty()) {
        p->writeError = o.outDir;
        p->done = true;
    }
    if (o.frames > 0 && p->pictures >= o.frames) {
        p->done = true;
    }
    p->cv.notify_all();
}

void onStreamError(uint32_t code, void* user)
{
    auto* p = static_cast<Player*>(user);
    std::lock_guard lock(p->m);
    p->error = static_cast<int32_t>(code);
    p->done = true;
    p->stopNow = true;
    p->cv.notify_all();
}

int onSound(uint8_t* pcm, uint32_t bytes, void* user)
{
    auto* p = static_cast<Player*>(user);
    p->wav.Append(pcm, bytes);
    std::fprintf(g_out, "audio %ld %u\n", p->sounds++, bytes);
    return 0;
}

// Sends the talk file, one frame every 60 ms, until it is sent or the run stops.
void SendTalk(Player& p, const std::vector<int16_t>& samples)
{
    TAudioEncShell* encoder = nullptr;
    AudioEncShell_Create(&encoder);
    auto due = std::chrono::steady_clock::now();
    long seq = 0;
    for (std::size_t at = 0; at < samples.size(); at += KWY_TALK_SAMPLES, ++seq) {
        {
            std::unique_lock lock(p.m);
            if (p.cv.wait_until(lock, due, [&] { return p.stopNow; })) {
                break;
            }
        }
        due += std::chrono::milliseconds(60);
        const std::vector<uint8_t> frame = kwyplay::TalkFrame(encoder, samples.data() + at, samples.size() - at);
        int r;
        // 1: the previous frame is still going out; the same frame is written again.
        while ((r = KWY_WriteFrame(frame.data(), static_cast<int>(frame.size()), false, KWY_FRAME_TYPE_AUDIO)) == 1) {
            std::this_thread::yield();
        }
        std::fprintf(g_out, "talk %ld %d\n", seq, r);
    }
    AudioEncShell_Destroy(encoder);
    std::lock_guard lock(p.m);
    p.talking = false;
    p.cv.notify_all();
}

int fail(const char* what, int32_t code)
{
    std::fprintf(stderr, "kwyplay: %s: %d (%s)\n", what, code, kwyplay::ResultText(code).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string loginFile;
    if (!parseArgs(argc, argv, o, loginFile)) {
        usage();
        return 2;
    }
    if (!loginFile.empty()) {
        switch (readLoginFile(loginFile, o)) {
        case LoginFile::Read: break;
        case LoginFile::Unreadable: std::fprintf(stderr, "kwyplay: cannot read %s\n", loginFile.c_str()); return 2;
        case LoginFile::OthersMayRead:
            std::fprintf(stderr, "kwyplay: %s may be read by others; it must be yours with mode 0600\n",
                         loginFile.c_str());
            return 2;
        case LoginFile::Malformed:
            std::fprintf(stderr, "kwyplay: %s needs the lines cas HOST:PORT, epid E, user U, password P\n",
                         loginFile.c_str());
            return 2;
        }
    }
    keepStdoutForResults();
    // Signals are taken by a watcher (or a download's wait), so the SDK's
    // threads never see them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (!o.sub.name.empty()) {
        o.sub.stop = &set;
        KWY_Init(false);
        const int32_t r = KWY_Login(o.host.c_str(), o.port, o.user.c_str(), o.password.c_str(), o.epid.c_str(), "0551",
                                    "iBelmaraKinderview", "", false, false);
        if (r != 0) {
            return kwyplay::Fail(o.sub.name, r);
        }
        const int status = kwyplay::RunSubcommand(o.sub, g_out);
        std::fflush(g_out);
        KWY_Logout();
        return status;
    }

    std::vector<int16_t> talk;
    if (!o.talkFile.empty()) {
        switch (kwyplay::ReadTalkWav(o.talkFile, talk)) {
        case kwyplay::TalkFile::Read: break;
        case kwyplay::TalkFile::Unreadable:
            std::fprintf(stderr, "kwyplay: cannot read %s\n", o.talkFile.c_str());
            return 2;
        case kwyplay::TalkFile::NotPcm:
            std::fprintf(stderr, "kwyplay: %s is not 8 kHz mono 16-bit PCM\n", o.talkFile.c_str());
            return 2;
        }
    }

    Player player;
    player.options = &o;
    if (!o.listenFile.empty() && !player.wav.Open(o.listenFile)) {
        std::fprintf(stderr, "kwyplay: cannot write %s\n", o.listenFile.c_str());
        return 1;
    }
    KWY_Init(o.render);
    KWY_SetVideoCallBack(nullptr, onPicture, &player);
    KWY_SetStreamErrorCallBack(onStreamError, &player);
    if (!o.listenFile.empty()) {
        KWY_SetAudioCallBack(onSound, &player);
    }
    KWY_SetDecodeDelay(1000);
    KWY_SetPacing(!o.bench);

    int32_t r = KWY_Login(o.host.c_str(), o.port, o.user.c_str(), o.password.c_str(), o.epid.c_str(), "0551",
                          "iBelmaraKinderview", "", false, false);
    if (r != 0) {
        return fail("login failed", r);
    }
    TIVData data;
    TPUResourceInfo input;
    input.strPUResType = "IV";
    input.nResIdx = static_cast<int8_t>(o.index);
    input.strPUID = o.puid;
    input.pResData = &data;
    TPUResourceInfo* pInput = &input;
    const bool sound = !o.listenFile.empty() || !o.talkFile.empty();
    if (sound) {
        // Sound belongs to inputs the platform lists: the tree says which audio goes with them.
        pInput = kwyplay::FindVideoInput(o.puid, o.index, r);
        if (!pInput) {
            KWY_Logout();
            if (r != 0) {
                return fail("cannot read the resource tree", r);
            }
            std::fprintf(stderr, "kwyplay: no video input %d on %s\n", o.index, o.puid.c_str());
            return 1;
        }
    }
    const int64_t streamId =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    KWY_AddStream(streamId);
    const std::string cannotRecord = "cannot record " + o.recordFile;
    const char* failed = "cannot play the video input";
    // The single-stream recorder takes the frames from the stream's first one
    // on; a render exists only once its stream plays.
    r = 0;
    if (!o.recordFile.empty() && !o.render) {
        r = KWY_StartRecordLocal(pInput, o.recordFile.c_str());
        failed = cannotRecord.c_str();
    }
    if (r == 0) {
        r = KWY_PlayVideo(&pInput, streamId, "0", nullptr, 0, false, "", 15, 0, "H264");
        failed = "cannot play the video input";
    }
    if (r == 0 && !o.recordFile.empty() && o.render) {
        r = KWY_StartRecordLocal(pInput, o.recordFile.c_str());
        failed = cannotRecord.c_str();
    }
    if (r == 0 && !o.talkFile.empty()) {
        r = KWY_StartTalk(pInput, false);
        failed = "cannot talk";
    } else if (r == 0 && !o.listenFile.empty()) {
        r = KWY_PlayAudio(&pInput, false);
        failed = "cannot listen";
    }
    if (r != 0) {
        KWY_Logout();  // stops whatever started
        KWY_RemoveStream(streamId);
        return fail(failed, r);
    }

    std::thread talker;
    if (!o.talkFile.empty()) {
        player.talking = true;
        talker = std::thread([&] { SendTalk(player, talk); });
    }
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        // Wakes every 100 ms so that it can end without a signal.
        const timespec tick{0, 100 * 1000 * 1000};
        while (watching) {
            siginfo_t info;
            if (sigtimedwait(&set, &info, &tick) > 0) {
                std::lock_guard lock(player.m);
                player.done = true;
                player.stopNow = true;
                player.cv.notify_all();
                return;
            }
        }
    });
    {
        std::unique_lock lock(player.m);
        player.cv.wait(lock, [&] { return player.stopNow || (player.done && !player.talking); });
        player.stopNow = true;  // ends the talk too
        player.cv.notify_all();
    }
    if (talker.joinable()) {
        talker.join();
    }
    watching = false;
    watcher.join();

    if (!o.recordFile.empty()) {
        KWY_StopRecordLocal();
    }
    KWY_StopTalk();
    KWY_StopVideo();  // listening too
    if (!o.recordFile.empty()) {
        std::fprintf(g_out, "recorded %s\n", o.recordFile.c_str());
    }
    KWY_RemoveStream(streamId);
    KWY_Logout();
    std::fflush(g_out);
    if (!o.listenFile.empty() && !player.wav.Finish()) {
        std::fprintf(stderr, "kwyplay: cannot write %s\n", o.listenFile.c_str());
        return 1;
    }

    if (o.bench) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double seconds = std::chrono::duration<double>(player.last - player.first).count();
        const double rate = player.pictures > 1 && seconds > 0 ? (player.pictures - 1) / seconds : 0.0;
        std::fprintf(g_out, "bench: %ld pictures, %.1f pictures/s, peak memory %ld KiB\n", player.pictures, rate,
                     usage.ru_maxrss);
        std::fflush(g_out);
    }
    if (!player.writeError.empty()) {
        std::fprintf(stderr, "kwyplay: cannot write pictures into %s\n", player.writeError.c_str());
        return 1;
    }
    if (player.error != 0) {
        return fail("stream failed", player.error);
    }
    return 0;
}
