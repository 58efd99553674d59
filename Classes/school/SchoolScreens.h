// Helpers the school screens share for the screens they open by class name.
#pragma once

#include "Classes/model/BabyInfo.h"

#include <memory>
#include <string>

namespace ui {
class NavigationController;
class ViewController;
} // namespace ui

namespace kv {
class SDImageCache;
}

namespace kv::school {

inline constexpr const char* kBabyDetailScreen = "BabyDetailInfoViewController";
inline constexpr const char* kChatScreen = "CSChatMessageViewController";
inline constexpr const char* kPrizeListScreen = "BabyPrzeListViewController";
inline constexpr const char* kPrizeCategoryScreen = "PrizeCategoryViewController";

// A new screen of the class, or null (logged) when this build has none.
std::shared_ptr<ui::ViewController> makeScreen(const std::string& className, const char* tag);

// Pushes the baby detail for `baby`, which first takes the avatar the image cache keeps
// on disk for its address (none when there is none).
void openBabyDetail(ui::NavigationController* nav, model::BabyInfo baby, SDImageCache* cache, const char* tag);

} // namespace kv::school
