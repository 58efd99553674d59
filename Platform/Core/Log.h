// Levelled log with a replaceable sink. Every message passes maskSecrets() before it
// reaches the sink, so a password or session id that slips into a message is not written.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };

using LogSink = std::function<void(LogLevel, std::string_view tag, std::string_view message)>;

// The default sink writes "<level> [<tag>] <message>" lines to standard error.
// Returns the previous sink; an empty sink drops everything.
LogSink setLogSink(LogSink sink);
// Returns the previous level.
LogLevel setMinimumLogLevel(LogLevel level);

void log(LogLevel level, std::string_view tag, std::string_view message);
inline void logDebug(std::string_view tag, std::string_view m) { log(LogLevel::Debug, tag, m); }
inline void logInfo(std::string_view tag, std::string_view m) { log(LogLevel::Info, tag, m); }
inline void logWarning(std::string_view tag, std::string_view m) { log(LogLevel::Warning, tag, m); }
inline void logError(std::string_view tag, std::string_view m) { log(LogLevel::Error, tag, m); }

// Replaces the values of secret-bearing keys (names containing password, passwd, pwd,
// md5, hash, sessionid, session_id, token or key, any case) with "***" in JSON
// ("k":"v", "k":123), XML (<k>v</k>, <k><![CDATA[v]]></k>, k="v", k='v'), property-list
// (<key>k</key><string>v</string>), header ("k: v" to the end of the line) and query
// (k=v) forms.
std::string maskSecrets(std::string_view text);
// For logging a secret's presence: "(empty)", "(set)", or "(set, N bytes)" with length.
std::string maskValue(std::string_view secret, bool withLength = false);

// Captures log lines of every level for the life of the object (tests).
class ScopedLogCapture {
public:
    struct Line {
        LogLevel level;
        std::string tag;
        std::string message;
    };
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<Line> lines() const;
    bool contains(std::string_view fragment) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    LogSink previous_;
    LogLevel previousLevel_;
};

} // namespace platform
