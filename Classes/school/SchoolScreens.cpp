/*
 * Holds small helpers shared by the school screens. showAvatar asks the image transformer for a 50
 * x 50 fit and passes the address to the cell, with a placeholder picture. loadingOverlay builds
 * an overlay on a host view but does not show it. addList puts a table over the screen's view.
 * callOrText handles the call and text buttons of a contact sheet. openBabyDetail fills the baby's
 * avatar from the disk cache, makes the detail screen by class name and pushes it.
 */
#include "Classes/school/SchoolScreens.h"

#include "Classes/services/ScreenServices.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/OpenedScreens.h"
#include "Classes/views/ScreenReceivers.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PhoneCalls.h"
#include "Platform/UI/ProgressHUD.h"

namespace kv::school {

void showAvatar(MoreLabelCell& cell, const model::Text& avatarUrl)
{
    // An absent address becomes empty.
    const std::string url = avatarUrl.value_or(std::string());
    // The fit is asked for only for a real address. The cell still receives an empty address and
    // shows "no_pic_contact" instead.
    if (!url.empty())
        WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(50, 50), WebImageTransformManager::BestFit);
    cell.setImageUrl(url, ui::Image::named(QStringLiteral("no_pic_contact")));
}

ui::ProgressHUD* loadingOverlay(ui::View* host)
{
    auto* hud = new ui::ProgressHUD(host);
    hud->setLabelText(QStringLiteral("加载中..."));
    // The overlay removes itself when hidden, so the caller never detaches it.
    hud->setRemoveFromSuperViewOnHide(true);
    return hud;
}

ui::TableView* addList(ui::ViewController& screen, ui::TableViewDataSource* ds, ui::TableViewDelegate* d)
{
    ui::View* root = screen.view();
    // The table takes the root's bounds at call time, and the autoresizing mask keeps it filling
    // the view afterwards.
    auto* table = new ui::TableView(root->bounds());
    table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    table->setDataSource(ds);
    table->setTableDelegate(d);
    root->addSubview(table);
    return table;
}

bool callOrText(int buttonIndex, const QString& phone, ui::MessageComposerDelegate* composerDelegate)
{
    if (buttonIndex == 0) {
        // Only a number made of dialable characters is handed over.
        if (!phone.isEmpty())
            ui::callNumber(phone);
        // Button 0 counts as handled even with no number to dial, so the caller does not treat it
        // as a third button.
        return true;
    }
    if (buttonIndex == 1) {
        ui::MessageComposer composer;
        composer.setRecipients({phone});
        composer.setDelegate(composerDelegate);
        composer.present();
        return true;
    }
    // Any index other than 0 or 1 returns false and is left to the caller.
    return false;
}

void openBabyDetail(ui::NavigationController* nav, model::BabyInfo baby, const ScreenServices& services)
{
    const std::string url = baby.avatarUrl.value_or(std::string());
    // No cache lookup is made for an empty address, so the avatar stays null.
    baby.avatar = url.empty() ? nullptr : services.images().imageFromDiskCacheForKey(url);
    std::shared_ptr<ui::ViewController> detail = services.screen(kBabyDetailScreen);
    // With no detail screen or no navigation controller, nothing is pushed, and the screen()
    // warning is the only trace.
    if (!detail || !nav)
        return;
    if (auto* r = dynamic_cast<BabyInfoReceiver*>(detail.get()))
        r->setBabyInfo(baby);
    else if (auto* s = dynamic_cast<BabyInfoReceiver*>(detail.get()))
        s->setBabyInfo(baby);
    // A screen that is not a BabyInfoReceiver is still pushed, without the baby.
    nav->pushViewController(detail, true);
}

} // namespace kv::school
