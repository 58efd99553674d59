/*
 * Lays out one section of equal-sized items in rows inside a scroll view, and keeps cell widgets
 * only for items whose frames meet the visible band. reloadData asks the data source for the
 * count, recomputes the content height and returns every shown cell to a pool keyed by reuse
 * identifier. updateVisibleCells then retires cells that left the band and asks the data source
 * for newly visible ones, which it may take back from the pool through dequeueReusableCell.
 * Selection is held as item indices in m_selected, apart from any cell, and copied onto each cell
 * when it is shown. Taps reach tapItem from the cells, and tapItem consults the delegate.
 */
#include "Platform/UI/CollectionView.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace ui {

CollectionViewCell::CollectionViewCell(const QString& reuseIdentifier)
    : View(QRectF()), m_reuseId(reuseIdentifier), m_content(new View(QRectF(), this))
{
    // The content view follows the cell's size through the autoresizing mask, and layoutSubviews
    // also sets it to the bounds.
    m_content->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
}

void CollectionViewCell::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void CollectionViewCell::layoutSubviews()
{
    m_content->setFrame(bounds());
}

void CollectionViewCell::mousePressEvent(QMouseEvent* e)
{
    // Accepting the press keeps the release coming to this cell instead of its parent, so the tap
    // can be reported.
    e->accept();
}

void CollectionViewCell::mouseReleaseEvent(QMouseEvent* e)
{
    // The release counts only inside the cell. m_collection stays null until a collection view
    // shows the cell.
    if (m_collection && rect().contains(e->position().toPoint()))
        m_collection->tapItem(m_item);
}

CollectionView::CollectionView(const QRectF& frame, const FlowLayout& layout, View* parent)
    : ScrollView(frame, parent), m_layout(layout)
{
    setAlwaysBounceVertical(true);
}

CollectionView::~CollectionView()
{
    setDelegate(nullptr);
}

void CollectionView::setCollectionDelegate(CollectionViewDelegate* d)
{
    m_delegate = d;
    // The one object serves as both the selection delegate and the scroll view delegate, since
    // CollectionViewDelegate derives from ScrollViewDelegate.
    setDelegate(d);
}

void CollectionView::setLayout(const FlowLayout& layout)
{
    m_layout = layout;
    reloadData();
}

int CollectionView::itemsPerRow() const
{
    // Example: width 320 with insets of 10 and 10 gives available 300; item 50 and spacing 10 give
    // (300+10)/(50+10)=5.17, so 5 per row. The 1e-9 stops an exact fit such as 5.0 from rounding
    // down to 4. A non-positive or too-wide item gives 1.
    const double available = frame().width() - m_layout.sectionInset.left - m_layout.sectionInset.right;
    const double w = m_layout.itemSize.width();
    if (w <= 0 || available < w)
        return 1;
    return std::max(
        1, static_cast<int>(std::floor(
               (available + m_layout.minimumInteritemSpacing) / (w + m_layout.minimumInteritemSpacing) + 1e-9)));
}

QRectF CollectionView::frameForItem(int item) const
{
    // An out-of-range item gets a null rect, and updateVisibleCells uses that to drop its cell.
    if (item < 0 || item >= m_count)
        return {};
    const int perRow = itemsPerRow();
    const int row = item / perRow, column = item % perRow;
    const double available = frame().width() - m_layout.sectionInset.left - m_layout.sectionInset.right;
    const QSizeF s = m_layout.itemSize;
    // The room left in a full row is shared between its gaps.
    const double gap =
        perRow > 1 ? std::max(m_layout.minimumInteritemSpacing, (available - perRow * s.width()) / (perRow - 1)) : 0;
    // Continuing the example: 300-5*50=50 spread over 4 gaps gives 12.5, so column 2 starts at
    // 10+2*62.5=135.
    const double x = m_layout.sectionInset.left + column * (s.width() + gap);
    const double y = m_layout.sectionInset.top + row * (s.height() + m_layout.minimumLineSpacing);
    return {x, y, s.width(), s.height()};
}

void CollectionView::reloadData()
{
    // Every shown cell goes back to the pool before the count changes, so the data source is asked
    // again for each visible item.
    for (auto& [item, cell] : m_visible)
        enqueue(cell);
    m_visible.clear();
    m_count = m_dataSource ? std::max(0, m_dataSource->numberOfItems(*this)) : 0;
    // Indices past the new count are dropped. Those still in range stay selected even if their
    // data changed.
    m_selected.erase(std::remove_if(m_selected.begin(), m_selected.end(), [this](int i) { return i >= m_count; }),
                     m_selected.end());
    // A ceiling division: 11 items at 5 per row make 3 rows, so the height is the top and bottom
    // insets plus 3*50 plus 2*10.
    const int rows = m_count == 0 ? 0 : (m_count + itemsPerRow() - 1) / itemsPerRow();
    const double height = m_layout.sectionInset.top + m_layout.sectionInset.bottom + rows * m_layout.itemSize.height() +
                          std::max(0, rows - 1) * m_layout.minimumLineSpacing;
    setContentSize(QSizeF(frame().width(), height));
    updateVisibleCells();
}

void CollectionView::enqueue(CollectionViewCell* cell)
{
    cell->hide();
    // -1 marks the cell as unbound, and tapItem rejects it.
    cell->m_item = -1;
    // A multimap, so several idle cells can share one identifier.
    m_pool.emplace(cell->reuseIdentifier(), cell);
}

CollectionViewCell* CollectionView::dequeueReusableCell(const QString& identifier)
{
    // With no idle cell for the identifier this returns nullptr, and the data source must create
    // one.
    auto it = m_pool.find(identifier);
    if (it == m_pool.end())
        return nullptr;
    CollectionViewCell* cell = it->second;
    m_pool.erase(it);
    cell->setSelected(false);
    cell->prepareForReuse();
    return cell;
}

void CollectionView::updateVisibleCells()
{
    if (!m_dataSource)
        return;
    // The visible band in content coordinates.
    const double top = contentOffset().y(), bottom = top + frame().height();
    for (auto it = m_visible.begin(); it != m_visible.end();) {
        const QRectF f = frameForItem(it->first);
        if (f.isNull() || f.bottom() < top || f.top() > bottom) {
            enqueue(it->second);
            it = m_visible.erase(it);
        } else {
            ++it;
        }
    }
    // Every item is scanned on each offset change. Items already shown are skipped.
    for (int i = 0; i < m_count; ++i) {
        const QRectF f = frameForItem(i);
        if (f.bottom() < top || f.top() > bottom || m_visible.count(i))
            continue;
        // If the data source returns null, the item is skipped and asked for again on the next
        // update.
        CollectionViewCell* cell = m_dataSource->cellForItem(*this, i);
        if (!cell)
            continue;
        cell->m_collection = this;
        cell->m_item = i;
        addSubview(cell);
        cell->setFrame(f);
        cell->show();
        // The cell's state comes from m_selected, since dequeueReusableCell cleared it on reuse.
        cell->setSelected(std::find(m_selected.begin(), m_selected.end(), i) != m_selected.end());
        m_visible[i] = cell;
    }
}

CollectionViewCell* CollectionView::cellForItem(int item) const
{
    auto it = m_visible.find(item);
    return it == m_visible.end() ? nullptr : it->second;
}

void CollectionView::tapItem(int item)
{
    if (item < 0 || item >= m_count)
        return;
    // With multiple selection, a tap on a chosen item deselects it without asking
    // shouldSelectItem. In single mode, tapping the chosen item asks again and sends didSelectItem
    // again.
    const bool selected = std::find(m_selected.begin(), m_selected.end(), item) != m_selected.end();
    if (selected && m_multiple) {
        deselectItem(item);
        if (m_delegate)
            m_delegate->didDeselectItem(*this, item);
        return;
    }
    if (m_delegate && !m_delegate->shouldSelectItem(*this, item))
        return;
    if (!m_multiple) {
        // This iterates over a copy from selectedItems(), because deselectItem erases from
        // m_selected inside the loop.
        for (int other : selectedItems()) {
            if (other != item) {
                deselectItem(other);
                if (m_delegate)
                    m_delegate->didDeselectItem(*this, other);
            }
        }
    }
    selectItem(item);
    if (m_delegate)
        m_delegate->didSelectItem(*this, item);
}

void CollectionView::selectItem(int item)
{
    if (item < 0 || item >= m_count)
        return;
    // No duplicate indices are kept.
    if (std::find(m_selected.begin(), m_selected.end(), item) == m_selected.end())
        m_selected.push_back(item);
    if (auto* cell = cellForItem(item))
        cell->setSelected(true);
}

void CollectionView::deselectItem(int item)
{
    // No range check is done here, and removing an absent item does nothing.
    m_selected.erase(std::remove(m_selected.begin(), m_selected.end(), item), m_selected.end());
    if (auto* cell = cellForItem(item))
        cell->setSelected(false);
}

std::vector<int> CollectionView::selectedItems() const
{
    return m_selected;
}

void CollectionView::resizeEvent(QResizeEvent* e)
{
    ScrollView::resizeEvent(e);
    // Items per row and the content width depend on the frame width, so a resize relays everything
    // out.
    reloadData();
}

} // namespace ui
