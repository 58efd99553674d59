/*
 * Builds the cookbook's list row and its photo cells. The row owns a grid that does not scroll and
 * acts as its data source and delegate. setCookInfos stores the dishes and asks for layout, and
 * layoutSubviews then sizes the grid and reloads it. The grid's measures are read from the screen
 * once, when the row is built, while calculateConentHeight reads them again on each call for the
 * table's row height. Each item cell shows the dish at its own index, and a tap passes a copy of
 * that dish to the row's delegate.
 */
#include "Classes/school/CookbookCell.h"

#include "Classes/school/CookItemCell.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/Application.h"

#include <algorithm>

namespace kv::school {

namespace {

// Dishes per grid line; the grid's width, the line count and the row height all depend on it.
constexpr size_t kColumns = 3;

// Rounds up, so a part-filled line counts as a whole one: 7 dishes give (7 + 2) / 3 = 3 lines, and
// 0 dishes give 0.
size_t linesFor(size_t count)
{
    return (count + kColumns - 1) / kColumns;
}

} // namespace

// Exact matches only: a longer side of 736 or 667 points gets its own size, and any other value
// falls to the default, the same as the struct's defaults.
CookGridMeasures CookGridMeasures::forLongerSide(double points)
{
    if (points == 736)
        return {130.0f, 2.0f};
    if (points == 667)
        return {117.0f, 2.0f};
    return {99.0f, 1.5f};
}

// Uses the longer side, so the result is the same in either orientation.
CookGridMeasures CookGridMeasures::current()
{
    const QSizeF screen = ui::Application::shared().device().screenSize;
    return forLongerSide(std::max(screen.width(), screen.height()));
}

// Both subviews are built here, so the lazy getters already have them when the cell is first
// filled.
CookItemCell::CookItemCell(const QRectF& frame, const QString& reuseIdentifier)
    : ui::CollectionViewCell(reuseIdentifier)
{
    setFrame(frame);
    contentView()->setFrame(bounds());
    photoImageView();
    textLabel();
}

// The autoresizing mask keeps the photo filling the cell if the cell's frame changes after
// creation. Aspect-fill with masking crops the photo rather than letting it spill out.
ui::ImageView* CookItemCell::photoImageView()
{
    if (!m_photo) {
        m_photo = new ui::ImageView(bounds());
        m_photo->setContentMode(ui::ContentMode::ScaleAspectFill);
        m_photo->setMasksToBounds(true);
        m_photo->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        contentView()->addSubview(m_photo);
    }
    return m_photo;
}

// Asking for the photo first makes sure the label is added after it, so the label lies on top.
ui::Label* CookItemCell::textLabel()
{
    if (!m_text) {
        const QRectF photo = photoImageView()->frame();
        // A strip kNameHeight tall across the bottom of the photo. With a 99-point side it runs
        // from y = 74 to y = 99.
        m_text = new ui::Label(QRectF(0, photo.height() - kNameHeight, photo.width(), kNameHeight));
        // Black at 45% opacity, so the photo still shows through behind the white text.
        m_text->setBackgroundColor(QColor(0, 0, 0, qRound(0.45 * 255)));
        m_text->setTextAlignment(Qt::AlignCenter);
        m_text->setNumberOfLines(0);
        m_text->setFont(ui::Label::systemFont(13));
        m_text->setTextColor(Qt::white);
        m_text->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
        m_text->setTag(kNameTag);
        contentView()->addSubview(m_text);
    }
    return m_text;
}

// One reuse identifier for every row, so the table can hand a row of any day or dish type to
// cellForRow.
CookbookCell::CookbookCell() : ui::TableViewCell(Style::Default, QString::fromLatin1(kReuseIdentifier))
{
    // Read once: a reused row keeps the measures it was built with.
    m_measures = CookGridMeasures::current();
    m_titleLabel = new ui::Label(QRectF(10, 0, 300, 0));
    m_titleLabel->setNumberOfLines(0);
    m_titleLabel->setLineBreakMode(ui::LineBreakMode::WordWrap);
    m_titleLabel->setBackgroundColor(Qt::transparent);
    m_titleLabel->setFont(ui::Label::systemFont(15));
    m_titleLabel->setTextColor(Qt::black);
    contentView()->addSubview(m_titleLabel);
    setupCollectionView();
}

// Detaches the grid from this row before the row is gone. The QPointer is null if the grid was
// already destroyed.
CookbookCell::~CookbookCell()
{
    if (m_grid) {
        m_grid->setDataSource(nullptr);
        m_grid->setCollectionDelegate(nullptr);
    }
}

// The frame starts empty; relayoutForContent gives the grid its real size once there are dishes.
void CookbookCell::setupCollectionView()
{
    ui::FlowLayout layout;
    layout.itemSize = QSizeF(m_measures.side, m_measures.side);
    layout.minimumInteritemSpacing = m_measures.spacing;
    layout.minimumLineSpacing = m_measures.spacing;
    m_grid = new ui::CollectionView(QRectF(), layout);
    m_grid->setBackgroundColor(Qt::transparent);
    // The grid is as large as its content; it never scrolls, and a status-bar tap scrolls
    // the list around it, not the grid.
    m_grid->setScrollEnabled(false);
    m_grid->setScrollsToTop(false);
    m_grid->setDataSource(this);
    m_grid->setCollectionDelegate(this);
    contentView()->addSubview(m_grid);
}

// For 4 dishes with side 99 and spacing 1.5: rows = 2, giving 1.5 + 5 + 198 = 204.5.
double CookbookCell::calculateConentHeight(size_t count)
{
    const CookGridMeasures m = CookGridMeasures::current();
    if (count == 0)
        return m.spacing;
    const float rows = static_cast<float>(linesFor(count));
    // The first spacing term matches the grid's top offset. The gaps between lines use 5 points
    // here, while the grid itself uses the spacing.
    const float height = m.spacing + (5.0f * rows - 5.0f) + rows * m.side;
    return height;
}

// Only marks the row for layout; the grid is resized and reloaded in the next layout pass.
void CookbookCell::setCookInfos(std::vector<model::CookbookInfo> dishes)
{
    m_cookInfos = std::move(dishes);
    setNeedsLayout();
}

void CookbookCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    relayoutForContent();
}

// Sizes the grid exactly to its content. For 4 dishes at side 99 and spacing 1.5: cols = 3, rows =
// 2, width = 297 + 3 = 300, height = 198 + 1.5 = 199.5.
void CookbookCell::relayoutForContent()
{
    const size_t n = m_cookInfos.size();
    // An empty row keeps the grid's previous frame and contents and does not reload it.
    if (n == 0 || !m_grid)
        return;
    ui::FlowLayout layout = m_grid->layout();
    layout.itemSize = QSizeF(m_measures.side, m_measures.side);
    m_grid->setLayout(layout);
    // Fewer than three dishes narrow the grid to their own count, so 2 dishes give a width of 2 ×
    // side + spacing.
    const float cols = static_cast<float>(std::min(n, kColumns));
    const float rows = static_cast<float>(linesFor(n));
    const float s = m_measures.spacing;
    const float width = cols * m_measures.side + (cols - 1.0f) * s;
    const float height = rows * m_measures.side + (rows - 1.0f) * s;
    // Placed 10 points from the left edge, the same x as the title label, and one spacing down
    // from the top.
    m_grid->setFrame(QRectF(10, s, width, height));
    m_grid->reloadData();
}

// A reused cell keeps its old name and photo until it is refilled below.
ui::CollectionViewCell* CookbookCell::cellForItem(ui::CollectionView& grid, int item)
{
    const QString id = QString::fromLatin1(kItemIdentifier);
    // Dequeuing under any other identifier, or getting a cell of another class, leads to a new
    // cell built at the current side.
    auto* cell = dynamic_cast<CookItemCell*>(grid.dequeueReusableCell(id));
    if (!cell) {
        cell = new CookItemCell(QRectF(0, 0, m_measures.side, m_measures.side), id);
    }
    cell->setIndexPath(item);
    // Clears the old photo first, so a reused cell does not show the previous dish while the new
    // photo loads.
    cell->photoImageView()->setImage(ui::Image());
    // An index outside the list returns the cell with its photo cleared but its old name label
    // left unchanged.
    if (item < 0 || static_cast<size_t>(item) >= m_cookInfos.size())
        return cell;
    const model::CookbookInfo& dish = m_cookInfos[static_cast<size_t>(item)];
    cell->textLabel()->setText(QString::fromStdString(dish.name.value_or(std::string())));
    const std::string url = dish.photourl.value_or(std::string());
    WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(78, 78), WebImageTransformManager::BestFit);
    // An empty URL cancels any load still running on this image view. Otherwise a late reply for a
    // previous dish could fill the cell.
    if (!url.empty())
        setImageWithURL(*cell->photoImageView(), url, ui::Image(), WebImageRefreshCached);
    else
        cancelCurrentImageLoad(*cell->photoImageView());
    return cell;
}

// Nothing happens for an index outside the list or when no delegate is set.
void CookbookCell::didSelectItem(ui::CollectionView&, int item)
{
    if (item < 0 || static_cast<size_t>(item) >= m_cookInfos.size() || !m_cookDelegate)
        return;
    // The dish is copied, so the delegate gets its own value even if the dish list is replaced
    // meanwhile.
    const model::CookbookInfo dish = m_cookInfos[static_cast<size_t>(item)];
    m_cookDelegate->loadCookDetail(dish);
}

} // namespace kv::school
