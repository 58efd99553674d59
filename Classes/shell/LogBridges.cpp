#include "Classes/shell/LogBridges.h"

#include "CPBase/MC/Src/llMC.h"
#include "KWYLib/Classes/SdkDebugLog.h"
#include "MOSBase/OSUtils/Src/OSULog.h"
#include "Platform/Core/Log.h"

#include <cctype>
#include <mutex>
#include <string>
#include <string_view>

namespace kv::shell {
namespace {

constexpr const char* kBaseTag = "MOS";
constexpr const char* kChannelTag = "MC";
constexpr const char* kSdkTag = "SDK";

// The channel's line on its way to the C base's log, on this thread (see the header).
thread_local std::string t_channelLine;

// Line breaks and blanks at the end go; "\r\n" inside becomes "\n".
std::string tidy(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r') out += c;
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    return out;
}

platform::LogLevel baseLevel(std::string_view name)
{
    if (name == "XX" || name == "IM") return platform::LogLevel::Info;
    if (name == "EX" || name == "UC") return platform::LogLevel::Warning;
    if (name == "CR") return platform::LogLevel::Error;
    return platform::LogLevel::Debug; // a level registered by name
}

// The C base hands its output over in pieces: a prefix "== MM-DD hh:mm:ss [  pid][LV]: "
// (without "[LV]: " for a levelled print, whose text starts "[name] ") and then the text;
// unprefixed prints (nprintf) may come in fragments of a line.
class BaseLineReader {
public:
    void piece(std::string_view text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string_view level;
        if (isPrefix(text, level)) {
            flushPartial();
            m_level = std::string(level);
            m_expectText = true;
            return;
        }
        if (m_expectText) {
            m_expectText = false;
            line(m_level, text);
            return;
        }
        m_partial.append(text);
        for (std::size_t nl; (nl = m_partial.find('\n')) != std::string::npos;) {
            line("XX", std::string_view(m_partial).substr(0, nl));
            m_partial.erase(0, nl + 1);
        }
    }

private:
    static bool isPrefix(std::string_view text, std::string_view& level)
    {
        // "== 01-02 03:04:05 [  123]" then "[XX]: " or nothing.
        if (text.size() < 25 || text.substr(0, 3) != "== " || text[17] != ' ' || text[18] != '[') return false;
        const std::size_t close = text.find(']', 19);
        if (close == std::string_view::npos) return false;
        std::string_view rest = text.substr(close + 1);
        if (rest.empty()) {
            level = {};
            return true;
        }
        if (rest.size() < 4 || rest.front() != '[' || rest.substr(rest.size() - 3) != "]: ") return false;
        level = rest.substr(1, rest.size() - 4);
        return true;
    }

    void flushPartial()
    {
        if (!m_partial.empty()) line("XX", m_partial);
        m_partial.clear();
    }

    static void line(std::string_view levelName, std::string_view text)
    {
        std::string message = tidy(text);
        if (message.empty()) return;
        if (!t_channelLine.empty()) {
            const bool copy = message.compare(0, t_channelLine.size(), t_channelLine) == 0;
            t_channelLine.clear();
            if (copy) return;
        }
        if (levelName.empty() && message.size() > 2 && message.front() == '[') {
            // A levelled print names its level at the start of the text.
            const std::size_t close = message.find(']');
            if (close != std::string::npos) levelName = std::string_view(message).substr(1, close - 1);
        }
        platform::log(baseLevel(levelName), kBaseTag, message);
    }

    std::mutex m_mutex; // guards the fields below (the C base already calls one at a time)
    std::string m_level;
    bool m_expectText = false;
    std::string m_partial;
};

// Kept for the life of the process, as the log is: the C base's threads may still log
// while the process exits, after the statics made before them are gone.
BaseLineReader& baseReader()
{
    static BaseLineReader* reader = new BaseLineReader;
    return *reader;
}

int onBasePiece(void* /*context*/, const char* text)
{
    if (text) baseReader().piece(text);
    return 0;
}

void onChannelLine(int level, const char* text)
{
    if (!text) return;
    const std::string message = tidy(text);
    t_channelLine = message;
    if (message.empty()) return;
    const platform::LogLevel mapped = level == 1   ? platform::LogLevel::Error
                                      : level == 3 ? platform::LogLevel::Warning
                                                   : platform::LogLevel::Debug;
    platform::log(mapped, kChannelTag, message);
}

void onSdkTrace(const char* line, void* /*user*/)
{
    if (line) platform::log(platform::LogLevel::Debug, kSdkTag, tidy(line));
}

} // namespace

void installLogBridges(bool sdkTrace)
{
    baseReader();
    OSULog_SetCaptureCallback(&onBasePiece, nullptr);
    llMC_SetLogCallback(&onChannelLine);
    omtx2_sdk::SetSdkDebugSink(sdkTrace ? &onSdkTrace : nullptr, nullptr);
}

void removeLogBridges()
{
    omtx2_sdk::SetSdkDebugSink(nullptr, nullptr);
    llMC_SetLogCallback(nullptr);
    OSULog_SetCaptureCallback(nullptr, nullptr);
}

} // namespace kv::shell
