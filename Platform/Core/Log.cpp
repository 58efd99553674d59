#include "Platform/Core/Log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

struct LogState {
    std::mutex mutex; // guards sink and minimum
    std::shared_ptr<const LogSink> sink;
    LogLevel minimum = LogLevel::Info;
};

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARN";
    case LogLevel::Error:
        return "ERROR";
    }
    return "?";
}

void stderrSink(LogLevel level, std::string_view tag, std::string_view message)
{
    std::fprintf(stderr, "%s [%.*s] %.*s\n", levelName(level), static_cast<int>(tag.size()),
                 tag.data(), static_cast<int>(message.size()), message.data());
}

LogState& logState()
{
    // Never destroyed: threads still log while the process exits (the kept queues run
    // what they were given then, after the statics made later are gone; a screen's queue
    // is never joined), and a sink freed under them would be called after its end.
    static LogState* const s =
        new LogState{{}, std::make_shared<const LogSink>(stderrSink), LogLevel::Info};
    return *s;
}

// ---- masking

constexpr std::array<std::string_view, 9> kSecretWords = {
    "password", "passwd", "pwd", "md5", "hash", "sessionid", "session_id", "token", "key"};

constexpr std::string_view kMask = "***";

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == ':';
}

bool isSecretName(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view w : kSecretWords)
        if (lower.find(w) != std::string::npos)
            return true;
    return false;
}

bool startsWith(std::string_view text, std::size_t pos, std::string_view prefix)
{
    return text.substr(pos, prefix.size()) == prefix;
}

std::size_t skipSpace(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    return pos;
}

// End of an unquoted value: the first delimiter of the forms we mask.
std::size_t unquotedEnd(std::string_view text, std::size_t pos)
{
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ',' || c == '}' || c == ']' || c == '&' || c == ';' || c == '<' || c == '>' || c == '#' ||
            c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\\')
            break;
        ++pos;
    }
    return pos;
}

// End of a value opened by `quote` at `pos` (the first character inside): the position of
// the closing quote, honouring backslash escapes for a plain double quote.
std::size_t quotedEnd(std::string_view text, std::size_t pos, std::string_view quote)
{
    while (pos < text.size()) {
        if (quote == "\"" && text[pos] == '\\') {
            pos += 2;
            continue;
        }
        if (startsWith(text, pos, quote))
            return pos;
        ++pos;
    }
    return text.size();
}

// Masks the text of an element whose content starts at `valueStart` (just after its
// opening tag) and returns where scanning resumes. A CDATA section is masked inside its
// brackets, as its first '<' is not the end of the value.
std::size_t maskElementText(std::string_view text, std::size_t valueStart, std::string_view lt,
                            std::string_view gt, std::string& out)
{
    const std::string cdataOpen = std::string(lt) + "![CDATA[";
    if (startsWith(text, valueStart, cdataOpen)) {
        out.append(cdataOpen);
        out.append(kMask);
        const std::size_t close = text.find("]]" + std::string(gt), valueStart + cdataOpen.size());
        return close == std::string_view::npos ? text.size() : close;
    }
    std::size_t valueEnd = text.find(lt, valueStart);
    if (valueEnd == std::string_view::npos)
        valueEnd = text.size();
    if (valueEnd > valueStart)
        out.append(kMask);
    return valueEnd;
}

// Property-list form: "<key>password</key><string>v</string>". `pos` is at the '<' of
// "</key>"; when the next element is a text value, copies up to its text, masks it and
// returns where scanning resumes, else returns `pos` unchanged.
std::size_t maskPlistValue(std::string_view text, std::size_t pos, std::string_view lt,
                           std::string_view gt, std::string& out)
{
    std::size_t p = text.find(gt, pos);
    if (p == std::string_view::npos)
        return pos;
    p += gt.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n'))
        ++p;
    if (!startsWith(text, p, lt) || p + lt.size() >= text.size() ||
        !std::isalpha(static_cast<unsigned char>(text[p + lt.size()])))
        return pos;
    const std::size_t close = text.find(gt, p);
    if (close == std::string_view::npos || text[close - 1] == '/')
        return pos; // <true/>, <false/>: nothing secret to hide
    const std::string_view tag = text.substr(p + lt.size(), close - p - lt.size());
    if (tag == "dict" || tag == "array")
        return pos;
    const std::size_t valueStart = close + gt.size();
    out.append(text.substr(pos, valueStart - pos));
    return maskElementText(text, valueStart, lt, gt, out);
}

// The quotes a secret's value may open with, longest first so an escaped or entity
// quote is not read as a plain one.
constexpr std::array<std::string_view, 4> kQuotes = {"\\\"", "&quot;", "\"", "'"};

// The quote opening at `pos`, or an empty view when none does.
std::string_view openingQuote(std::string_view text, std::size_t pos)
{
    for (std::string_view q : kQuotes)
        if (startsWith(text, pos, q))
            return q;
    return {};
}

// Masks the value starting at `pos` (just after a separator and its spaces), quoted or
// bare, and returns where scanning resumes. The opening quote is kept; an empty bare
// value gets no mask.
std::size_t maskValueAt(std::string_view text, std::size_t pos, std::string& out)
{
    const std::string_view open = openingQuote(text, pos);
    if (!open.empty()) {
        out.append(open);
        out.append(kMask);
        return quotedEnd(text, pos + open.size(), open);
    }
    const std::size_t valueEnd = unquotedEnd(text, pos);
    if (valueEnd > pos)
        out.append(kMask);
    return valueEnd;
}

} // namespace

LogSink setLogSink(LogSink sink)
{
    LogState& s = logState();
    std::lock_guard<std::mutex> g(s.mutex);
    LogSink previous = s.sink ? *s.sink : LogSink{};
    s.sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    return previous;
}

LogLevel setMinimumLogLevel(LogLevel level)
{
    LogState& s = logState();
    std::lock_guard<std::mutex> g(s.mutex);
    const LogLevel previous = s.minimum;
    s.minimum = level;
    return previous;
}

void log(LogLevel level, std::string_view tag, std::string_view message)
{
    std::shared_ptr<const LogSink> sink;
    {
        LogState& s = logState();
        std::lock_guard<std::mutex> g(s.mutex);
        if (level < s.minimum || !s.sink)
            return;
        sink = s.sink;
    }
    const std::string masked = maskSecrets(message);
    (*sink)(level, tag, masked);
}

std::string maskSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!isNameChar(text[pos])) {
            out.push_back(text[pos++]);
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && isNameChar(text[end]))
            ++end;
        const std::string_view name = text.substr(pos, end - pos);
        out.append(name);
        pos = end;
        if (!isSecretName(name))
            continue;

        // Header or log-line form: "Name: value" up to the end of the line. (The colon is
        // a name character for XML prefixes, so it ends the name here.)
        if (name.size() > 1 && name.back() == ':' &&
            (pos == text.size() || text[pos] == ' ' || text[pos] == '\t')) {
            const std::size_t p = skipSpace(text, pos);
            out.append(text.substr(pos, p - pos));
            std::size_t valueEnd = text.find_first_of("\r\n", p);
            if (valueEnd == std::string_view::npos)
                valueEnd = text.size();
            if (valueEnd > p)
                out.append(kMask);
            pos = valueEnd;
            continue;
        }

        const bool afterLt = (end - name.size() >= 1 && text[end - name.size() - 1] == '<') ||
                             (end - name.size() >= 4 && text.substr(end - name.size() - 4, 4) == "&lt;");

        // JSON: "name" : value  (also with \" or &quot; quoting inside another text)
        const std::string_view closing = openingQuote(text, pos);
        if (!closing.empty()) {
            std::size_t p = skipSpace(text, pos + closing.size());
            if (p < text.size() && text[p] == ':') {
                p = skipSpace(text, p + 1);
                out.append(text.substr(pos, p - pos));
                pos = maskValueAt(text, p, out);
                continue;
            }
        }

        // XML element: <name ...>value</name>
        if (afterLt) {
            const bool escaped = text[end - name.size() - 1] != '<';
            const std::string_view gt = escaped ? "&gt;" : ">";
            const std::string_view lt = escaped ? "&lt;" : "<";
            std::size_t close = text.find(gt, pos);
            const std::size_t nextLt = text.find(lt, pos);
            if (close != std::string_view::npos && (nextLt == std::string_view::npos || close < nextLt) &&
                !(close > 0 && text[close - 1] == '/')) {
                const std::size_t valueStart = close + gt.size();
                if (name == "key") {
                    // A property-list key: its text is a name, the secret is the value
                    // element after it.
                    std::size_t keyEnd = text.find(lt, valueStart);
                    if (keyEnd == std::string_view::npos)
                        keyEnd = text.size();
                    out.append(text.substr(pos, keyEnd - pos));
                    pos = keyEnd;
                    if (isSecretName(text.substr(valueStart, keyEnd - valueStart)))
                        pos = maskPlistValue(text, pos, lt, gt, out);
                    continue;
                }
                out.append(text.substr(pos, valueStart - pos));
                pos = maskElementText(text, valueStart, lt, gt, out);
                continue;
            }
        }

        // Attribute or query: name="value", name='value', name=value
        std::size_t p = skipSpace(text, pos);
        if (p < text.size() && text[p] == '=') {
            p = skipSpace(text, p + 1);
            out.append(text.substr(pos, p - pos));
            pos = maskValueAt(text, p, out);
        }
    }
    return out;
}

std::string maskValue(std::string_view secret, bool withLength)
{
    if (secret.empty())
        return "(empty)";
    if (!withLength)
        return "(set)";
    return "(set, " + std::to_string(secret.size()) + " bytes)";
}

// ---- capture

struct ScopedLogCapture::Impl {
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

ScopedLogCapture::ScopedLogCapture() : impl_(std::make_shared<Impl>())
{
    std::shared_ptr<Impl> impl = impl_;
    previous_ = setLogSink([impl](LogLevel level, std::string_view tag, std::string_view message) {
        std::lock_guard<std::mutex> g(impl->mutex);
        impl->lines.push_back(Line{level, std::string(tag), std::string(message)});
    });
    previousLevel_ = setMinimumLogLevel(LogLevel::Debug);
}

ScopedLogCapture::~ScopedLogCapture()
{
    setMinimumLogLevel(previousLevel_);
    setLogSink(previous_);
}

std::vector<ScopedLogCapture::Line> ScopedLogCapture::lines() const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->lines;
}

bool ScopedLogCapture::contains(std::string_view fragment) const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    for (const Line& l : impl_->lines)
        if (l.message.find(fragment) != std::string::npos)
            return true;
    return false;
}

} // namespace platform
