#include "Classes/video/ALSound.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/SerialQueue.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr ALsizei kRate = 8000;

struct AlcContent {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint sourceID = 0;
    bool playing = false;
    // A caller set playing before the device was open: its word stands when it opens.
    bool playingSet = false;
    // Which ALS_Init made the record: the device queue's open finds its own record by it.
    std::uint64_t generation = 0;
    // The buffers queued on the source, oldest first, with their byte counts.
    std::deque<std::pair<ALuint, uint32_t>> queued;
};

// Guards alcContent, g_generation and every OpenAL call of this module made for a record
// (the device queue opens and closes a device without it, so no caller waits for that).
std::mutex g_mutex;
AlcContent* alcContent = nullptr;
std::uint64_t g_generation = 0;

// What the device queue keeps about its work.
struct DeviceState {
    std::mutex mutex; // guards the fields below; never held together with g_mutex
    std::condition_variable settled;
    int pending = 0;
    int openDevices = 0;
    std::function<void(ALSDeviceStep)> hook;

    // The device work asked for and not yet begun, oldest first; each item of the queue
    // below runs the oldest of it.
    std::deque<std::function<void()>> waiting;
    bool running = false; // an open or close runs now
    bool ended = false;   // the process exits: nothing more begins
    // What the end dropped: kept, not destroyed, since what it holds (a microphone still
    // open) would otherwise close on the exiting thread.
    std::vector<std::function<void()>> dropped;
    // The queue's clock. The real one: a test's clock may be gone by the exit.
    platform::RealClock clock;
};

// Kept for the life of the process, as the queue's thread may outlive the exit (below).
DeviceState& deviceState()
{
    static auto* state = new DeviceState;
    return *state;
}

void endDeviceWorkAtExit(int status, void*);

// The queue's thread runs each piece of device work in the order asked. Made once and
// kept: at exit endDeviceWorkAtExit ends it (registered when it is made; glibc's on_exit
// hands it the exit status).
platform::SerialQueue& deviceQueue()
{
    static platform::SerialQueue* queue = [] {
        auto* made = new platform::SerialQueue("soundDevice", &deviceState().clock);
        ::on_exit(&endDeviceWorkAtExit, nullptr);
        return made;
    }();
    return *queue;
}

// On the device queue: the oldest piece of work not yet begun, unless the process exits.
void runNext()
{
    DeviceState& d = deviceState();
    std::function<void()> work;
    {
        std::lock_guard g(d.mutex);
        if (d.ended || d.waiting.empty())
            return;
        work = std::move(d.waiting.front());
        d.waiting.pop_front();
        d.running = true;
    }
    work();
    work = nullptr; // what it captured goes here, still within its turn
    std::lock_guard g(d.mutex);
    d.running = false;
    if (--d.pending == 0 || d.ended)
        d.settled.notify_all();
}

// The process exits. Device work not yet begun is dropped. An open or close under way is
// waited for at most kALSExitWait: a device whose close takes seconds, or never returns
// (a sound server that hangs), would otherwise keep the windowless process alive that
// long, and the end of the process is the point here. Once it has returned the queue's
// thread is joined; while it has not, the thread is left in it, and the process's end
// takes it with it (its state above is never freed). True when no work is under way.
bool endDeviceWork()
{
    DeviceState& d = deviceState();
    platform::SerialQueue& queue = deviceQueue();
    if (queue.isCurrent())
        return true; // the process exits from device work itself: nothing to wait for
    bool idle = false;
    {
        std::unique_lock g(d.mutex);
        d.ended = true;
        d.pending -= static_cast<int>(d.waiting.size());
        for (auto& work : d.waiting)
            d.dropped.push_back(std::move(work));
        d.waiting.clear();
        idle = d.settled.wait_for(g, kALSExitWait, [&] { return !d.running; });
    }
    d.settled.notify_all();
    // Every item left on the queue finds nothing to run: the join returns at once.
    if (idle)
        delete &queue;
    return idle;
}

// An open or close still under way is inside the sound library, whose own clean-up at
// exit (the shared libraries' destructors, which run after this) would take its lists
// from under it: the library asserts and the process aborts. Then the process ends here,
// with the status it was ending with, and the rest of the exit's clean-up is left out,
// all but the end of the queues kept for the process (the outbox, the settings, the
// conversation index, the stores), which is run first, for at most kALSExitQueuesWait:
// what they were given (a write the teacher made a moment before) reaches its file.
void endDeviceWorkAtExit(int status, void*)
{
    if (endDeviceWork())
        return;
    platform::SerialQueue::endKeptQueuesWithin(kALSExitQueuesWait);
    std::fflush(nullptr);
    std::_Exit(status);
}

void post(std::function<void()> work)
{
    DeviceState& d = deviceState();
    {
        std::lock_guard g(d.mutex);
        if (d.ended) {
            d.dropped.push_back(std::move(work));
            return;
        }
        ++d.pending;
        d.waiting.push_back(std::move(work));
    }
    deviceQueue().async(&runNext);
}

void step(ALSDeviceStep what)
{
    std::function<void(ALSDeviceStep)> hook;
    {
        std::lock_guard g(deviceState().mutex);
        hook = deviceState().hook;
    }
    if (hook)
        hook(what);
}

void countDevice(int change)
{
    std::lock_guard g(deviceState().mutex);
    deviceState().openDevices += change;
}

// On the device queue: the source, context and device of a record that went.
void closeDevice(ALCdevice* device, ALCcontext* context, ALuint source)
{
    if (!device)
        return;
    step(ALSDeviceStep::Close);
    if (context) {
        alcMakeContextCurrent(context);
        if (source)
            alDeleteSources(1, &source);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    // Joins the sound library's mixer thread.
    alcCloseDevice(device);
    countDevice(-1);
}

// On the device queue: the device, context and source of the record `generation`, given
// to it when it still exists, else closed again at once.
void openDevice(std::uint64_t generation)
{
    step(ALSDeviceStep::Open);
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* context = nullptr;
    ALuint source = 0;
    if (device) {
        countDevice(1);
        context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
        alGetError();
        alGenSources(1, &source);
        const ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            std::printf("Error generating sources !:%x\n", static_cast<unsigned>(error));
            std::fflush(stdout);
            source = 0;
        } else {
            alSourcei(source, AL_LOOPING, AL_FALSE);
            alSourcei(source, AL_SOURCE_TYPE, AL_STREAMING);
        }
    }
    {
        std::lock_guard lock(g_mutex);
        if (alcContent && alcContent->generation == generation) {
            AlcContent& c = *alcContent;
            c.device = device;
            c.context = context;
            c.sourceID = source;
            // No device or no source clears playing, unless a caller set it meanwhile.
            if (!c.playingSet)
                c.playing = device && source;
            return;
        }
    }
    // The record went while its device opened (its screen left at once).
    closeDevice(device, context, source);
}

// Unqueues and deletes the buffers the source has played.
void updataBuffs(AlcContent& c)
{
    ALint processed = 0;
    alGetSourcei(c.sourceID, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(c.sourceID, 1, &buffer);
        if (alGetError() != AL_NO_ERROR)
            break;
        alDeleteBuffers(1, &buffer);
        if (!c.queued.empty())
            c.queued.pop_front();
    }
}

uint32_t queuedBytes(const AlcContent& c)
{
    uint32_t bytes = 0;
    for (const auto& [buffer, n] : c.queued)
        bytes += n;
    ALint offset = 0;
    if (!c.queued.empty())
        alGetSourcei(c.sourceID, AL_BYTE_OFFSET, &offset);
    return offset > 0 && static_cast<uint32_t>(offset) < bytes ? bytes - static_cast<uint32_t>(offset) : bytes;
}

// ALS_Stop's work; `print` says whether each unqueue is printed.
void stopLocked(AlcContent& c, bool print)
{
    c.playing = false;
    if (!c.sourceID)
        return;
    alSourceStop(c.sourceID);
    // Once stopped, every queued buffer counts as processed.
    ALint processed = 0;
    alGetSourcei(c.sourceID, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(c.sourceID, 1, &buffer);
        const ALenum error = alGetError();
        if (print)
            std::printf("%d error = %x\n", static_cast<int>(buffer), static_cast<unsigned>(error));
        if (error != AL_NO_ERROR)
            break;
        alDeleteBuffers(1, &buffer);
    }
    c.queued.clear();
    std::fflush(stdout);
}

static_assert(kALSPlaying == AL_PLAYING);

} // namespace

void ALS_Init()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(g_mutex);
        if (alcContent)
            return;
        alcContent = new AlcContent;
        generation = ++g_generation;
        alcContent->generation = generation;
        // As it will be once the device and its source are open; a caller's word before
        // then stands.
        alcContent->playing = true;
    }
    post([generation] { openDevice(generation); });
}

int ALS_QueueBuf(const uint8_t* pData, uint32_t nLen)
{
    std::lock_guard lock(g_mutex);
    if (!alcContent || !alcContent->playing || !pData)
        return -1;
    AlcContent& c = *alcContent;
    if (!c.sourceID)
        return -1;
    updataBuffs(c);
    // Mono 16-bit holds whole samples only.
    nLen &= ~1u;
    if (nLen == 0)
        return -1;
    if (queuedBytes(c) > kALSMaxQueuedBytes)
        return -2;
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        return error;
    alBufferData(buffer, AL_FORMAT_MONO16, pData, static_cast<ALsizei>(nLen), kRate);
    error = alGetError();
    if (error != AL_NO_ERROR) {
        std::printf("error sucalBufferData: %x\n", static_cast<unsigned>(error));
        std::fflush(stdout);
        alDeleteBuffers(1, &buffer);
        return error;
    }
    alSourceQueueBuffers(c.sourceID, 1, &buffer);
    error = alGetError();
    if (error != AL_NO_ERROR) {
        std::printf("error alSourceQueueBuffers: %x\n", static_cast<unsigned>(error));
        std::fflush(stdout);
        alDeleteBuffers(1, &buffer);
        return error;
    }
    c.queued.emplace_back(buffer, nLen);
    ALint state = 0;
    alGetSourcei(c.sourceID, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
        alSourcePlay(c.sourceID);
        error = alGetError();
        if (error != AL_NO_ERROR) {
            std::printf("error alSourcePlay: %x\n", static_cast<unsigned>(error));
            std::fflush(stdout);
            // Taken back off the source before it goes: a queued buffer cannot be deleted.
            ALuint back = 0;
            alSourceUnqueueBuffers(c.sourceID, 1, &back);
            alGetError();
            alDeleteBuffers(1, &buffer);
            c.queued.pop_back();
            return error;
        }
    }
    return 0;
}

void ALS_Stop()
{
    std::lock_guard lock(g_mutex);
    if (alcContent) {
        alcContent->playingSet = true;
        stopLocked(*alcContent, true);
    }
}

int ALS_Resume(int value)
{
    std::lock_guard lock(g_mutex);
    if (alcContent) {
        alcContent->playing = true;
        alcContent->playingSet = true;
    }
    return value;
}

void ALS_SetPlaying(int playing)
{
    std::lock_guard lock(g_mutex);
    if (alcContent) {
        alcContent->playing = playing != 0;
        alcContent->playingSet = true;
    }
}

int ALS_IsPlaying()
{
    std::lock_guard lock(g_mutex);
    return alcContent && alcContent->playing ? 1 : 0;
}

uint32_t ALS_QueuedBytes()
{
    std::lock_guard lock(g_mutex);
    if (!alcContent || !alcContent->sourceID)
        return 0;
    updataBuffs(*alcContent);
    return queuedBytes(*alcContent);
}

int ALS_SourceState()
{
    std::lock_guard lock(g_mutex);
    if (!alcContent || !alcContent->sourceID)
        return 0;
    ALint state = 0;
    alGetSourcei(alcContent->sourceID, AL_SOURCE_STATE, &state);
    return state;
}

void ALS_Destroy()
{
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint source = 0;
    {
        std::lock_guard lock(g_mutex);
        if (!alcContent)
            return;
        AlcContent& c = *alcContent;
        if (c.sourceID) {
            // Muted playback may still hold buffers: they go with the source.
            stopLocked(c, c.playing);
        }
        device = c.device;
        context = c.context;
        source = c.sourceID;
        delete alcContent;
        alcContent = nullptr;
    }
    // A record whose device is still opening has none yet: its open closes it again.
    if (device)
        post([device, context, source] { closeDevice(device, context, source); });
}

void ALS_PostDeviceWork(std::function<void()> work)
{
    post(std::move(work));
}

bool ALS_DeviceSettled()
{
    std::lock_guard g(deviceState().mutex);
    return deviceState().pending == 0;
}

void ALS_WaitForDevice()
{
    DeviceState& d = deviceState();
    std::unique_lock g(d.mutex);
    d.settled.wait(g, [&] { return d.pending == 0; });
}

int ALS_OpenDevices()
{
    std::lock_guard g(deviceState().mutex);
    return deviceState().openDevices;
}

void ALS_SetDeviceHook(std::function<void(ALSDeviceStep)> hook)
{
    std::lock_guard g(deviceState().mutex);
    deviceState().hook = std::move(hook);
}
