// The application's string table: "key" = "value"; lines in the resources file
// "Localizable.strings". A key the table lacks shows as itself.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>
#include <string_view>

namespace ui {

QString localizedString(const QString& key);

// Loads the table from a file (replacing the current one); false when the file is
// missing or malformed (the table is then empty).
bool loadStringTable(const QString& path);

// Parses the table format; nullopt on the first malformed entry.
std::optional<std::vector<std::pair<QString, QString>>> parseStringTable(std::string_view text);

} // namespace ui
