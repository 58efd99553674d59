// Texts of the string table for the shell: the application's table, else the shell's
// own "Shell.strings" beside it, else the key itself.
#pragma once

#include <QString>

namespace kv::shell {

QString shellString(const QString& key);

} // namespace kv::shell
