/*
 * Stands in for the SDK's flat KWY_ API and for its CCSearch and CFileDownload classes: each call
 * is logged as a Call in one process-wide State, and answers from what the test scripted there
 * through the kwyfake setters. Most calls a test can hold park in blockWhileHeld on State's
 * condition variable until their release counter moves on, and the waitFor functions let the test
 * see how many are parked. Frames and Recorder keep their own mutexes, so joining the frame thread
 * or stopping the recorder never happens under State's lock. reset() restores the scripted
 * defaults and moves every release counter on, which lets any held caller go.
 */
#include "Tests/Support/KwyFake.h"

#include "KWYLib/Classes/Download/CFileDownload.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/PlatformCallLock.h"
#include "KWYLib/Classes/Record/CRMedia.h"
#include "Tests/Support/TestTimeouts.h"
#include "Tests/Support/TestWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace omtx2_sdk;

namespace kwyfake {

namespace {

// One instance for the process, reached through state(). Each blocked… field counts callers parked
// in blockWhileHeld now, and each …Release field (releaseGeneration for plays) is a generation
// that a release or reset() increments to wake them.
struct State {
    std::mutex mutex; // guards every field below; never held while a callback runs
    // Woken by releases, reset(), changes in the blocked counts, delivered frames and removed
    // streams; every waitFor… function and every held caller waits on it.
    std::condition_variable changed;
    std::vector<Call> calls;
    std::function<void(const Call&)> onCall;
    // Answer of KWY_Login once loginResults is empty; queued results are used front first, one per
    // login.
    int loginResult = 0;
    std::deque<int> loginResults;
    bool loggedIn = false;
    std::string loggedInUser;
    bool holdLogin = false;
    int blockedLogins = 0;
    // Generation of the login release; a held login goes on when this differs from the value it
    // saw.
    uint64_t loginRelease = 0;
    int streamNumResult = 0;
    // What KWY_GetSupportStreamNum reports when streamNumResult is 0; with any other result it
    // reports 1.
    int streamNum = 1;
    bool holdStreamCount = false;
    int blockedStreamCounts = 0;
    uint64_t streamCountRelease = 0;
    // Queued answers for KWY_PlayVideo, one per start that gets past the one-stream check; when
    // empty the answer is 0.
    std::deque<int> playResults;
    bool holdPlay = false;
    // When set, a start whose id is not in streamIds, or that a stop or logout gave up, answers
    // KWY_ERR_STREAM_REMOVED whatever the script said.
    bool removalChecked = true;
    int blocked = 0;
    // Starts between entry and return, held or not; waitForPlaysDone waits for it to reach 0.
    int playsUnderWay = 0;
    uint64_t releaseGeneration = 0;
    // Ids from KWY_AddStream, without duplicates, in the order they were first added.
    std::vector<int64_t> streamIds;
    // The one stream of the process: the id of the start that plays (0: none), and the
    // start under way (0: none), which a stop or its id's removal gives up.
    int64_t playing = 0;
    uint64_t startUnderWay = 0;
    // Numbers every start, never reset, so a start's number is never reused; 0 is kept to mean
    // none.
    uint64_t startCounter = 0;
    // Set by a stop or logout while a start is under way; a new start clears it.
    bool startGivenUp = false;
    // The one recorder: the file it writes (empty: none).
    std::string recording;
    bool holdPtz = false;
    int blockedPtz = 0;
    uint64_t ptzRelease = 0;
    // Read under the lock and called after it is dropped, so a callback may call back into the
    // fake.
    TVideoDataCallBack video = nullptr;
    void* videoUser = nullptr;
    TStreamErrorCallBack streamError = nullptr;
    void* streamErrorUser = nullptr;
    TEventCallBack event = nullptr;
    void* eventUser = nullptr;
    int framesDelivered = 0;
    // Answer of StartSearch and StartSearchDevice; searchFiles are what they append.
    int searchCode = 0;
    std::vector<_TPUResFileInfo> searchFiles;
    std::vector<_TGPSDataInfo> gpsSamples;
    bool holdSearch = false;
    int blockedSearches = 0;
    uint64_t searchRelease = 0;
    bool holdSnapShot = false;
    int blockedSnapShots = 0;
    uint64_t snapShotRelease = 0;
    // Whether a video resource has a microphone bound to it: GetBindedAudio and KWY_PlayAudio read
    // it.
    bool bindedAudio = true;
    int playAudioResult = 0;
    int startTalkResult = 0;
    int replayAudioResult = omtx2_sdk::KWY_ERR_NO_RESOURCE; // as the SDK: no render plays a replay
    bool ptzUnit = false;
    int presetResult = -1;
    // Answer of KWY_StartRecordLocal, read after any sound hold.
    int recordLocalResult = 0;
    // When set, KWY_StartRecordLocal makes the file itself and refuses a path whose name is taken.
    bool recordFiles = false;
    bool holdStops = false;
    int blockedStops = 0;
    uint64_t stopsRelease = 0;
    // Stops made on the process's first thread; those are counted here and never held.
    int stopsOnMainThread = 0;
    bool holdSound = false;
    int blockedSound = 0;
    uint64_t soundRelease = 0;
    // Queued answers of KWY_WriteFrame, used front first before writeResult.
    std::deque<int> writeResults;
    int writeResult = 0;
    // Copies of the frames given to KWY_WriteFrame.
    std::vector<std::vector<uint8_t>> written;
    TAudioDataCallBack audio = nullptr;
    void* audioUser = nullptr;
    // Downloads, replay frames and the tree (the section at the end).
    int downloadStart = 0;
    std::vector<uint8_t> downloadBytes;
    bool holdDownloads = false;
    int heldDownloads = 0;
    uint64_t downloadRelease = 0;
    // CFileDownload objects constructed and not yet destroyed; reset() leaves it alone.
    int downloadsAlive = 0;
    int downloadCallbacks = 0;
    TDomainInfo* domainRoot = nullptr;
    // KWY_GetDomainInfo answers this and hands out domainRoot only when it is 0; the default -1
    // answers with no root.
    int domainCode = -1;
    bool holdTree = false;
    int blockedTree = 0;
    uint64_t treeRelease = 0;
    // Answers of the tree queries by function name: the code and the list handed out; a name with
    // no entry answers -1 with an empty list.
    std::map<std::string, std::pair<int, std::vector<void*>>> treeAnswers;
};

State& state()
{
    // Never deleted, so no destructor runs at exit under a thread that still uses it; the static's
    // first use is initialised once even with several threads.
    static State* s = new State; // outlives every test thread
    return *s;
}

// The frame thread, apart from State so stopping it never holds State's lock while
// joining.
struct Frames {
    std::mutex mutex; // guards thread
    std::thread thread;
    // Cleared to stop the frame thread before its next frame; the thread reads it without the
    // mutex, hence atomic.
    std::atomic<bool> run{false};
};

Frames& frames()
{
    static Frames* f = new Frames;
    return *f;
}

// The SDK's own recorder, when a test gives it frames to write (setRecordFrames): apart
// from State, as its stop joins the recorder's thread.
struct Recorder {
    std::mutex mutex; // guards the rest
    // Media frames the next recording writes, as given by setRecordFrames; reset() empties them.
    std::vector<std::string> frames;
    // Made by the first recording that writes a file and kept, as the SDK keeps its own.
    CRMedia* media = nullptr;
};

Recorder& recorder()
{
    static Recorder* r = new Recorder;
    return *r;
}

// A recording's start, after the script said yes: with frames given, the recorder writes
// `path` from them as it does from a stream's received frames.
void startRecorder(const std::string& path)
{
    Recorder& r = recorder();
    std::lock_guard lock(r.mutex);
    // No frames given: nothing is written and the media, if any, is left as it was.
    if (r.frames.empty())
        return;
    // Made once and reused by each later recording; reset() stops it but keeps it, so
    // recordedFrames() reads it after.
    if (!r.media)
        r.media = new CRMedia;
    // A failed start of the file writes nothing; KWY_StartRecordLocal has already answered by
    // then.
    if (r.media->StartRecord(path) != 0)
        return;
    for (const std::string& f : r.frames) {
        // The media header's ninth byte is the key-frame flag.
        const bool key = f.size() > 8 && f[8] != 0;
        r.media->OfferVideoFrame(reinterpret_cast<const uint8_t*>(f.data()), static_cast<uint32_t>(f.size()), key);
    }
}

// Any stop of the recording, or a reset: the file is closed.
void stopRecorder()
{
    Recorder& r = recorder();
    std::lock_guard lock(r.mutex);
    // Before the first recording that writes a file there is no media and nothing to close.
    if (r.media)
        r.media->StopRecord();
}

// Records a call in the log and then runs the test's hook with the Call.
void log(std::string name, std::vector<std::string> args = {})
{
    // Log entry and hook are taken under one lock, so the log's order is the order calls took it;
    // the hook then runs without the lock, and may call into the fake itself.
    std::function<void(const Call&)> hook;
    Call call{std::move(name), std::move(args)};
    {
        std::lock_guard lock(state().mutex);
        state().calls.push_back(call);
        hook = state().onCall;
    }
    if (hook)
        hook(call);
}

std::string text(const char* s)
{
    // A null C string logs as "(null)", so the log tells it apart from an empty string.
    return s ? std::string(s) : std::string("(null)");
}

std::string flag(bool b)
{
    return b ? "1" : "0";
}

std::string nodeName(const TPUResourceInfo* node)
{
    // A null node logs as "(none)".
    return node ? node->strName : std::string("(none)");
}

// One kind of held call, with the state's lock held in `lock`: while `hold` is set,
// blocks the caller until `release` moves on, counting it in `blocked` meanwhile.
// Returns whether it was held.
bool blockWhileHeld(std::unique_lock<std::mutex>& lock, bool hold, int& blocked, const uint64_t& release)
{
    auto& s = state();
    if (!hold)
        return false;
    // Waits on the generation, not the flag: clearing `hold` wakes no one, only a release or
    // reset() moving the counter does. Release at 3: a caller arriving reads 3 and waits;
    // releasePlay() makes 4 and it goes; a caller arriving after reads 4 and waits for 5.
    const uint64_t generation = release;
    ++blocked;
    // So the test's waitForBlocked… sees the new count.
    s.changed.notify_all();
    // Waiting gives up State's lock, so stops, releases and logouts can run while the caller is
    // parked.
    s.changed.wait(lock, [&] { return release != generation; });
    --blocked;
    // So waitForSoundDone and the like see the count fall back.
    s.changed.notify_all();
    return true;
}

// While tree queries are held: blocks the caller until releaseTree().
void holdTreeQuery(std::unique_lock<std::mutex>& lock)
{
    auto& s = state();
    blockWhileHeld(lock, s.holdTree, s.blockedTree, s.treeRelease);
}

int treeAnswer(const std::string& function, std::vector<void*>& list)
{
    // As the SDK's queries: under the lock of the platform calls.
    std::lock_guard calls(omtx2_sdk::SdkPlatformCalls());
    std::unique_lock lock(state().mutex);
    holdTreeQuery(lock);
    // Cleared even when nothing is scripted, so the caller never keeps an earlier list.
    list.clear();
    auto it = state().treeAnswers.find(function);
    if (it == state().treeAnswers.end())
        return -1;
    // The scripted list is copied out; the script keeps it for later queries.
    list = it->second.second;
    return it->second.first;
}

void joinFrames()
{
    Frames& f = frames();
    std::lock_guard lock(f.mutex);
    // Cleared before the join, so the thread stops after the frame it is on.
    f.run = false;
    // A call made from the frame thread, from inside its video callback, skips the join, since a
    // thread that joins itself gets std::system_error.
    if (f.thread.joinable() && f.thread.get_id() != std::this_thread::get_id())
        f.thread.join();
}

} // namespace

// A picture pattern that depends only on the frame and the pixel, so a test can check what it got;
// channels wrap at 256. Frame 1, x 2, y 3: r 3, g 6, b (2^3)+7 = 1+7 = 8.
Rgb pixelAt(int frame, int x, int y)
{
    return {static_cast<uint8_t>(x + frame), static_cast<uint8_t>(y * 2), static_cast<uint8_t>((x ^ y) + 7 * frame)};
}

void reset()
{
    // The frame thread and the recorder first, under their own locks, before State's lock is
    // taken.
    joinFrames();
    stopRecorder();
    {
        std::lock_guard lock(recorder().mutex);
        recorder().frames.clear();
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
    s.onCall = nullptr;
    s.loginResult = 0;
    s.loginResults.clear();
    s.loggedIn = false;
    s.loggedInUser.clear();
    s.holdLogin = false;
    // Moving each release counter on lets any caller still held go; its hold flag is already off,
    // so later calls pass.
    ++s.loginRelease;
    s.streamNumResult = 0;
    s.streamNum = 1;
    s.holdStreamCount = false;
    ++s.streamCountRelease;
    s.playResults.clear();
    s.holdPlay = false;
    s.removalChecked = true;
    // The plays' release counter.
    ++s.releaseGeneration;
    // A start held meanwhile finds its id gone when released and, with removalChecked, answers
    // KWY_ERR_STREAM_REMOVED.
    s.streamIds.clear();
    s.playing = 0;
    // A start still held may now see another start take startUnderWay; KWY_PlayVideo only clears
    // its own number.
    s.startUnderWay = 0;
    s.startGivenUp = false;
    s.recording.clear();
    s.holdPtz = false;
    ++s.ptzRelease;
    s.video = nullptr;
    s.videoUser = nullptr;
    s.streamError = nullptr;
    s.streamErrorUser = nullptr;
    s.event = nullptr;
    s.eventUser = nullptr;
    s.framesDelivered = 0;
    s.searchCode = 0;
    s.searchFiles.clear();
    s.gpsSamples.clear();
    s.holdSearch = false;
    ++s.searchRelease;
    s.holdSnapShot = false;
    ++s.snapShotRelease;
    s.bindedAudio = true;
    s.playAudioResult = 0;
    s.startTalkResult = 0;
    s.replayAudioResult = omtx2_sdk::KWY_ERR_NO_RESOURCE;
    s.ptzUnit = false;
    s.presetResult = -1;
    s.recordLocalResult = 0;
    s.recordFiles = false;
    s.holdStops = false;
    ++s.stopsRelease;
    s.stopsOnMainThread = 0;
    s.holdSound = false;
    ++s.soundRelease;
    s.writeResults.clear();
    s.writeResult = 0;
    s.written.clear();
    s.audio = nullptr;
    s.audioUser = nullptr;
    s.downloadStart = 0;
    s.downloadBytes.clear();
    s.holdDownloads = false;
    ++s.downloadRelease;
    // downloadsAlive, startCounter, playsUnderWay and the blocked counts are left alone: they
    // count objects and callers that still exist and fall back as those end.
    s.downloadCallbacks = 0;
    s.domainRoot = nullptr;
    s.domainCode = -1;
    s.holdTree = false;
    ++s.treeRelease;
    s.treeAnswers.clear();
    // Wakes the held callers and any waiting test.
    s.changed.notify_all();
}

void setBindedAudio(bool bound)
{
    std::lock_guard lock(state().mutex);
    state().bindedAudio = bound;
}

void setPlayAudioResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().playAudioResult = result;
}

void setStartTalkResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().startTalkResult = result;
}

void setPtzUnit(bool present)
{
    std::lock_guard lock(state().mutex);
    state().ptzUnit = present;
}

void setPresetResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().presetResult = result;
}

void setReplayAudioResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().replayAudioResult = result;
}

void setRecordLocalResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().recordLocalResult = result;
}

void setRecordFiles(bool on)
{
    std::lock_guard lock(state().mutex);
    state().recordFiles = on;
}

// Appended after answers still queued; each KWY_WriteFrame takes one from the front and falls back
// to writeResult when none are left.
void pushWriteFrameResults(std::vector<int> results)
{
    std::lock_guard lock(state().mutex);
    state().writeResults.insert(state().writeResults.end(), results.begin(), results.end());
}

void setWriteFrameResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().writeResult = result;
}

// A copy, so frames written after the call are not in it.
std::vector<std::vector<uint8_t>> writtenFrames()
{
    std::lock_guard lock(state().mutex);
    return state().written;
}

bool deliverAudio(std::vector<uint8_t> pcm)
{
    // Read under the lock and called after it is dropped.
    TAudioDataCallBack cb;
    void* user;
    {
        std::lock_guard lock(state().mutex);
        cb = state().audio;
        user = state().audioUser;
    }
    // False tells the test nothing was delivered, because no audio callback is set.
    if (!cb)
        return false;
    // Runs on the caller's thread; pcm is owned here and lives until the callback returns.
    cb(pcm.data(), static_cast<uint32_t>(pcm.size()), user);
    return true;
}

bool audioCallbackSet()
{
    std::lock_guard lock(state().mutex);
    return state().audio != nullptr;
}

void setLoginResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().loginResult = result;
}

void pushLoginResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().loginResults.push_back(result);
}

void setLoggedIn(bool on)
{
    std::lock_guard lock(state().mutex);
    state().loggedIn = on;
    // Logged in without KWY_Login; loggedInUser() then answers "(given)" in place of a user name.
    state().loggedInUser = on ? "(given)" : "";
}

std::string loggedInUser()
{
    std::lock_guard lock(state().mutex);
    // Empty when not logged in, whatever was stored.
    return state().loggedIn ? state().loggedInUser : std::string();
}

int64_t playingStream()
{
    std::lock_guard lock(state().mutex);
    return state().playing;
}

std::string recordingPath()
{
    std::lock_guard lock(state().mutex);
    return state().recording;
}

void setRecordFrames(std::vector<std::string> frames)
{
    std::lock_guard lock(recorder().mutex);
    recorder().frames = std::move(frames);
}

int recordedFrames()
{
    std::lock_guard lock(recorder().mutex);
    // 0 until a recording has made the media; then the media's own count, which reset() does not
    // touch.
    return recorder().media ? static_cast<int>(recorder().media->WrittenFrames()) : 0;
}

void setHoldPtz(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdPtz = hold;
}

bool waitForBlockedPtz(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    // At least `count` held, the timeout passed through kvtest::forBuild; false when the deadline
    // comes first. The other waitFor… functions work the same way.
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedPtz >= count; });
}

void releasePtz()
{
    std::lock_guard lock(state().mutex);
    // Lets every PTZ lookup held now go; one that arrives later with the hold still on waits for
    // the next release.
    ++state().ptzRelease;
    state().changed.notify_all();
}

void setHoldLogin(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdLogin = hold;
}

bool waitForBlockedLogin(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedLogins > 0; });
}

void releaseLogin()
{
    std::lock_guard lock(state().mutex);
    ++state().loginRelease;
    state().changed.notify_all();
}

bool loggedIn()
{
    std::lock_guard lock(state().mutex);
    return state().loggedIn;
}

void setSupportStreamNum(int result, int count)
{
    std::lock_guard lock(state().mutex);
    state().streamNumResult = result;
    state().streamNum = count;
}

void pushPlayResult(int result)
{
    std::lock_guard lock(state().mutex);
    state().playResults.push_back(result);
}

void setHoldStreamCount(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdStreamCount = hold;
}

bool waitForBlockedStreamCounts(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    // Exactly `count`, unlike the other waits, so a test can also wait for the held counts to fall
    // back to 0.
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedStreamCounts == count; });
}

void releaseStreamCount()
{
    std::lock_guard lock(state().mutex);
    ++state().streamCountRelease;
    state().changed.notify_all();
}

void setHoldPlay(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdPlay = hold;
}

bool waitForBlockedPlays(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blocked >= count; });
}

int blockedPlays()
{
    std::lock_guard lock(state().mutex);
    return state().blocked;
}

void releasePlay()
{
    std::lock_guard lock(state().mutex);
    ++state().releaseGeneration;
    state().changed.notify_all();
}

void setHoldStops(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdStops = hold;
}

bool waitForBlockedStops(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedStops >= count; });
}

void releaseStops()
{
    std::lock_guard lock(state().mutex);
    ++state().stopsRelease;
    state().changed.notify_all();
}

int stopsOnMainThread()
{
    std::lock_guard lock(state().mutex);
    return state().stopsOnMainThread;
}

void setHoldSound(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdSound = hold;
}

bool waitForBlockedSound(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedSound >= count; });
}

bool waitForSoundDone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    // Every held sound call has gone on, not merely been released.
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedSound == 0; });
}

void releaseSound()
{
    std::lock_guard lock(state().mutex);
    ++state().soundRelease;
    state().changed.notify_all();
}

void setRemovalChecked(bool checked)
{
    std::lock_guard lock(state().mutex);
    state().removalChecked = checked;
}

bool waitForPlaysDone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().playsUnderWay == 0; });
}

void startFrames(int width, int height, int lineBytes, int count)
{
    const kvtest::TestWork starting;
    // A frame thread still running is stopped and joined first, so the new thread takes its place.
    joinFrames();
    Frames& f = frames();
    // Held while the thread is made, so a concurrent joinFrames cannot see half an assignment.
    std::lock_guard lock(f.mutex);
    f.run = true;
    f.thread = std::thread([width, height, lineBytes, count] {
        // Rows take at least width*3 bytes; a larger lineBytes pads each row and the padding stays
        // 0xEE. Width 10, lineBytes 32: stride 32, and bytes 30 and 31 of every row stay 0xEE.
        const int stride = std::max(lineBytes, width * 3);
        std::vector<uint8_t> picture(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0xEE);
        // Checked once per frame, so a stop ends the run at the next frame boundary.
        for (int n = 0; n < count && frames().run; ++n) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const Rgb c = pixelAt(n, x, y);
                    uint8_t* p =
                        picture.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
                    p[0] = c.r;
                    p[1] = c.g;
                    p[2] = c.b;
                }
            }
            // The callback is read afresh for each frame, so one set or cleared mid-run takes
            // effect on the next frame.
            TVideoDataCallBack cb;
            void* user;
            {
                std::lock_guard l(state().mutex);
                cb = state().video;
                user = state().videoUser;
            }
            // With no callback the frame is skipped and not counted.
            if (!cb)
                continue;
            // The time stamp moves on by 40 per frame: frame 3 carries 120.
            cb(picture.data(), static_cast<uint32_t>(lineBytes), static_cast<uint32_t>(n * 40), 0, "", user,
               static_cast<uint8_t>(width / 8), static_cast<uint8_t>(height / 8));
            std::lock_guard l(state().mutex);
            // Counted after the callback returns, so waitForFrames(n) means n callbacks have
            // finished.
            ++state().framesDelivered;
            state().changed.notify_all();
        }
    });
}

void stopFrames()
{
    const kvtest::TestWork stopping;
    joinFrames();
}

int framesDelivered()
{
    std::lock_guard lock(state().mutex);
    return state().framesDelivered;
}

bool waitForFrames(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().framesDelivered >= count; });
}

void raiseStreamError(uint32_t code)
{
    TStreamErrorCallBack cb;
    void* user;
    {
        std::lock_guard lock(state().mutex);
        cb = state().streamError;
        user = state().streamErrorUser;
    }
    if (!cb)
        return;
    const kvtest::TestWork raising;
    // On a thread of its own and joined: the callback runs off the caller's thread while the
    // caller still waits for it to end.
    std::thread receive([cb, user, code] { cb(code, user); });
    receive.join();
}

void setSearchAnswer(int code, std::vector<_TPUResFileInfo> files)
{
    std::lock_guard lock(state().mutex);
    state().searchCode = code;
    state().searchFiles = std::move(files);
}

void setGpsAnswer(std::vector<_TGPSDataInfo> samples)
{
    std::lock_guard lock(state().mutex);
    state().gpsSamples = std::move(samples);
}

void setHoldSearch(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdSearch = hold;
}

bool waitForBlockedSearch(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedSearches > 0; });
}

void releaseSearch()
{
    std::lock_guard lock(state().mutex);
    ++state().searchRelease;
    state().changed.notify_all();
}

void setHoldSnapShot(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdSnapShot = hold;
}

bool waitForBlockedSnapShot(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedSnapShots > 0; });
}

void releaseSnapShot()
{
    std::lock_guard lock(state().mutex);
    ++state().snapShotRelease;
    state().changed.notify_all();
}

namespace {

// Logs a search and, while searches are held, waits for the release.
void searchCall(const char* name, const _TSearchCondition* c, int kind, int offset, int count)
{
    // PUIDs of the condition's resources joined with commas, "(none)" for a null entry; empty with
    // no condition.
    std::string puids;
    if (c) {
        for (TPUResourceInfo* r : c->vctRes)
            puids += (puids.empty() ? "" : ",") + (r ? r->strPUID : std::string("(none)"));
    }
    // Logged as kind, begin time, end time, offset, count, PUIDs and logic mode; the condition's
    // fields are empty strings when it is null.
    log(name, {std::to_string(kind), c ? std::to_string(c->uBeginTime) : "", c ? std::to_string(c->uEndTime) : "",
               std::to_string(offset), std::to_string(count), puids, c ? c->strLogicMode : ""});
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // Logged before the hold, so the test sees the call while it is held.
    blockWhileHeld(lock, s.holdSearch, s.blockedSearches, s.searchRelease);
}

} // namespace

std::vector<Call> calls()
{
    std::lock_guard lock(state().mutex);
    // A copy of the log at this moment.
    return state().calls;
}

std::vector<Call> callsOf(const std::string& name)
{
    std::vector<Call> out;
    // Filters one snapshot, so calls logged meanwhile are not in it.
    for (const Call& c : calls()) {
        if (c.name == name)
            out.push_back(c);
    }
    return out;
}

int countOf(const std::string& name)
{
    return static_cast<int>(callsOf(name).size());
}

void setOnCall(std::function<void(const Call&)> hook)
{
    std::lock_guard lock(state().mutex);
    // Runs on each logging thread after the log's lock is dropped, once per call.
    state().onCall = std::move(hook);
}

void clearCalls()
{
    std::lock_guard lock(state().mutex);
    // Only the log; the hook and the script stay.
    state().calls.clear();
}

std::vector<int64_t> liveStreamIds()
{
    std::lock_guard lock(state().mutex);
    return state().streamIds;
}

} // namespace kwyfake

// ---- the flat API ----------------------------------------------------------------------

using kwyfake::blockWhileHeld;
using kwyfake::flag;
using kwyfake::log;
using kwyfake::state;
using kwyfake::text;

int KWY_Init(bool bRenderMode)
{
    // Logged only; always 0.
    log("KWY_Init", {flag(bRenderMode)});
    return 0;
}

namespace kwyfake {
namespace {

// What ends with a login: the stream, the recorder, a start under way. With the state's
// lock held; the caller stops the pictures first, without it.
void endLogin(State& s)
{
    s.loggedIn = false;
    s.loggedInUser.clear();
    s.playing = 0;
    // A start still held in KWY_PlayVideo is marked given up; when released it answers
    // KWY_ERR_STREAM_REMOVED if removals are checked.
    if (s.startUnderWay)
        s.startGivenUp = true;
    s.recording.clear();
    s.changed.notify_all();
}

} // namespace
} // namespace kwyfake

int KWY_Login(const char* pszHost, uint16_t usPort, const char* pszUser, const char* pszPassword, const char* pszEPID,
              const char* pszAreaCode, const char* pszClientType, const char* pszExtra, bool bUnused, bool bMediaHost)
{
    log("KWY_Login", {text(pszHost), std::to_string(usPort), text(pszUser), text(pszPassword), text(pszEPID),
                      text(pszAreaCode), text(pszClientType), text(pszExtra), flag(bUnused), flag(bMediaHost)});
    // As the SDK: one sign-in, sign-out or tree query at a time, and a sign-in ends the
    // login before it.
    std::lock_guard calls(omtx2_sdk::SdkPlatformCalls());
    // Before State's lock: the frame thread takes that lock for every frame, so joining under it
    // could wait for ever.
    kwyfake::joinFrames();
    std::unique_lock lock(state().mutex);
    auto& s = state();
    // Any earlier login ends before the hold, so while a login is held loggedIn() answers false.
    kwyfake::endLogin(s);
    // Parked with State's lock given up but the platform-calls lock kept, so tree queries, logouts
    // and other logins wait behind a held login.
    blockWhileHeld(lock, s.holdLogin, s.blockedLogins, s.loginRelease);
    // The next queued answer, else loginResult. pushLoginResult(5) then two logins: the first
    // answers 5 and stays logged out, the second answers loginResult.
    int r = s.loginResult;
    if (!s.loginResults.empty()) {
        r = s.loginResults.front();
        s.loginResults.pop_front();
    }
    s.loggedIn = r == 0;
    // The user given, "(null)" for a null name, only on success.
    s.loggedInUser = r == 0 ? text(pszUser) : std::string();
    return r;
}

int KWY_Logout()
{
    log("KWY_Logout");
    // As the SDK's: waits for the tree readers and queries under way, then ends the
    // login with its stream and recorder.
    std::lock_guard calls(omtx2_sdk::SdkPlatformCalls());
    // Frames stopped before State's lock, as in KWY_Login.
    kwyfake::joinFrames();
    std::lock_guard lock(state().mutex);
    kwyfake::endLogin(state());
    return 0;
}

int KWY_IsLoggedOut()
{
    log("KWY_IsLoggedOut");
    std::lock_guard lock(state().mutex);
    // 1 means logged out.
    return state().loggedIn ? 0 : 1;
}

void KWY_SetEventCallBack(TEventCallBack pfnEvent, void* pUser)
{
    log("KWY_SetEventCallBack", {flag(pfnEvent != nullptr)});
    std::lock_guard lock(state().mutex);
    state().event = pfnEvent;
    state().eventUser = pUser;
}

void KWY_SetVideoCallBack(TYUVDataCallBack pfnYUV, TVideoDataCallBack pfnVideo, void* pUser)
{
    log("KWY_SetVideoCallBack", {flag(pfnYUV != nullptr), flag(pfnVideo != nullptr), flag(pUser != nullptr)});
    std::lock_guard lock(state().mutex);
    // Only the video callback is kept; pfnYUV is only logged.
    state().video = pfnVideo;
    state().videoUser = pUser;
}

void KWY_SetStreamErrorCallBack(TStreamErrorCallBack pfnError, void* pUser)
{
    log("KWY_SetStreamErrorCallBack", {flag(pfnError != nullptr), flag(pUser != nullptr)});
    std::lock_guard lock(state().mutex);
    state().streamError = pfnError;
    state().streamErrorUser = pUser;
}

int KWY_AddStream(int64_t nStreamId)
{
    log("KWY_AddStream", {std::to_string(nStreamId)});
    std::lock_guard lock(state().mutex);
    auto& ids = state().streamIds;
    // An id added twice is kept once; the call still answers 0.
    if (std::find(ids.begin(), ids.end(), nStreamId) == ids.end())
        ids.push_back(nStreamId);
    return 0;
}

int KWY_RemoveStream(int64_t nStreamId)
{
    log("KWY_RemoveStream", {std::to_string(nStreamId)});
    std::lock_guard lock(state().mutex);
    // A start held with this id then answers KWY_ERR_STREAM_REMOVED once released, when removals
    // are checked.
    std::erase(state().streamIds, nStreamId);
    state().changed.notify_all();
    return 0;
}

int KWY_PlayVideo(TPUResourceInfo** ppRes, int64_t nStreamId, const char* pszStream, const char* pszMediaAddr,
                  uint16_t usMediaPort, bool bPullMode, const char* pszResolution, uint32_t nFrameRate,
                  uint32_t nBitRate, const char* pszCodec)
{
    TPUResourceInfo* res = ppRes ? *ppRes : nullptr;
    // A null media address logs as "0".
    log("KWY_PlayVideo",
        {res ? res->strPUID : std::string("(none)"), res ? std::to_string(res->nResIdx) : "", std::to_string(nStreamId),
         text(pszStream), pszMediaAddr ? pszMediaAddr : "0", std::to_string(usMediaPort), flag(bPullMode),
         text(pszResolution), std::to_string(nFrameRate), std::to_string(nBitRate), text(pszCodec)});
    // Only a resource of type "IV" may play; anything else, or none, is refused before State is
    // touched.
    if (!res || res->strPUResType != "IV")
        return KWY_ERR_NO_RESOURCE;
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // As the SDK: one stream for the process; a second start is refused while one plays
    // or starts.
    if (s.playing != 0 || s.startUnderWay != 0)
        return -1;
    // Numbers this start and marks it under way: the third start ever gets 3, and startUnderWay
    // becomes 3.
    const uint64_t start = s.startUnderWay = ++s.startCounter;
    s.startGivenUp = false;
    ++s.playsUnderWay;
    // While held, stops, logouts and removals can still run, and the checks below see what they
    // did.
    blockWhileHeld(lock, s.holdPlay, s.blocked, s.releaseGeneration);
    int r = 0;
    if (!s.playResults.empty()) {
        r = s.playResults.front();
        s.playResults.pop_front();
    }
    // Looked at after the hold, so a KWY_RemoveStream made while held counts.
    const bool listed = std::find(s.streamIds.begin(), s.streamIds.end(), nStreamId) != s.streamIds.end();
    // Id 7 added, start held, KWY_StopVideo gives it up: on release it answers
    // KWY_ERR_STREAM_REMOVED even with 0 scripted. With removalChecked off the scripted answer
    // stands.
    if (s.removalChecked && (!listed || (s.startGivenUp && s.startUnderWay == start)))
        r = KWY_ERR_STREAM_REMOVED;
    // playing changes only on success; a failed start leaves it 0.
    if (r == 0)
        s.playing = nStreamId;
    // After a reset() while this start was held, another start may own startUnderWay; only this
    // start's own number is cleared.
    if (s.startUnderWay == start)
        s.startUnderWay = 0;
    --s.playsUnderWay;
    s.changed.notify_all();
    return r;
}

namespace {

// A stop: counted when the process's main thread calls it, else held while stops are;
// a held one is logged again as "<name> released" when it goes on.
void heldStop(const std::string& name)
{
    auto& s = state();
    {
        std::unique_lock lock(s.mutex);
        // The thread id equals the process id only on the process's first thread; stops there are
        // counted and return at once, never held or logged again.
        if (::gettid() == ::getpid()) {
            ++s.stopsOnMainThread;
            return;
        }
        // Not held: nothing more to log.
        if (!blockWhileHeld(lock, s.holdStops, s.blockedStops, s.stopsRelease))
            return;
    }
    // Logged after the lock is dropped, since log() takes it itself.
    log(name + " released");
}

} // namespace

int KWY_StopVideo()
{
    log("KWY_StopVideo");
    {
        // A start under way is given up at once, as the SDK's stop does.
        std::lock_guard lock(state().mutex);
        // Marked before the hold, so a held stop still makes a held start fail.
        if (state().startUnderWay)
            state().startGivenUp = true;
    }
    heldStop("KWY_StopVideo");
    // After the hold and outside State's lock, for the same reason as in KWY_Login.
    kwyfake::joinFrames();
    std::lock_guard lock(state().mutex);
    // playing is cleared only once the stop has gone on.
    state().playing = 0;
    state().changed.notify_all();
    return 0;
}

int KWY_SnapShot(const char* pszPath, TPUResourceInfo* pRes)
{
    log("KWY_SnapShot", {text(pszPath), pRes ? pRes->strPUID : std::string("(none)")});
    auto& s = state();
    std::unique_lock lock(s.mutex);
    blockWhileHeld(lock, s.holdSnapShot, s.blockedSnapShots, s.snapShotRelease);
    // Always 0 once past the hold.
    return 0;
}

int KWY_GetSupportStreamNum(TPUResourceInfo* pRes, int* pnCount)
{
    log("KWY_GetSupportStreamNum", {pRes ? pRes->strPUID : std::string("(none)")});
    auto& s = state();
    std::unique_lock lock(s.mutex);
    blockWhileHeld(lock, s.holdStreamCount, s.blockedStreamCounts, s.streamCountRelease);
    // Checked after the hold, so a logout while held makes it answer -1 and leave *pnCount
    // untouched.
    if (!state().loggedIn)
        return -1;
    if (pnCount)
        *pnCount = state().streamNumResult == 0 ? state().streamNum : 1;
    return state().streamNumResult;
}

int KWY_SetDecodeDelay(int nDelayMs)
{
    // Logged only, as are the two switches below.
    log("KWY_SetDecodeDelay", {std::to_string(nDelayMs)});
    return 0;
}

void KWY_SetHWDecode(bool bPassThrough)
{
    log("KWY_SetHWDecode", {flag(bPassThrough)});
}

void KWY_SetPacing(bool bOn)
{
    log("KWY_SetPacing", {flag(bOn)});
}

// ---- search ------------------------------------------------------------------------------

namespace omtx2_sdk {

// A search given up asks nothing more, as the SDK's: a held one stays held until the test
// lets it go, as the test holds it, not a peer.
void CCSearch::Cancel()
{
    // Only the flag: a search already parked stays parked until the test releases it.
    m_bCancelled = true;
}

int CCSearch::StartSearch(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results, int nSearchType,
                          TPUResourceInfo*, int nOffset, int nCount)
{
    // Refused at once, neither logged nor held.
    if (m_bCancelled)
        return KWY_ERR_STREAM_REMOVED;
    // The answer is read after the hold, so a script changed while held applies.
    kwyfake::searchCall("StartSearch", pCondition, nSearchType, nOffset, nCount);
    std::lock_guard lock(state().mutex);
    // Appended: what the caller's vector already held is kept.
    results.insert(results.end(), state().searchFiles.begin(), state().searchFiles.end());
    return state().searchCode;
}

int CCSearch::StartSearchDevice(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results, int nSearchType,
                                TPUResourceInfo*, int nOffset, int nCount)
{
    if (m_bCancelled)
        return KWY_ERR_STREAM_REMOVED;
    kwyfake::searchCall("StartSearchDevice", pCondition, nSearchType, nOffset, nCount);
    std::lock_guard lock(state().mutex);
    results.insert(results.end(), state().searchFiles.begin(), state().searchFiles.end());
    return state().searchCode;
}

int CCSearch::StartSearchGpsData(_TSearchCondition* pCondition, std::vector<_TGPSDataInfo>& samples, int nSearchType,
                                 TPUResourceInfo*, int nOffset, int nCount)
{
    // Logged and held like the others but never refused after Cancel(), and answers 0 whatever
    // searchCode is.
    kwyfake::searchCall("StartSearchGpsData", pCondition, nSearchType, nOffset, nCount);
    std::lock_guard lock(state().mutex);
    samples.insert(samples.end(), state().gpsSamples.begin(), state().gpsSamples.end());
    return 0;
}

} // namespace omtx2_sdk

// ---- the rest of the flat API: logged, answering as without a platform login
// (sound, recording and presets: scripted above)

int KWY_StopReplay(const char* pszName)
{
    log("KWY_StopReplay", {text(pszName)});
    // Logged only; always 0.
    return 0;
}

int KWY_StartReplayAudio(void*)
{
    log("KWY_StartReplayAudio");
    std::lock_guard lock(state().mutex);
    return state().replayAudioResult;
}

int KWY_GetDomainInfo(TDomainInfo*& pDomain)
{
    log("KWY_GetDomainInfo");
    // Under the platform-calls lock, so a held login or held query makes it wait.
    std::lock_guard calls(omtx2_sdk::SdkPlatformCalls());
    std::unique_lock lock(state().mutex);
    kwyfake::holdTreeQuery(lock);
    // pDomain is left as given unless the code is 0; with the default -1 nothing is handed out.
    if (state().domainCode == 0)
        pDomain = state().domainRoot;
    return state().domainCode;
}

int KWY_GetPUIDSets(TDomainInfo*& pDomain, std::vector<void*>& list, bool bRefresh)
{
    log("KWY_GetPUIDSets", {kwyfake::nodeName(pDomain), flag(bRefresh)});
    return kwyfake::treeAnswer("KWY_GetPUIDSets", list);
}

int KWY_GetPUIDRes(TDomainInfo*& pDomain, std::vector<TPUInfo*>& pus, std::vector<void*>& list, bool bRefresh)
{
    std::string puids;
    // PUIDs joined with commas, "(none)" for a null entry.
    for (TPUInfo* pu : pus)
        puids += (puids.empty() ? "" : ",") + (pu ? pu->strPUID : std::string("(none)"));
    log("KWY_GetPUIDRes", {kwyfake::nodeName(pDomain), puids, flag(bRefresh)});
    return kwyfake::treeAnswer("KWY_GetPUIDRes", list);
}

int KWY_GetLogicGroupInfo(TLogicGroupHead*& pHead, std::vector<void*>& list, bool bRefresh)
{
    // Logs only whether a head was given.
    log("KWY_GetLogicGroupInfo", {pHead ? "head" : "(none)", flag(bRefresh)});
    return kwyfake::treeAnswer("KWY_GetLogicGroupInfo", list);
}

int KWY_GetLogicGroupNode(TLogicGroup*& pGroup, std::vector<void*>& list, TLogicNode* pParent, bool bRefresh)
{
    log("KWY_GetLogicGroupNode", {kwyfake::nodeName(pGroup), kwyfake::nodeName(pParent), flag(bRefresh)});
    return kwyfake::treeAnswer("KWY_GetLogicGroupNode", list);
}

int KWY_GetLogicGroupNodeRes(TLogicNode*& pNode, std::vector<void*>& list, bool bRefresh)
{
    log("KWY_GetLogicGroupNodeRes", {kwyfake::nodeName(pNode), flag(bRefresh)});
    return kwyfake::treeAnswer("KWY_GetLogicGroupNodeRes", list);
}

void KWY_FreeLogicGroups()
{
    log("KWY_FreeLogicGroups");
}

int KWY_SetAudioCallBack(TAudioDataCallBack pfnAudio, void* pUser)
{
    log("KWY_SetAudioCallBack", {flag(pfnAudio != nullptr), flag(pUser != nullptr)});
    std::lock_guard lock(state().mutex);
    // Read by deliverAudio(); a null callback makes it answer false.
    state().audio = pfnAudio;
    state().audioUser = pUser;
    return 0;
}

TPUResourceInfo* GetBindedAudio(TPUResourceInfo* pVideoResInfo)
{
    log("GetBindedAudio", {pVideoResInfo ? pVideoResInfo->strPUID : std::string("(none)")});
    // One node for every caller, never freed: the application keeps only the pointer.
    static TPUResourceInfo* input = [] {
        auto* r = new TPUResourceInfo;
        r->strPUResType = "IA";
        return r;
    }();
    std::lock_guard lock(state().mutex);
    // Null when unbound or when no video resource is given; otherwise the same node each time.
    return state().bindedAudio && pVideoResInfo ? input : nullptr;
}

namespace {

// While sound calls are held: blocks the caller until releaseSound(), then answers
// `result` of the script (read after the release).
int heldAnswer(int kwyfake::State::*result)
{
    auto& s = state();
    std::unique_lock lock(s.mutex);
    blockWhileHeld(lock, s.holdSound, s.blockedSound, s.soundRelease);
    // setPresetResult(3) called while a preset call is held makes that call answer 3.
    return s.*result;
}

} // namespace

int KWY_PlayAudio(TPUResourceInfo** ppRes, bool bPullMode)
{
    TPUResourceInfo* res = ppRes ? *ppRes : nullptr;
    log("KWY_PlayAudio", {res ? res->strPUID : std::string("(none)"), flag(bPullMode)});
    {
        // As the SDK: the microphone bound to the camera is looked up in the tree, under
        // the lock of the platform calls.
        std::lock_guard calls(omtx2_sdk::SdkPlatformCalls());
        // The platform-calls lock is kept only for this check and dropped before the hold, so a
        // held sound call does not keep tree queries waiting.
        std::lock_guard lock(state().mutex);
        // Refused before any hold: no microphone bound, or no resource.
        if (!state().bindedAudio || !res)
            return omtx2_sdk::KWY_ERR_NO_AUDIO;
    }
    return heldAnswer(&kwyfake::State::playAudioResult);
}

int KWY_StopAudio()
{
    log("KWY_StopAudio");
    // Always 0, after any hold; a first-thread call is only counted.
    heldStop("KWY_StopAudio");
    return 0;
}

int KWY_StartCallOrTalk(TPUResourceInfo* pRes, bool bCall, bool bPullMode)
{
    log("KWY_StartCallOrTalk", {pRes ? pRes->strPUID : std::string("(none)"), flag(bCall), flag(bPullMode)});
    // Always refused, whatever is scripted.
    return -1;
}

int KWY_StartTalk(TPUResourceInfo* pRes, bool bPullMode)
{
    log("KWY_StartTalk", {pRes ? pRes->strPUID : std::string("(none)"), flag(bPullMode)});
    // Held with the other sound calls; startTalkResult is read after the release.
    return heldAnswer(&kwyfake::State::startTalkResult);
}

int KWY_StopTalk()
{
    log("KWY_StopTalk");
    heldStop("KWY_StopTalk");
    return 0;
}

int KWY_WriteFrame(const uint8_t* pFrame, int nLen, bool bCall, int nFrameType)
{
    log("KWY_WriteFrame", {std::to_string(nLen), flag(bCall), std::to_string(nFrameType)});
    std::lock_guard lock(state().mutex);
    auto& s = state();
    // A null frame or a length of 0 or less is not kept but still gets an answer.
    if (pFrame && nLen > 0)
        s.written.emplace_back(pFrame, pFrame + nLen);
    // Queued answers first, then the fixed one.
    if (!s.writeResults.empty()) {
        const int r = s.writeResults.front();
        s.writeResults.pop_front();
        return r;
    }
    return s.writeResult;
}

int KWY_StartRecordLocal(TPUResourceInfo* pRes, const char* pszPath)
{
    log("KWY_StartRecordLocal", {pRes ? pRes->strPUID : std::string("(none)"), text(pszPath)});
    // Held with the sound calls; a scripted failure returns before the recording changes.
    const int r = heldAnswer(&kwyfake::State::recordLocalResult);
    if (r != 0)
        return r;
    {
        // The one recorder of the process writes this file now, whatever it wrote before.
        std::lock_guard lock(state().mutex);
        if (state().recordFiles) {
            // O_EXCL refuses a name already taken; a null path gives no descriptor and is refused
            // the same way.
            const int fd = pszPath ? ::open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
            if (fd < 0) {
                // The name is taken (or the folder is missing): refused, nothing written; the
                // recorder ended what it wrote before it tried.
                state().recording.clear();
                return -3;
            }
            ::close(fd);
        }
        // Set whether or not files are made; a null path records "(null)".
        state().recording = text(pszPath);
    }
    // Outside State's lock, under the recorder's own.
    kwyfake::startRecorder(text(pszPath));
    return 0;
}

int KWY_StopRecordLocal()
{
    log("KWY_StopRecordLocal");
    // Ends whatever the one recorder writes.
    {
        std::lock_guard lock(state().mutex);
        // Cleared even when nothing was recording.
        state().recording.clear();
    }
    kwyfake::stopRecorder();
    return 0;
}

int KWY_MoveToPresetPos(int nPreset, TPUResourceInfo* pRes)
{
    log("KWY_MoveToPresetPos", {std::to_string(nPreset), pRes ? pRes->strPUID : std::string("(none)")});
    // Both preset calls answer presetResult, -1 unless scripted.
    return heldAnswer(&kwyfake::State::presetResult);
}

int KWY_SetPresetPos(int nPreset, TPUResourceInfo* pRes)
{
    log("KWY_SetPresetPos", {std::to_string(nPreset), pRes ? pRes->strPUID : std::string("(none)")});
    return heldAnswer(&kwyfake::State::presetResult);
}

// Not logged: the screen asks it on every start, and the call log stays the platform's.
TPUResourceInfo* KWY_GetPtzRes(TPUResourceInfo* pVideoResInfo)
{
    // One node for every caller, never freed, as the SDK's tree node would outlive it.
    static TPUResourceInfo* unit = [] {
        auto* r = new TPUResourceInfo;
        r->strPUResType = "PTZ";
        return r;
    }();
    // A null resource returns before any lock or hold.
    if (!pVideoResInfo)
        return nullptr;
    // As the SDK for a node the application made: looked up in the tree, under the lock
    // of the platform calls.
    std::lock_guard calls(omtx2_sdk::SdkPlatformCalls());
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // Parked while PTZ lookups are held, keeping the platform-calls lock meanwhile.
    blockWhileHeld(lock, s.holdPtz, s.blockedPtz, s.ptzRelease);
    // The same PTZ node for every resource when a unit is scripted, else none.
    return s.ptzUnit ? unit : nullptr;
}

// ---- storage downloads, replay frames and the tree's script ---------------------------

namespace kwyfake {

void setDownloadAnswer(int startResult, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(state().mutex);
    state().downloadStart = startResult;
    state().downloadBytes = std::move(bytes);
}

void setHoldDownloads(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdDownloads = hold;
}

bool waitForHeldDownloads(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().heldDownloads >= count; });
}

void releaseDownloads()
{
    std::lock_guard lock(state().mutex);
    // Unlike the other releases it also clears the hold, so downloads started later are not held.
    state().holdDownloads = false;
    ++state().downloadRelease;
    state().changed.notify_all();
}

int downloadsAlive()
{
    std::lock_guard lock(state().mutex);
    // Constructed minus destroyed; the count falls only after the download's thread is joined.
    return state().downloadsAlive;
}

int downloadCallbacksDone()
{
    std::lock_guard lock(state().mutex);
    // Download threads that finished, whether or not they called back.
    return state().downloadCallbacks;
}

bool waitForDownloadCallbacks(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().downloadCallbacks >= count; });
}

namespace {

// One picture through `cb` on a thread of its own, as the decode thread of a replay.
void deliverFrameThrough(TVideoDataCallBack cb, void* user, const std::string& name, int width, int height)
{
    if (!cb)
        return;
    std::thread decode([cb, user, name, width, height] {
        // Rows packed tight at width*3 bytes, with frame 0 of the pattern.
        std::vector<uint8_t> picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb c = pixelAt(0, x, y);
                uint8_t* p = picture.data() + (static_cast<std::size_t>(y) * width + x) * 3;
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        }
        // The name's C string lives in the thread's copy for the whole call.
        cb(picture.data(), static_cast<uint32_t>(width * 3), 0, 0, name.c_str(), user, static_cast<uint8_t>(width / 8),
           static_cast<uint8_t>(height / 8));
    });
    // The caller waits for the callback to end.
    decode.join();
}

} // namespace

void deliverNamedFrame(const std::string& name, int width, int height)
{
    TVideoDataCallBack cb;
    void* user;
    {
        std::lock_guard lock(state().mutex);
        cb = state().video;
        user = state().videoUser;
    }
    // The callback is read before the work begins; one set later is not used for this frame.
    const kvtest::TestWork delivering;
    deliverFrameThrough(cb, user, name, width, height);
}

std::function<void()> heldCallbacks(int width, int height, uint32_t code)
{
    // Captures the callbacks set now, so the returned function delivers to them even after they
    // are replaced or cleared; it delivers one unnamed frame and then raises `code`, each on a
    // thread of its own and joined.
    std::lock_guard lock(state().mutex);
    return [video = state().video, videoUser = state().videoUser, error = state().streamError,
            errorUser = state().streamErrorUser, width, height, code] {
        deliverFrameThrough(video, videoUser, "", width, height);
        if (error) {
            std::thread receive([error, errorUser, code] { error(code, errorUser); });
            receive.join();
        }
    };
}

void setDomainAnswer(int code, TDomainInfo* root)
{
    std::lock_guard lock(state().mutex);
    state().domainCode = code;
    // Only the pointer is kept; the test owns the tree and keeps it alive while queries run.
    state().domainRoot = root;
}

void setTreeAnswer(const std::string& function, int code, std::vector<void*> list)
{
    std::lock_guard lock(state().mutex);
    // Replaces any earlier answer for the function.
    state().treeAnswers[function] = {code, std::move(list)};
}

void setHoldTree(bool hold)
{
    std::lock_guard lock(state().mutex);
    state().holdTree = hold;
}

bool waitForBlockedTree(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kvtest::forBuild(timeout), [&] { return state().blockedTree >= count; });
}

void releaseTree()
{
    std::lock_guard lock(state().mutex);
    ++state().treeRelease;
    state().changed.notify_all();
}

} // namespace kwyfake

namespace omtx2_sdk {

CFileDownload::CFileDownload()
{
    std::lock_guard lock(state().mutex);
    // Counted from construction, before any start.
    ++state().downloadsAlive;
}

CFileDownload::~CFileDownload()
{
    // Set before the notify, so a held download thread either sees it in its wait's test or is
    // woken after it.
    m_bStop = true;
    {
        std::lock_guard lock(state().mutex);
        state().changed.notify_all();
    }
    // The destructor waits for the download thread, and so for any callback under way.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(state().mutex);
    --state().downloadsAlive;
}

void CFileDownload::SetCallBack(TDownloadCallBack callback, void* user)
{
    pfnCallBack = callback;
    pUser = user;
}

void CFileDownload::Cancel()
{
    m_bCancelled = true;
    // Wakes a held download thread, which then ends without calling back.
    std::lock_guard lock(state().mutex);
    state().changed.notify_all();
}

int CFileDownload::StartDownloadFile(_TDownloadTaskInfo* pTask)
{
    // Starts on one object run one at a time.
    std::lock_guard start(m_startMutex);
    // A cancelled download is refused before anything is logged.
    if (m_bCancelled)
        return KWY_ERR_STREAM_REMOVED;
    if (!pTask) {
        log("StartDownloadFile", {"(none)"});
        // A null task is logged with "(none)" and refused with 9006.
        return 9006;
    }
    log("StartDownloadFile", {pTask->pStorage ? pTask->pStorage->strPUID : std::string("(none)"),
                              pTask->pStorage ? pTask->pStorage->strPUResType : std::string("(none)"), pTask->strFile,
                              std::to_string(pTask->nResIdx), std::to_string(pTask->nLength), flag(pTask->bCefs)});
    int result;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(state().mutex);
        result = state().downloadStart;
        // Copied under the lock, so a later setDownloadAnswer does not change a download already
        // started.
        bytes = state().downloadBytes;
    }
    // A scripted failure is answered as it is; a second start on an object whose thread was ever
    // started answers -1, as that thread stays joinable until destruction.
    if (result != 0 || m_thread.joinable())
        return result != 0 ? result : -1;
    bDownloading = true;
    m_thread = std::thread([this, bytes = std::move(bytes)]() mutable {
        {
            std::unique_lock lock(state().mutex);
            // Held until a release, destruction or Cancel(), whichever comes first.
            if (state().holdDownloads) {
                const uint64_t generation = state().downloadRelease;
                ++state().heldDownloads;
                state().changed.notify_all();
                state().changed.wait(lock, [&] {
                    return state().downloadRelease != generation || m_bStop.load() || m_bCancelled.load();
                });
                --state().heldDownloads;
            }
        }
        // The bytes in one call, only when not stopped or cancelled and there is something to
        // give.
        if (!m_bStop && !m_bCancelled && pfnCallBack && !bytes.empty())
            pfnCallBack(bytes.data(), static_cast<uint32_t>(bytes.size()), pUser);
        bDownloading = false;
        std::lock_guard lock(state().mutex);
        // Counted in every case, so a test can wait for the thread's end.
        ++state().downloadCallbacks;
        state().changed.notify_all();
    });
    return 0;
}

bool CFileDownload::Process()
{
    // Always false.
    return false;
}

} // namespace omtx2_sdk
