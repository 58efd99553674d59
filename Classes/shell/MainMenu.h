// The main menu's items and their loader. Each client kind has a menu list, a
// property-list file among the application's resources: a dictionary whose entry names
// are the item keys, each with "index", "className", "text", "imageName" and "visible".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv::shell {

// Keys with a meaning of their own.
inline constexpr const char* kMenuKeyNotice = "kNotice";               // the notices container
inline constexpr const char* kMenuKeyTeacherReview = "kTeacherReview"; // the teacher review page
inline constexpr const char* kMenuKeyMessageRecord = "kMessageRecord"; // carries the new-message mark

// The menu lists of the client kinds 2, 4 and 6.
inline constexpr const char* kMenuListHeadMaster = "MainMenue_HeadMaster.plist";
inline constexpr const char* kMenuListTeacher = "MainMenue_Teacher.plist";
inline constexpr const char* kMenuListParent = "MainMenue_Jiazhang.plist";

struct MainMenu {
    std::string key;
    std::string index; // as the list stores it (a number written in decimal)
    std::string text;
    std::string imageName;
    std::string className; // may be empty

    // How the item sorts: numbers by value first, then texts character by character,
    // then items without a usable index.
    enum class IndexKind { Number, Text, None };
    IndexKind indexKind = IndexKind::None;
    double indexValue = 0;
};

class MainMenuManager {
public:
    // The visible items of the list at `path`, sorted by index; none for a missing or
    // unreadable file.
    static std::vector<MainMenu> loadWithConfigPath(const std::filesystem::path& path);
};

} // namespace kv::shell
