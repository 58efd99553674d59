// Shared helpers of the message channel tests: a virtual clock, a log
// recorder and a few socket helpers for byte-level fake servers.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CPBase/MC/Src/MC.h"
#include "CPBase/MC/Src/llMC.h"
#include "CPBase/MC/Src/llMCInternal.h"
#include "MOS.h"
#include "Tests/Support/Loopback.h"
#include "Tests/Support/MosVirtualClock.h"

namespace mctest {

// The virtual clock of the C base's tick (see MosVirtualClock.h).
using VirtualClock = kvtest::MosVirtualClock;

// Collects every line the channel logs.
class LogRecorder {
public:
    static LogRecorder& instance() {
        static LogRecorder r;
        return r;
    }
    static void hook(int level, const char* text) { instance().add(level, text); }
    void add(int level, const char* text) {
        std::lock_guard<std::mutex> lock(m_);
        lines_.push_back(std::to_string(level) + "|" + text);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_);
        lines_.clear();
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    int count(const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    std::string all() const {
        std::lock_guard<std::mutex> lock(m_);
        std::string s;
        for (const auto& l : lines_) s += l;
        return s;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// Base fixture: starts the library once, installs the virtual clock and the
// log recorder for every test.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MC_StartUp(), 0);
        VirtualClock::instance().install();
        LogRecorder::instance().clear();
        llMC_SetLogCallback(&LogRecorder::hook);
    }
    void TearDown() override {
        llMC_SetLogCallback(nullptr);
        VirtualClock::instance().uninstall();
    }
    static VirtualClock& clock() { return VirtualClock::instance(); }
    static LogRecorder& log() { return LogRecorder::instance(); }

    // Calls fn (one channel step) until pred holds or about 5 s of real time pass.
    static bool pumpUntil(const std::function<void()>& fn, const std::function<bool()>& pred) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            fn();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Steps the channel until llMC_GetConnectStatus gives something other than 1.
    static int connectStatus(MC_HANDLE h) {
        int r = 1;
        pumpUntil([&] { r = llMC_GetConnectStatus(h); }, [&] { return r != 1; });
        return r;
    }
};

// ---- byte-level helpers -------------------------------------------------

inline void putU32(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

inline uint32_t getU32(const std::string& s, size_t off) {
    return (uint32_t(uint8_t(s[off])) << 24) | (uint32_t(uint8_t(s[off + 1])) << 16) |
           (uint32_t(uint8_t(s[off + 2])) << 8) | uint32_t(uint8_t(s[off + 3]));
}

using Listener = kvtest::LoopbackListener;
using kvtest::readExact;
using kvtest::writeAll;

// Reads one registration request (head and body); false on failure.
inline bool readRegistration(int fd, std::string& head, std::string& body) {
    head.clear();
    std::string c;
    while (head.size() < 8192) {
        if (!readExact(fd, c, 1)) return false;
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    auto p = head.find("Content-Length: ");
    if (p == std::string::npos) return false;
    size_t n = std::stoul(head.substr(p + 16));
    return readExact(fd, body, n);
}

// Server side of a registration that accepts any response: challenge with
// version 2 and status 0, result 0, then the given extension block.
inline bool acceptRegistration(int fd, const std::string& extension) {
    std::string head, body, response;
    if (!readRegistration(fd, head, body)) return false;
    std::string challenge(56, '\0');
    challenge[0] = 2;
    for (int i = 0; i < 32; ++i) challenge[8 + i] = static_cast<char>(i * 7 + 1);
    if (!writeAll(fd, challenge)) return false;
    if (!readExact(fd, response, 32)) return false;
    std::string result;
    putU32(result, 0);
    putU32(result, static_cast<uint32_t>(extension.size()));
    result += extension;
    return writeAll(fd, result);
}

// Packet header as the server writes it (24 bytes, or 76 in the platform form).
inline std::string header(bool platform, uint8_t crypt, uint8_t pktType, uint8_t msgType,
                          uint32_t trans, int32_t bodyLen, uint8_t sync = 0, uint8_t version = 2) {
    std::string h(platform ? 76 : 24, '\0');
    h[0] = static_cast<char>(sync ? sync : (platform ? '#' : '$'));
    h[1] = static_cast<char>(version);
    h[4] = static_cast<char>(crypt);
    h[5] = static_cast<char>(pktType);
    h[6] = static_cast<char>(msgType);
    std::string t;
    putU32(t, trans);
    putU32(t, static_cast<uint32_t>(bodyLen));
    h.replace(8, 8, t);
    return h;
}

}  // namespace mctest
