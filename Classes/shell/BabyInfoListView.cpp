/*
 * Implements the baby switcher panel and its row cell. The panel copies the store's baby list
 * once, sizes itself to that count, and is both data source and delegate of a table inside it.
 * cellForRow marks the active baby and records its row; didSelectRow moves the check mark, saves
 * the chosen baby as active, posts kChangeActiveBaby and dismisses the panel. Each cell paints a
 * stretched background picture, chosen by the row's position, beneath the usual cell content.
 */
#include "Classes/shell/BabyInfoListView.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/session/Notifications.h"
#include "Classes/views/ColorAdditions.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Label.h"

namespace kv::shell {

namespace {
const QString kBabyInfoListViewCellIdentifier = QStringLiteral("ResourcesListIdentifier");

// A null store means the shared manager; the panel keeps the returned reference for its whole
// life.
kv::model::BabyInfoManager& storeOr(kv::model::BabyInfoManager* store)
{
    return store ? *store : kv::model::BabyInfoManager::sharedManager();
}

// A missing value gives an empty string.
QString text(const kv::model::Text& t)
{
    return QString::fromStdString(t.value_or(std::string()));
}
} // namespace

BabyRowCell::BabyRowCell(const QString& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCell::Style::Subtitle, reuseIdentifier)
{
    // The picture's rounded corners show the panel behind them.
    setBackgroundColor(Qt::transparent);
}

void BabyRowCell::setBackgroundName(const QString& name)
{
    m_backgroundName = name;
    // The stretchable form lets one picture fill rows of any width; update() asks for a redraw
    // with the new picture.
    m_background = ui::Image::named(name).stretchable(12, 12);
    update();
}

void BabyRowCell::drawRect(QPainter& painter, const QRectF& rect)
{
    // The background is painted first, so the base class's text and check mark land on top of it.
    m_background.draw(painter, bounds());
    ui::TableViewCell::drawRect(painter, rect);
}

BabyInfoListView::BabyInfoListView(ui::View* parentView, kv::model::BabyInfoManager* store)
    : kv::PopoverView(QSizeF(kWidth, heightFor(storeOr(store).babys().size())), parentView), m_store(storeOr(store))
{
    m_babyInfoArray = m_store.babys();
    // The list is taken once; the panel's size above came from the same store.
    updateFrameSize(QSizeF(kWidth, heightFor(m_babyInfoArray.size())));
    initUserList();
    setCornerRadius(10);
}

BabyInfoListView::~BabyInfoListView()
{
    // Clearing both links means no callback from the table reaches the panel while it is being
    // destroyed; the check skips this when the table is already gone.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void BabyInfoListView::initUserList()
{
    dismissButton()->setBackgroundColor(QColor(0, 0, 0, 191)); // black at alpha 0.75
    const ui::Image pattern = ui::Image::named(QStringLiteral("CB-bd.png"));
    // The pattern is applied only when the image loads.
    if (!pattern.isNull()) setBackgroundPattern(pattern.pixels(), pattern.scale());
    const double n = static_cast<double>(m_babyInfoArray.size());
    // The table sits 10 in from each side and 25 below the top, with one row height per baby;
    // heightFor's extra 50 then leaves 25 below it as well.
    m_table = new ui::TableView(QRectF(10, 25, kWidth - 20, kRowHeight * n), ui::TableView::Style::Plain, this);
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_table->setRowHeight(kRowHeight);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    m_table->reloadData();
}

ui::TableViewCell* BabyInfoListView::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    auto* cell = dynamic_cast<BabyRowCell*>(table.dequeueReusableCell(kBabyInfoListViewCellIdentifier));
    if (!cell) {
        cell = new BabyRowCell(kBabyInfoListViewCellIdentifier);
        cell->setFrame(QRectF(0, 0, table.bounds().width(), kRowHeight));
        // The picture follows the row's place in the list when the cell is made.
        const int count = static_cast<int>(m_babyInfoArray.size());
        QString name;
        // With 3 babies, rows 0, 1 and 2 get CB-1, CB-2 and CB-3; a single baby gets CB-4.png
        // alone.
        if (count == 1)
            name = QStringLiteral("CB-4.png");
        else if (ip.row == 0)
            name = QStringLiteral("CB-1");
        else if (ip.row == count - 1)
            name = QStringLiteral("CB-3");
        else
            name = QStringLiteral("CB-2");
        cell->setBackgroundName(name);
    }
    // The accessory is reset first, so a reused cell does not keep the check mark from the row it
    // showed before.
    cell->setAccessoryType(ui::TableViewCell::Accessory::None);
    // A row outside the copied list gets the cell back unfilled.
    if (ip.row < 0 || ip.row >= static_cast<int>(m_babyInfoArray.size())) return cell;
    const kv::model::BabyInfo& baby = m_babyInfoArray[ip.row];
    cell->textLabel()->setText(text(baby.name));
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    cell->textLabel()->setFont(ui::Label::systemFont(15));
    cell->textLabel()->setTextColor(kv::colorFromHex(0x404F5F));
    cell->detailTextLabel()->setText(text(baby.className));
    cell->detailTextLabel()->setFont(ui::Label::systemFont(11));
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    // The active baby's row is remembered as cells are built, so didSelectRow knows which check
    // mark to remove.
    if (baby.active) {
        cell->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
        m_selectIndexPath = ip;
    }
    return cell;
}

void BabyInfoListView::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Deselecting at once leaves no highlight; the check mark alone shows the choice.
    table.deselectRow(ip, false);
    if (ip.row < 0 || ip.row >= static_cast<int>(m_babyInfoArray.size())) return;
    if (m_selectIndexPath) {
        // When the table returns no cell for the old row, only the stored row changes.
        if (auto* old = table.cellForRow(*m_selectIndexPath)) old->setAccessoryType(ui::TableViewCell::Accessory::None);
    }
    if (auto* cell = table.cellForRow(ip)) cell->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
    m_selectIndexPath = ip;

    // A copy is marked active, saved and sent as the notification's object; the panel's own list
    // is left as it was.
    kv::model::BabyInfo baby = m_babyInfoArray[ip.row];
    baby.active = true;
    m_store.saveBaby(baby);
    platform::NotificationCenter::defaultCenter().post(kChangeActiveBaby, baby);
    dismiss();
}

} // namespace kv::shell
