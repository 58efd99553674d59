/*
 * Keeps one process-wide debug sink behind a mutex. An atomic enabled flag lets SdkDebugEnabled
 * and SdkDebugLine return without locking while no sink is installed. MaskPlatformXml walks the
 * text in a single pass. Outside tags it masks every non-blank run; inside tags it copies names
 * and punctuation and masks each attribute value unless its name is structural.
 */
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
// Mirrors whether a sink is set, so readers need not take the mutex.
std::atomic<bool> g_enabled{false};

bool StructuralAttribute(const std::string& name)
{
    // Names match exactly and are case-sensitive.
    static const char* const kKeep[] = {"Type", "OptID", "Idx",  "Error", "SPError", "Setable",
                                        "Prio", "OType", "CType", "Stream", "Level"};
    for (const char* k : kKeep) {
        if (name == k)
            return true;
    }
    return false;
}

bool Space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool NameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.';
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
    // This is the quick exit without the lock; the sink is checked again under the lock because it
    // may have been removed in between.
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
            // Blank runs are kept so the layout survives, so "<A>secret</A>" becomes "<A>***</A>".
            out += Blank(seg) ? seg : "***";
            i = end;
            continue;
        }
        // Inside a tag: names are kept, values masked unless structural,
        // whether in double quotes, single quotes or none (a reply the reader
        // refuses is still traced).
        std::size_t end = i;
        std::string lastName;
        bool afterEquals = false;
        while (end < n && text[end] != '>') {
            char c = text[end];
            // The quote characters are kept and the contents masked unless the last name is
            // structural, so Type="3" stays and Token="ab" becomes Token="***". An unclosed quote
            // runs to the end of the text with no closing quote written.
            if (c == '"' || c == '\'') {
                std::size_t close = text.find(c, end + 1);
                if (close == std::string::npos)
                    close = n;
                out += c;
                out += StructuralAttribute(lastName) ? text.substr(end + 1, close - end - 1) : "***";
                if (close < n)
                    out += c;
                end = close + 1;
                afterEquals = false;
                continue;
            }
            if (afterEquals && !Space(c)) {
                // An unquoted value runs to the next blank or the end of the tag.
                std::size_t s = end;
                while (end < n && !Space(text[end]) && text[end] != '>' &&
                       !(text[end] == '/' && end + 1 < n && text[end + 1] == '>'))
                    ++end;
                out += StructuralAttribute(lastName) ? text.substr(s, end - s) : "***";
                afterEquals = false;
                continue;
            }
            if (NameChar(c)) {
                std::size_t s = end;
                while (end < n && NameChar(text[end]))
                    ++end;
                lastName = text.substr(s, end - s);
                out += lastName;
                continue;
            }
            // Blanks after '=' are copied; the next non-blank character starts the value.
            if (c == '=')
                afterEquals = true;
            out += c;
            ++end;
        }
        // A '>' is written only when the tag really closed, so an unterminated tag ends the
        // output.
        if (end < n)
            out += '>';
        i = end + 1;
    }
    return out;
}

}  // namespace omtx2_sdk
