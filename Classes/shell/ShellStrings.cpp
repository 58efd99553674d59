/*
 * Finds shell texts in three steps: first the application's localized table, then a shell-only
 * table parsed once from the Shell strings resource, and last the key itself.
 */
#include "Classes/shell/ShellStrings.h"

#include "Platform/Core/Paths.h"
#include "Platform/UI/Strings.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace kv::shell {
namespace {

// Only the first 256 KiB of the resource are read. A longer file is parsed cut off at that size.
constexpr size_t kMaxTableBytes = 256 * 1024;

const std::map<QString, QString>& ownTable()
{
    static std::map<QString, QString> table;
    static std::once_flag once;
    // call_once loads the table only once, even when several callers arrive first at the same
    // time. A missing resource or a failed parse leaves the table empty for the rest of the
    // process.
    std::call_once(once, [] {
        const auto file = platform::Paths::resourcePath("Shell", "strings");
        if (!file) return;
        std::ifstream in(*file, std::ios::binary);
        std::string text(kMaxTableBytes, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        if (auto entries = ui::parseStringTable(text)) {
            for (auto& [k, v] : *entries) table[k] = v;
        }
    });
    return table;
}

} // namespace

QString shellString(const QString& key)
{
    const QString fromApp = ui::localizedString(key);
    // A lookup that returns the key unchanged counts as a miss in the application's table.
    if (fromApp != key) return fromApp;
    const auto& own = ownTable();
    if (auto it = own.find(key); it != own.end()) return it->second;
    return key;
}

} // namespace kv::shell
