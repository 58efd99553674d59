/*
 * Lays out a grid of menu buttons inside one table cell. The constructor keeps the menu items, and
 * creatChildView makes a button for each one, tagged by position, with an icon, a caption and the
 * separator lines it needs; the frames set there are only provisional. layoutSubviews then sets
 * every frame from the content view's width. A tap goes through clickAction, which turns the
 * button's tag back into a position and passes a copy of that item to the weakly held delegate.
 * The new-message mark is a tagged image view inside a button, found by that tag both to remove it
 * and to keep it in the button's top-right corner.
 */
#include "Classes/shell/MultiColTableViewCell.h"

#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ImageAdditions.h"
#include "Platform/UI/Colors.h"

#include <algorithm>

namespace kv::shell {
namespace {

constexpr double kIconSize = 40;
constexpr double kIconTop = 20;
constexpr double kCaptionGap = 15;
constexpr double kCaptionInset = 4;
constexpr unsigned kHighlightColor = 0xEBEBEB;
constexpr const char* kNewMarkImage = "main_new_msg";

} // namespace

MultiColTableViewCell::MultiColTableViewCell(Style style, const QString& reuseIdentifier, std::vector<MainMenu> menues)
    : ui::TableViewCell(style, reuseIdentifier), m_mainMenues(std::move(menues))
{
    creatChildView();
}

std::vector<ui::Button*> MultiColTableViewCell::buttonArray() const
{
    std::vector<ui::Button*> out;
    for (const Item& item : m_items)
        out.push_back(item.button);
    return out;
}

void MultiColTableViewCell::creatChildView()
{
    const int n = static_cast<int>(m_mainMenues.size());
    // No items leaves m_columns and m_rows at zero and m_items empty, so layoutSubviews never
    // divides by zero.
    if (n == 0) return;
    m_columns = std::min(n, 3);
    // With 5 items there are 3 columns and (5 + 2) / 3 = 2 rows, and item 4 sits at row 1, column
    // 1.
    m_rows = (n + m_columns - 1) / m_columns;
    const QColor line = colorFromHex(kLineColor);
    for (int i = 0; i < n; ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        Item item;
        auto* button = new ui::Button();
        button->setBackgroundImage(imageWithColor(colorFromHex(kHighlightColor)), ui::StateHighlighted);
        // The tag is the only link from a button back to its item and is read in clickAction. The
        // closure captures the raw button, which the content view holds as a subview.
        button->setTag(kButtonTagBase + i);
        button->addTarget(ui::ControlEvent::TouchUpInside, [this, button] { clickAction(button); });
        contentView()->addSubview(button);
        item.button = button;
        // A line parts a row from the row after it, whatever the number of rows; the last
        // row meets the screen's edge, where a line would part it from nothing.
        if (row + 1 < m_rows) item.bottomLine = addBottomLineWithWidth(kLineWidth, line, button);
        // A vertical line parts two items of a row. The last item of a row of fewer reaches
        // the cell's right edge, where a line would part it from nothing.
        const int inRow = std::min(m_columns, n - row * m_columns);
        // With 5 items, row 0 has three, so items 0 and 1 get vertical lines; row 1 has two, so
        // item 3 gets one and item 4 none. Bottom lines go only on items 0 to 2.
        if (column + 1 < inRow) item.verticalLine = addVerticalLineWithWidth(kLineWidth, line, button);

        // This frame is provisional; layoutSubviews centres the icon once the button's width is
        // known.
        auto* icon = new ui::ImageView(QRectF(0, kIconTop, kIconSize, kIconSize));
        icon->setImage(ui::Image::named(QString::fromStdString(m_mainMenues[i].imageName)));
        icon->setBackgroundColor(Qt::transparent);
        icon->setContentMode(ui::ContentMode::ScaleAspectFit);
        button->addSubview(icon);
        item.icon = icon;

        auto* caption = new ui::Label();
        caption->setNumberOfLines(1);
        caption->setBackgroundColor(Qt::transparent);
        caption->setTextColor(ui::lightGrayColor());
        caption->setFont(ui::Label::systemFont(16, true));
        caption->setTextAlignment(Qt::AlignCenter);
        caption->setText(QString::fromStdString(m_mainMenues[i].text));
        button->addSubview(caption);
        item.caption = caption;
        m_items.push_back(item);
    }
    // Frames are computed only in layoutSubviews, so one layout pass is requested after all items
    // exist.
    setNeedsLayout();
}

void MultiColTableViewCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const double width = contentView()->bounds().width();
    const int n = static_cast<int>(m_items.size());
    for (int i = 0; i < n; ++i) {
        const Item& item = m_items[static_cast<size_t>(i)];
        if (!item.button) continue;
        const int row = i / m_columns;
        const int column = i % m_columns;
        // Equal widths across the whole row; a last row of fewer items shares it among them.
        const int inRow = std::min(m_columns, n - row * m_columns);
        // With a content width of 320 and 5 items, row 0 buttons are about 106.7 wide and row 1
        // buttons are 160, so item 4 sits at x 160, y 120.
        const double w = width / inRow;
        item.button->setFrame(QRectF(column * w, row * kRowHeight, w, kRowHeight));
        // Both lines sit inside the button: the bottom one at y 119 (120 minus the 1-point width),
        // and the vertical one against its right edge.
        if (item.bottomLine) item.bottomLine->setFrame(QRectF(0, kRowHeight - kLineWidth, w, kLineWidth));
        if (item.verticalLine) item.verticalLine->setFrame(QRectF(w - kLineWidth, 0, kLineWidth, kRowHeight));
        if (item.icon) item.icon->setFrame(QRectF((w - kIconSize) / 2, kIconTop, kIconSize, kIconSize));
        if (item.caption) {
            // The caption starts 75 points down (icon top 20, icon 40, gap 15). It is inset 4
            // points on each side, with the width clamped to zero for very narrow buttons, and it
            // takes its own text height.
            const double h = item.caption->intrinsicContentSize().height();
            item.caption->setFrame(
                QRectF(kCaptionInset, kIconTop + kIconSize + kCaptionGap, std::max(0.0, w - 2 * kCaptionInset), h));
        }
        // Any new-message mark is kept flush with the button's top-right corner as the width
        // changes; its size stays the same.
        for (ui::View* v : item.button->subviews()) {
            if (v->tag() == kNewMarkTag) v->setFrame(QRectF(QPointF(w - v->frame().width(), 0), v->frame().size()));
        }
    }
}

void MultiColTableViewCell::showNewGraphic(const std::string& key, bool show)
{
    // An unknown key gives position -1, and itemAt then returns null, so nothing changes.
    const int position = indexForCategory(key);
    const Item* item = itemAt(position);
    if (!item || !item->button) return;
    // Any existing mark is removed first, so repeated calls never stack marks, and show false only
    // removes.
    for (ui::View* v : item->button->subviews()) {
        if (v->tag() == kNewMarkTag) delete v;
    }
    if (!show) return;
    const ui::Image mark = ui::Image::named(QString::fromUtf8(kNewMarkImage));
    auto* view = new ui::ImageView(mark);
    view->setTag(kNewMarkTag);
    const QSizeF size = mark.size();
    // The mark is placed against the button's current width. If the button has not been laid out
    // yet, layoutSubviews moves the mark to the corner later.
    view->setFrame(QRectF(QPointF(item->button->frame().width() - size.width(), 0), size));
    item->button->addSubview(view);
}

int MultiColTableViewCell::indexForCategory(const std::string& key) const
{
    // With duplicate keys, only the first matching item is reachable through showNewGraphic.
    for (size_t i = 0; i < m_mainMenues.size(); ++i) {
        if (m_mainMenues[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

void MultiColTableViewCell::clickAction(ui::Button* button)
{
    // lock gives null once the delegate is destroyed, and the tap is then dropped.
    std::shared_ptr<MultiColTableViewCellDelegate> delegate = m_delegate.lock();
    if (!delegate || !button) return;
    // Item 2's button carries tag 1002, so position is 2. A tag outside the menu's range is
    // dropped.
    const int position = button->tag() - kButtonTagBase;
    if (position < 0 || position >= static_cast<int>(m_mainMenues.size())) return;
    // A copy: the delegate may rebuild the list, and this cell with it.
    const MainMenu item = m_mainMenues[static_cast<size_t>(position)];
    delegate->didSelectMenu(item);
}

ui::View* MultiColTableViewCell::addBottomLineWithWidth(double width, const QColor& color, ui::View* view)
{
    const QRectF b = view->bounds();
    // Built from the view's current bounds. The flexible width and top margin keep the line along
    // the bottom edge as the view grows.
    auto* line = new ui::View(QRectF(0, b.height() - width, b.width(), width));
    line->setBackgroundColor(color);
    line->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
    view->addSubview(line);
    return line;
}

ui::View* MultiColTableViewCell::addVerticalLineWithWidth(double width, const QColor& color, ui::View* view)
{
    const QRectF b = view->bounds();
    // Kept on the right edge by the flexible left margin, and stretched with the height.
    auto* line = new ui::View(QRectF(b.width() - width, 0, width, b.height()));
    line->setBackgroundColor(color);
    line->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleHeight);
    view->addSubview(line);
    return line;
}

const MultiColTableViewCell::Item* MultiColTableViewCell::itemAt(int position) const
{
    // Positions outside m_items give null, which every accessor below passes on.
    if (position < 0 || position >= static_cast<int>(m_items.size())) return nullptr;
    return &m_items[static_cast<size_t>(position)];
}

ui::View* MultiColTableViewCell::bottomLineAt(int position) const
{
    const Item* item = itemAt(position);
    // A QPointer reads null once its view has been deleted, so a removed part also gives null.
    return item ? item->bottomLine.data() : nullptr;
}

ui::View* MultiColTableViewCell::verticalLineAt(int position) const
{
    const Item* item = itemAt(position);
    return item ? item->verticalLine.data() : nullptr;
}

ui::ImageView* MultiColTableViewCell::iconAt(int position) const
{
    const Item* item = itemAt(position);
    return item ? item->icon.data() : nullptr;
}

ui::Label* MultiColTableViewCell::captionAt(int position) const
{
    const Item* item = itemAt(position);
    return item ? item->caption.data() : nullptr;
}

} // namespace kv::shell
