/*
 * Makes and checks upper-case version 4 UUID strings, and keeps one of them as this installation's
 * identifier in a file under the library directory. deviceIdentifier reads that file first and
 * creates and writes a new UUID only when the first line is missing or fails isUuidString, so a
 * lower-case value is also replaced.
 */
#include "Platform/Core/Device.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <openssl/rand.h>
#include <random>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

bool isUuidString(std::string_view s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string newUuidString()
{
    std::array<unsigned char, 16> b{};
    // If OpenSSL's generator fails, std::random_device fills the bytes instead, keeping the low
    // byte of each draw.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::random_device rd;
        for (auto& x : b)
            x = static_cast<unsigned char>(rd());
    }
    // The third group of the string then always starts with 4.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    // The top bits become 10, so the fourth group starts with 8, 9, A or B.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

std::string deviceIdentifier()
{
    static std::mutex mutex; // one creator at a time within the process
    std::lock_guard<std::mutex> g(mutex);
    const fs::path file = Paths::libraryDir() / "DeviceIdentifier";
    {
        std::ifstream in(file);
        std::string line;
        if (in && std::getline(in, line) && isUuidString(line))
            return line;
    }
    const std::string id = newUuidString();
    // A failed write is only logged: this call still returns the new value, but a later call makes
    // a different one.
    if (!writeFileAtomically(file, id + "\n"))
        logError("Device", "cannot keep the device identifier in " + file.string());
    return id;
}

} // namespace platform
