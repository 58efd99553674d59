// Helpers the school screens share for the screens they open by class name.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/model/Text.h"

#include <QString>

#include <memory>
#include <string>

namespace ui {
class MessageComposerDelegate;
class NavigationController;
class ProgressHUD;
class TableView;
class TableViewDataSource;
class TableViewDelegate;
class View;
class ViewController;
} // namespace ui

namespace kv {
class MoreLabelCell;
struct ScreenServices;
} // namespace kv

namespace kv::school {

inline constexpr const char* kBabyDetailScreen = "BabyDetailInfoViewController";
inline constexpr const char* kChatScreen = "CSChatMessageViewController";
inline constexpr const char* kPrizeListScreen = "BabyPrzeListViewController";
inline constexpr const char* kPrizeCategoryScreen = "PrizeCategoryViewController";

// A record's text for a label ("" when it has none).
inline QString text(const model::Text& t)
{
    return QString::fromStdString(t.value_or(std::string()));
}

// A person's or baby's picture through the downloader, fitted to 50 x 50 once it comes.
void showAvatar(MoreLabelCell& cell, const model::Text& avatarUrl);

// A progress overlay "加载中..." on `host` that goes when hidden (not yet shown).
ui::ProgressHUD* loadingOverlay(ui::View* host);

// A list filling the screen's view, fed and told by the screen.
ui::TableView* addList(ui::ViewController& screen, ui::TableViewDataSource* ds, ui::TableViewDelegate* d);

// The first two buttons of a person's "打电话" / "发短信" sheet: button 0 dials `phone`
// (when it has one), button 1 opens a message to it told to `composerDelegate`. False
// for any other button, which the caller handles.
bool callOrText(int buttonIndex, const QString& phone, ui::MessageComposerDelegate* composerDelegate);

// Pushes the baby detail for `baby` (made through `services`), which first takes the
// avatar the services' image cache keeps on disk for its address (none when there is
// none).
void openBabyDetail(ui::NavigationController* nav, model::BabyInfo baby, const ScreenServices& services);

} // namespace kv::school
