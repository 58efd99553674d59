#include "Classes/video/ALSound.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdio>
#include <deque>
#include <mutex>

namespace {

constexpr ALsizei kRate = 8000;

struct AlcContent {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint sourceID = 0;
    bool playing = false;
    // The buffers queued on the source, oldest first, with their byte counts.
    std::deque<std::pair<ALuint, uint32_t>> queued;
};

// Guards alcContent and every OpenAL call of this module.
std::mutex g_mutex;
AlcContent* alcContent = nullptr;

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
    std::lock_guard lock(g_mutex);
    if (alcContent)
        return;
    alcContent = new AlcContent;
    AlcContent& c = *alcContent;
    c.device = alcOpenDevice(nullptr);
    if (!c.device)
        return;
    c.context = alcCreateContext(c.device, nullptr);
    alcMakeContextCurrent(c.context);
    alGetError();
    alGenSources(1, &c.sourceID);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        std::printf("Error generating sources !:%x\n", static_cast<unsigned>(error));
        std::fflush(stdout);
        c.sourceID = 0;
        c.playing = false;
        return;
    }
    alSourcei(c.sourceID, AL_LOOPING, AL_FALSE);
    alSourcei(c.sourceID, AL_SOURCE_TYPE, AL_STREAMING);
    c.playing = true;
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
    if (alcContent)
        stopLocked(*alcContent, true);
}

int ALS_Resume(int value)
{
    std::lock_guard lock(g_mutex);
    if (alcContent)
        alcContent->playing = true;
    return value;
}

void ALS_SetPlaying(int playing)
{
    std::lock_guard lock(g_mutex);
    if (alcContent)
        alcContent->playing = playing != 0;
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
    std::lock_guard lock(g_mutex);
    if (!alcContent)
        return;
    AlcContent& c = *alcContent;
    if (c.sourceID) {
        // Muted playback may still hold buffers: they go with the source.
        stopLocked(c, c.playing);
        alDeleteSources(1, &c.sourceID);
        c.sourceID = 0;
    }
    alcMakeContextCurrent(nullptr);
    if (c.context)
        alcDestroyContext(c.context);
    if (c.device)
        alcCloseDevice(c.device);
    delete alcContent;
    alcContent = nullptr;
}
