// Documents sub-folders of the application and C strings from the video platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Documents/"Snapshot" (and per camera Documents/"Snapshot"/name),
// Documents/"LocalRecord" (and .../name) and Documents/"Prize", made with any missing
// parents when absent, each new folder for the owner alone (0700). No value when the
// folder cannot be made. A name is one folder name (a camera id from a server): empty,
// ".", "..", or a name holding '/', '\' or NUL is refused the same way, so it can
// never point outside its parent folder.
std::optional<std::string> creatSnapshotDir();
std::optional<std::string> creatSnapshotDir(std::string_view name);
std::optional<std::string> createLocalRecordDir();
std::optional<std::string> createLocalRecordDir(std::string_view name);
std::optional<std::string> createPrizeDir();

// Text of a NUL-terminated byte string: UTF-8 when the bytes are valid UTF-8, else
// GB 18030, else no value (also for a null pointer). The answer is UTF-8.
std::optional<std::string> cstringToNSString(const char* bytes);

// UTF-8 percent escaping for addresses; besides what may never stand in an address,
// each of "!*'();:@&=+$,/?%#[]" is escaped as well.
std::string encodeToPercentEscapeString(std::string_view text);

} // namespace kv
