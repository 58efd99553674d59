/*
 * Parses a text table of quoted `"key" = "value";` entries and keeps it in one process-wide map
 * guarded by `g_mutex`. `localizedString` loads the resources file on first use, then looks the
 * key up and returns the key itself when the table lacks it. When no resources file exists, the
 * table is marked loaded and left empty. `loadStringTable` replaces the table and sets `g_loaded`
 * even when the file fails, so a bad file leaves an empty table and is not tried again on every
 * lookup.
 */
#include "Platform/UI/Strings.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"

#include <QFile>

#include <cctype>
#include <map>
#include <mutex>

namespace ui {

namespace {

std::mutex g_mutex; // guards g_table and g_loaded
std::map<QString, QString> g_table;
bool g_loaded = false;

// Reads a quoted string at `i` (on the opening quote); escapes \" \\ \n \t.
std::optional<std::string> readQuoted(std::string_view t, size_t& i)
{
    // On success `i` ends one past the closing quote. For the quoted text a\nb the result is three
    // characters, with a newline between a and b.
    if (i >= t.size() || t[i] != '"')
        return std::nullopt;
    std::string out;
    for (++i; i < t.size(); ++i) {
        char c = t[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c == '\\') {
            if (++i >= t.size())
                return std::nullopt;
            switch (t[i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            // Any other escape makes the whole table malformed, as does a backslash that ends the
            // text.
            default: return std::nullopt;
            }
            continue;
        }
        out += c;
    }
    // The text ended before a closing quote.
    return std::nullopt;
}

void skipSpaceAndComments(std::string_view t, size_t& i)
{
    while (i < t.size()) {
        if (std::isspace(static_cast<unsigned char>(t[i]))) {
            ++i;
        } else if (t.substr(i, 2) == "//") {
            while (i < t.size() && t[i] != '\n')
                ++i;
        } else if (t.substr(i, 2) == "/*") {
            size_t end = t.find("*/", i + 2);
            // A block comment with no end runs to the end of the text.
            i = end == std::string_view::npos ? t.size() : end + 2;
        } else {
            break;
        }
    }
}

} // namespace

std::optional<std::vector<std::pair<QString, QString>>> parseStringTable(std::string_view t)
{
    std::vector<std::pair<QString, QString>> out;
    size_t i = 0;
    // Skips a leading UTF-8 byte order mark.
    if (t.substr(0, 3) == "\xEF\xBB\xBF")
        i = 3;
    while (true) {
        skipSpaceAndComments(t, i);
        // The text may end only between entries, so empty or comment-only text gives an empty
        // table.
        if (i >= t.size())
            return out;
        auto key = readQuoted(t, i);
        if (!key)
            return std::nullopt;
        skipSpaceAndComments(t, i);
        if (i >= t.size() || t[i] != '=')
            return std::nullopt;
        ++i;
        skipSpaceAndComments(t, i);
        auto value = readQuoted(t, i);
        if (!value)
            return std::nullopt;
        skipSpaceAndComments(t, i);
        if (i >= t.size() || t[i] != ';')
            return std::nullopt;
        ++i;
        // Duplicate keys are all kept here; `loadStringTable` keeps the last one, because later
        // assignments overwrite earlier ones.
        out.emplace_back(QString::fromStdString(*key), QString::fromStdString(*value));
    }
}

bool loadStringTable(const QString& path)
{
    QFile f(path);
    std::map<QString, QString> table;
    bool ok = false;
    // The table is a small text file; a bigger one is not ours.
    constexpr qint64 kMaxTableBytes = 4 * 1024 * 1024;
    // A missing, unreadable or oversized file leaves `ok` false, and the empty `table` is still
    // installed below.
    if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxTableBytes) {
        QByteArray bytes = f.readAll();
        auto entries = parseStringTable(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        if (entries) {
            for (auto& [k, v] : *entries)
                table[k] = v;
            ok = true;
        } else {
            platform::logError("ui", "string table " + path.toStdString() + " is malformed");
        }
    }
    // The table is swapped in under the lock only after parsing, so a lookup never sees a table
    // that is only partly built.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_table = std::move(table);
    g_loaded = true;
    return ok;
}

QString localizedString(const QString& key)
{
    bool loaded;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        loaded = g_loaded;
    }
    // Two threads that both see it unloaded both load the file; the later load replaces the
    // earlier table.
    if (!loaded) {
        auto path = platform::Paths::resourcePath("Localizable", "strings");
        if (path)
            loadStringTable(QString::fromStdString(path->string()));
        else {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_loaded = true;
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_table.find(key);
    // A missing key falls back to the key itself.
    return it == g_table.end() ? key : it->second;
}

} // namespace ui
