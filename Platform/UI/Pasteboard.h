// The general pasteboard (plain text, through the desktop's clipboard) and the shared
// edit menu: a row of items with a title and an action, pointing at a target rectangle.
#pragma once

#include "Platform/UI/View.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

namespace ui {

class Pasteboard {
public:
    static Pasteboard& general();
    QString string() const;
    void setString(const QString& text);
};

struct MenuItem {
    QString title;
    std::function<void()> action;
};

class MenuController {
public:
    static MenuController& shared();

    void setMenuItems(std::vector<MenuItem> items) { m_items = std::move(items); }
    const std::vector<MenuItem>& menuItems() const { return m_items; }
    // The rectangle the menu points at, in `view`'s coordinates.
    void setTargetRect(const QRectF& rect, View* view);
    QRectF targetRect() const { return m_target; }
    View* targetView() const { return m_targetView; }

    bool isMenuVisible() const;
    // Shows the items above the target (below when there is no room above), or hides them.
    void setMenuVisible(bool visible, bool animated = false);
    // The menu on screen (null when hidden) and the frame of item `index` in it.
    View* menuView() const;
    QRectF itemFrame(int index) const;
    // As a finger on the item: the menu goes, then the action runs.
    void performItem(int index);

private:
    MenuController() = default;

    std::vector<MenuItem> m_items;
    QRectF m_target;
    QPointer<View> m_targetView;
    QPointer<View> m_menu;
};

} // namespace ui
