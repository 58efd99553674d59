#include "KWYLib/Classes/SdkDebugLog.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

namespace omtx2_sdk {

namespace {

std::mutex g_sinkMutex;  // guards g_sink and g_user
SdkDebugSink g_sink = nullptr;
void* g_user = nullptr;
std::atomic<bool> g_enabled{false};

bool StructuralAttribute(const std::string& name)
{
    static const char* const kKeep[] = {"Type", "OptID", "Idx",  "Error", "SPError", "Setable",
                                        "Prio", "OType", "CType", "Stream", "Level"};
    for (const char* k : kKeep) {
        if (name == k)
            return true;
    }
    return false;
}

bool Blank(const std::string& s)
{
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

}  // namespace

void SetSdkDebugSink(SdkDebugSink sink, void* user)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_user = user;
    g_enabled = sink != nullptr;
}

bool SdkDebugEnabled()
{
    return g_enabled;
}

void SdkDebugLine(const std::string& line)
{
    if (!g_enabled)
        return;
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink)
        g_sink(line.c_str(), g_user);
}

std::string MaskPlatformXml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] != '<') {
            std::size_t end = text.find('<', i);
            if (end == std::string::npos)
                end = n;
            std::string seg = text.substr(i, end - i);
            out += Blank(seg) ? seg : "***";
            i = end;
            continue;
        }
        // Inside a tag: names are kept, quoted values masked unless structural.
        std::size_t end = i;
        std::string lastName;
        while (end < n && text[end] != '>') {
            char c = text[end];
            if (c == '"') {
                std::size_t close = text.find('"', end + 1);
                if (close == std::string::npos)
                    close = n;
                out += '"';
                out += StructuralAttribute(lastName) ? text.substr(end + 1, close - end - 1) : "***";
                if (close < n)
                    out += '"';
                end = close + 1;
                continue;
            }
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.') {
                std::size_t s = end;
                while (end < n && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                                   text[end] == '-' || text[end] == ':' || text[end] == '.'))
                    ++end;
                lastName = text.substr(s, end - s);
                out += lastName;
                continue;
            }
            out += c;
            ++end;
        }
        if (end < n)
            out += '>';
        i = end + 1;
    }
    return out;
}

}  // namespace omtx2_sdk
