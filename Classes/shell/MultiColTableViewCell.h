// The main menu's grid: one row of the main screen's list holding a button per menu item,
// three to a row (fewer for fewer items), each with its icon and caption, separator
// lines between the first rows and columns, and a new-message mark on one item.
#pragma once

#include "Classes/shell/MainMenu.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TableView.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

namespace kv::shell {

class MultiColTableViewCellDelegate {
public:
    virtual ~MultiColTableViewCellDelegate() = default;
    virtual void didSelectMenu(const MainMenu& menu) = 0;
};

class MultiColTableViewCell : public ui::TableViewCell {
public:
    static constexpr int kButtonTagBase = 1000; // a button's tag: 1000 + its item's position
    static constexpr int kNewMarkTag = 1012;    // the new-message mark inside a button
    static constexpr double kRowHeight = 120;
    static constexpr double kLineWidth = 1;
    static constexpr unsigned kLineColor = 0xE1E0E0;

    // Keeps the items and builds the grid (nothing for no items).
    MultiColTableViewCell(Style style, const QString& reuseIdentifier, std::vector<MainMenu> menues);

    const std::vector<MainMenu>& mainMenues() const { return m_mainMenues; }
    std::vector<ui::Button*> buttonArray() const;
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    // The height the grid needs: 120 points a row.
    double fittingHeight() const { return m_rows * kRowHeight; }

    // Held weakly; told of a tapped item.
    void setCellDelegate(std::weak_ptr<MultiColTableViewCellDelegate> delegate) { m_delegate = std::move(delegate); }

    // Puts the new-message mark on the item's button, or takes it away; an unknown key
    // changes nothing.
    void showNewGraphic(const std::string& key, bool show);
    // Position of the first item with the key, or -1.
    int indexForCategory(const std::string& key) const;
    // The target of every item button: tells the delegate of the button's item; a tag
    // outside the items does nothing.
    void clickAction(ui::Button* button);

    // A separator along the view's bottom edge, and one along its right edge.
    static ui::View* addBottomLineWithWidth(double width, const QColor& color, ui::View* view);
    static ui::View* addVerticalLineWithWidth(double width, const QColor& color, ui::View* view);

    // The parts of the item at `position` (null when there is none).
    ui::View* bottomLineAt(int position) const;
    ui::View* verticalLineAt(int position) const;
    ui::ImageView* iconAt(int position) const;
    ui::Label* captionAt(int position) const;

protected:
    // Lays the grid out for the cell's width at once.
    void layoutSubviews() override;

private:
    struct Item {
        QPointer<ui::Button> button;
        QPointer<ui::ImageView> icon;
        QPointer<ui::Label> caption;
        QPointer<ui::View> bottomLine;
        QPointer<ui::View> verticalLine;
    };
    void creatChildView();
    const Item* itemAt(int position) const;

    std::vector<MainMenu> m_mainMenues;
    std::vector<Item> m_items;
    int m_columns = 0;
    int m_rows = 0;
    std::weak_ptr<MultiColTableViewCellDelegate> m_delegate;
};

} // namespace kv::shell
