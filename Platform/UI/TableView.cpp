/*
 * Implements a scrolling table of sections and rows that reuses its cells. computeLayout asks the
 * data source and delegate for counts, titles and heights, and keeps each section's header, its
 * rows as (top, height) pairs and its footer in m_layout. A row with a positive estimate is marked
 * unmeasured and is measured only when it comes into the window. updateVisibleCells puts cells
 * whose rows left the window into a pool keyed by reuse identifier and asks the data source for
 * the rows that came in. When a callback changes the table in the middle, the pass starts again. A
 * cell hands its taps back through tapRow, which calls the delegate's will-select, deselect and
 * select callbacks.
 */
#include "Platform/UI/TableView.h"

#include "Platform/Core/Log.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace ui {

namespace {
constexpr double kAccessoryWidth = 30;
constexpr double kReorderWidth = 38;
constexpr double kPlainTitleHeight = 22;
constexpr double kGroupedTitleHeight = 38;
constexpr double kGroupedGap = 10;
// Rows laid out beyond this count are not drawn; a data source that claims more is wrong.
constexpr int kMaxRowsPerSection = 1000000;
constexpr int kMaxSections = 100000;

// A row's detail line: whether it holds a text decides where the row puts its title, so
// a change between none and some lays the row out again.
class DetailLabel : public Label {
public:
    // m_row is the cell that creates this label; only setNeedsLayout is called on it.
    DetailLabel(View* row, View* parent) : Label(QRectF(), parent), m_row(row) {}
    void setText(const QString& t) override
    {
        const bool had = !text().isEmpty();
        Label::setText(t);
        // Only a change between empty and non-empty text lays the row out again; an edit inside a
        // non-empty text does not.
        if (had != !t.isEmpty())
            m_row->setNeedsLayout();
    }

private:
    View* m_row;
};

// A section title of the table's own: its band spans the row, its text starts where the
// rows' text does.
class SectionTitleLabel : public Label {
public:
    static constexpr double kInset = 15;

protected:
    void drawTextInRect(QPainter& painter, const QRectF& rect) override
    {
        // Only the drawn text is inset, so a background colour on the label still fills the whole
        // band.
        Label::drawTextInRect(painter, rect.adjusted(kInset, 0, -kInset, 0));
    }
};
} // namespace

TableViewCell::TableViewCell(Style style, const QString& reuseIdentifier)
    : View(QRectF(0, 0, 320, 44)), m_style(style), m_reuseId(reuseIdentifier)
{
    setBackgroundColor(Qt::white);
    // The row's labels and image go into m_content, which layoutSubviews narrows to leave room for
    // the accessory.
    m_content = new View(bounds(), this);
    m_content->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    m_content->setUserInteractionEnabled(true);
}

Label* TableViewCell::textLabel()
{
    // Labels and the image view are made on first request, so a cell that is never asked for one
    // never has it.
    if (!m_text) {
        m_text = new Label(QRectF(), m_content);
        m_text->setFont(Label::systemFont(m_style == Style::Subtitle ? 16 : 17));
        // The row's own labels take no touch, as on the phone: a tap goes to what lies under
        // them (a field a screen put in the row) or to the row itself.
        m_text->setUserInteractionEnabled(false);
        m_text->show();
        setNeedsLayout();
    }
    return m_text;
}

Label* TableViewCell::detailTextLabel()
{
    // The Default style never gets a detail label, and callers receive null.
    if (!m_detail && m_style != Style::Default) {
        m_detail = new DetailLabel(this, m_content);
        m_detail->setUserInteractionEnabled(false);
        m_detail->setFont(Label::systemFont(m_style == Style::Subtitle ? 12 : 15));
        m_detail->setTextColor(m_style == Style::Subtitle ? Qt::black : QColor(0x8E, 0x8E, 0x93));
        if (m_style == Style::Value1)
            m_detail->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_detail->show();
        setNeedsLayout();
    }
    return m_detail;
}

ImageView* TableViewCell::imageView()
{
    if (!m_image) {
        // The picture is fitted with its aspect kept; layoutSubviews sizes the view from the
        // picture.
        m_image = new ImageView(QRectF(), m_content);
        m_image->setContentMode(ContentMode::ScaleAspectFit);
        m_image->show();
        setNeedsLayout();
    }
    return m_image;
}

void TableViewCell::setAccessoryType(Accessory a)
{
    m_accessory = a;
    setNeedsLayout();
}

void TableViewCell::setAccessoryView(View* v)
{
    // Replacing the accessory view deletes the old one; passing the same view again keeps it.
    if (m_accessoryView && m_accessoryView != v)
        delete m_accessoryView;
    m_accessoryView = v;
    if (v) {
        addSubview(v);
        v->show();
    }
    setNeedsLayout();
}

// The animation flag is ignored; only the highlight drawn by drawRect changes.
void TableViewCell::setSelected(bool selected, bool)
{
    m_selected = selected;
    update();
}

void TableViewCell::setHighlighted(bool highlighted, bool)
{
    m_highlighted = highlighted;
    update();
}

// Editing changes only the accessory room: accessoryWidth depends on it when the reorder grip is
// shown.
void TableViewCell::setEditing(bool editing, bool)
{
    m_editing = editing;
    setNeedsLayout();
}

void TableViewCell::setShowsReorderControl(bool on)
{
    m_reorder = on;
    setNeedsLayout();
}

// The room on the right: 38 while editing with the reorder grip, otherwise the custom view's width
// plus a 15-point margin, otherwise 30 for a drawn accessory, otherwise 0.
double TableViewCell::accessoryWidth() const
{
    if (m_editing && m_reorder)
        return kReorderWidth;
    if (m_accessoryView)
        return m_accessoryView->frame().width() + 15;
    return m_accessory == Accessory::None ? 0 : kAccessoryWidth;
}

void TableViewCell::layoutSubviews()
{
    QRectF b = bounds();
    double right = accessoryWidth();
    m_content->setFrame(QRectF(0, 0, b.width() - right, b.height()));
    if (m_accessoryView) {
        QSizeF s = m_accessoryView->frame().size();
        m_accessoryView->setFrame(QRectF(b.width() - 15 - s.width(), (b.height() - s.height()) / 2, s.width(), s.height()));
        // The custom accessory is hidden while the reorder grip takes its place.
        m_accessoryView->setHiddenView(m_editing && m_reorder);
    }
    QRectF c = m_content->bounds();
    double x = 15;
    // The picture is at most a content-height square, 15 points from the left, and the text starts
    // 15 points after it. A 60 by 60 picture in a 44-high row becomes 44 by 44 at x = 15, so the
    // text starts at 74.
    if (m_image && !m_image->image().isNull()) {
        QSizeF s = m_image->image().size().boundedTo(QSizeF(c.height(), c.height()));
        m_image->setFrame(QRectF(15, (c.height() - s.height()) / 2, s.width(), s.height()));
        x = m_image->frame().right() + 15;
    }
    // The text keeps a 15-point right margin; its width is never negative.
    double w = std::max(0.0, c.width() - x - 15);
    switch (m_style) {
    case Style::Default:
        if (m_text)
            m_text->setFrame(QRectF(x, 0, w, c.height()));
        break;
    case Style::Subtitle: {
        // Without a detail text the title stands alone, centred on the row as the
        // platform's subtitle cell does; with one the two lines share it.
        const bool detail = m_detail && !m_detail->text().isEmpty();
        if (m_text)
            m_text->setFrame(detail ? QRectF(x, c.height() * 0.1, w, c.height() * 0.45) : QRectF(x, 0, w, c.height()));
        if (m_detail)
            m_detail->setFrame(QRectF(x, c.height() * 0.55, w, c.height() * 0.35));
        break;
    }
    case Style::Value1:
    case Style::Value2:
        if (m_text)
            m_text->setFrame(QRectF(x, 0, w * 0.5, c.height()));
        if (m_detail)
            m_detail->setFrame(QRectF(x + w * 0.5, 0, w * 0.5, c.height()));
        break;
    }
}

void TableViewCell::drawRect(QPainter& painter, const QRectF& rect)
{
    // A cell whose selection style is None never shows a selected or highlighted fill.
    if ((m_selected || m_highlighted) && m_selectionStyle != SelectionStyle::None)
        painter.fillRect(rect, QColor(0xD9, 0xD9, 0xD9));
    QColor grey(0xC7, 0xC7, 0xCC);
    // Accessory glyphs are centred in the 30-point accessory strip, moved 4 points in from the
    // right edge.
    double cx = rect.right() - kAccessoryWidth / 2 - 4, cy = rect.center().y();
    painter.setPen(QPen(grey, 2));
    if (m_editing && m_reorder) {
        for (int i = -1; i <= 1; ++i)
            painter.drawLine(QPointF(rect.right() - 30, cy + i * 5), QPointF(rect.right() - 12, cy + i * 5));
    } else if (!m_accessoryView) {
        switch (m_accessory) {
        case Accessory::DisclosureIndicator:
            painter.drawPolyline(QPolygonF({QPointF(cx - 3, cy - 6), QPointF(cx + 3, cy), QPointF(cx - 3, cy + 6)}));
            break;
        case Accessory::Checkmark:
            painter.setPen(QPen(QColor(0, 122, 255), 2));
            painter.drawPolyline(QPolygonF({QPointF(cx - 6, cy), QPointF(cx - 2, cy + 5), QPointF(cx + 6, cy - 5)}));
            break;
        case Accessory::DetailButton:
        case Accessory::DetailDisclosureButton:
            painter.setPen(QPen(QColor(0, 122, 255), 1.5));
            painter.drawEllipse(QPointF(cx, cy), 9, 9);
            painter.drawText(QRectF(cx - 9, cy - 9, 18, 18), Qt::AlignCenter, QStringLiteral("i"));
            break;
        case Accessory::None:
            break;
        }
    }
    if (m_separator) {
        // One device pixel high along the bottom of the row as it is on screen (where the
        // next row starts), on the pixel grid, at whatever scale the row is drawn: a
        // thinner line would be blended into a paler colour.
        const double left = rect.left() + m_separatorInset.left;
        // The separator runs between the left and right separator insets and is skipped when they
        // leave no width.
        const double right = rect.right() - m_separatorInset.right;
        const QTransform toDevice = painter.deviceTransform();
        // Device pixels per point on the vertical axis; at a 2x scale this is 2, and the line is
        // half a point thick.
        const double perPoint = QLineF(toDevice.map(QPointF(0, 0)), toDevice.map(QPointF(0, 1))).length();
        if (right > left && perPoint > 0) {
            // The row's bottom is snapped to the nearest device pixel row and then mapped back
            // into the row's coordinates.
            const double bottomPixel = std::round(toDevice.map(QPointF(left, height())).y());
            const double bottom = toDevice.inverted().map(QPointF(0, bottomPixel)).y();
            painter.fillRect(QRectF(left, bottom - 1 / perPoint, right - left, 1 / perPoint), m_separatorColor);
        }
    }
}

void TableViewCell::setSeparator(const QColor& color, const EdgeInsets& inset)
{
    // Nothing is redrawn when nothing changed; placeCell calls this every time a cell is placed.
    if (color == m_separatorColor && inset == m_separatorInset)
        return;
    m_separatorColor = color;
    m_separatorInset = inset;
    update();
}

void TableViewCell::mousePressEvent(QMouseEvent* e)
{
    // The press is accepted so that the release comes back to this cell.
    e->accept();
    // Highlights only a cell that is in a table and is selectable.
    if (m_table && m_selectionStyle != SelectionStyle::None)
        setHighlighted(true);
}

void TableViewCell::mouseReleaseEvent(QMouseEvent* e)
{
    setHighlighted(false);
    // A release outside the cell cancels the tap.
    if (!m_table || !rect().contains(e->position().toPoint()))
        return;
    TableView* t = m_table;
    // The row is found by searching the table's visible cells, so a cell that is not among them
    // ignores the tap.
    if (auto ip = t->indexPathForCell(this)) {
        // On a cell with a detail button, a tap in the rightmost 30 points goes to the accessory
        // callback instead of selecting the row.
        if (e->position().x() >= width() - kAccessoryWidth &&
            (m_accessory == Accessory::DetailButton || m_accessory == Accessory::DetailDisclosureButton)) {
            if (t->tableDelegate())
                t->tableDelegate()->accessoryButtonTapped(*t, *ip);
            return;
        }
        t->tapRow(*ip);
    }
}

TableView::TableView(const QRectF& frame, Style style, View* parent) : ScrollView(frame, parent), m_style(style)
{
    setBackgroundColor(style == Style::Grouped ? QColor(0xEF, 0xEF, 0xF4) : QColor(Qt::white));
    setAlwaysBounceVertical(true);
}

TableView::~TableView()
{
    // Cells and section views are children and go with the widget tree.
    setDelegate(nullptr);
}

void TableView::setTableDelegate(TableViewDelegate* d)
{
    // The same object serves as the table's delegate and as the scroll view's delegate.
    m_delegate = d;
    setDelegate(d);
}

void TableView::setTableHeaderView(View* v)
{
    // Replacing the header deletes the old one. The reload that follows pools every visible cell
    // and clears the selection.
    if (m_tableHeader && m_tableHeader != v)
        delete m_tableHeader;
    m_tableHeader = v;
    if (v) {
        addSubview(v);
        v->show();
    }
    reloadData();
}

void TableView::setTableFooterView(View* v)
{
    if (m_tableFooter && m_tableFooter != v)
        delete m_tableFooter;
    m_tableFooter = v;
    if (v) {
        addSubview(v);
        v->show();
    }
    reloadData();
}

void TableView::clearSectionViews(const std::vector<View*>& previous)
{
    // A view the delegate gave again stays (a screen may keep its section views and
    // hand the same ones out on every layout); the others were ours and go, once each.
    std::set<View*> kept;
    // kept holds the views of the new layout; null entries in it match nothing, since null views
    // are skipped below.
    for (const auto& s : m_layout) {
        kept.insert(s.header);
        kept.insert(s.footer);
    }
    std::set<View*> gone;
    for (View* v : previous) {
        // gone stops a second delete of a view that served in more than one slot, such as one view
        // used as both header and footer.
        if (v && !kept.count(v) && gone.insert(v).second)
            delete v;
    }
}

bool TableView::valid(const IndexPath& ip) const
{
    // Checked against the stored layout, not against the data source, which may have changed
    // since.
    return ip.section >= 0 && ip.section < static_cast<int>(m_layout.size()) && ip.row >= 0 &&
           ip.row < static_cast<int>(m_layout[ip.section].rows.size());
}

int TableView::numberOfRows(int section) const
{
    if (section < 0 || section >= static_cast<int>(m_layout.size()))
        return 0;
    return static_cast<int>(m_layout[section].rows.size());
}

void TableView::computeLayout()
{
    // The old section views are collected before the layout is cleared, so clearSectionViews can
    // delete those not handed out again.
    std::vector<View*> previous;
    for (const auto& s : m_layout) {
        previous.push_back(s.header);
        previous.push_back(s.footer);
    }
    m_layout.clear();
    // The layout uses the table's current width; resizeEvent builds it again when the width
    // changes.
    double w = frame().width();
    double y = 0;
    if (m_tableHeader) {
        m_tableHeader->setFrame(QRectF(0, 0, w, m_tableHeader->frame().height()));
        y = m_tableHeader->frame().height();
    }
    // The count is clamped to between 0 and the limit, so a negative or huge answer cannot loop or
    // allocate without bound.
    int sections = m_dataSource ? std::clamp(m_dataSource->numberOfSections(*this), 0, kMaxSections) : 0;
    bool grouped = m_style == Style::Grouped;
    for (int s = 0; s < sections; ++s) {
        SectionLayout L;
        QString headerTitle = m_dataSource->titleForHeader(*this, s);
        QString footerTitle = m_dataSource->titleForFooter(*this, s);
        L.header = m_delegate ? m_delegate->viewForHeader(*this, s) : nullptr;
        L.footer = m_delegate ? m_delegate->viewForFooter(*this, s) : nullptr;
        // A negative height means the delegate gave none. It is then the given view's own height,
        // else a title's standard height, else the grouped gap or 0. A grouped section with a
        // header title and no view gets 38; a plain section with neither gets 0.
        double hh = m_delegate ? m_delegate->heightForHeader(*this, s) : -1;
        if (hh < 0) {
            if (L.header)
                hh = L.header->frame().height();
            else if (!headerTitle.isEmpty())
                hh = grouped ? kGroupedTitleHeight : kPlainTitleHeight;
            else
                hh = grouped ? kGroupedGap : 0;
        }
        double fh = m_delegate ? m_delegate->heightForFooter(*this, s) : -1;
        if (fh < 0) {
            if (L.footer)
                fh = L.footer->frame().height();
            else if (!footerTitle.isEmpty())
                fh = grouped ? kGroupedTitleHeight : kPlainTitleHeight;
            else
                fh = grouped ? kGroupedGap : 0;
        }
        // The table makes its own title view only when no view was given, a title exists and the
        // height leaves room for it.
        bool ownHeader = !L.header && !headerTitle.isEmpty() && hh > 0;
        bool ownFooter = !L.footer && !footerTitle.isEmpty() && fh > 0;
        if (ownHeader) {
            // Made without a parent: addSubview below attaches it, and clearSectionViews deletes
            // it after the next layout.
            auto* label = new SectionTitleLabel();
            label->setText(grouped ? headerTitle.toUpper() : headerTitle);
            label->setFont(Label::systemFont(grouped ? 13 : 15, !grouped));
            label->setTextColor(grouped ? QColor(0x6D, 0x6D, 0x72) : Qt::black);
            if (!grouped)
                label->setBackgroundColor(QColor(0xF7, 0xF7, 0xF7));
            L.header = label;
        }
        if (ownFooter) {
            auto* label = new Label(QRectF());
            label->setText(footerTitle);
            label->setFont(Label::systemFont(13));
            label->setTextColor(QColor(0x6D, 0x6D, 0x72));
            L.footer = label;
        }
        L.headerY = y;
        L.headerH = hh;
        y += hh;
        // Tops run on cumulatively and in order, which the binary searches in measureRows and
        // updateVisibleCellsPass rely on.
        int rows = std::clamp(m_dataSource->numberOfRows(*this, s), 0, kMaxRowsPerSection);
        L.rows.reserve(static_cast<size_t>(rows));
        L.measured.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            bool measured = true;
            // Lazy: a row with a positive estimate is laid out at that estimate now and measured
            // when it is shown.
            const double h = layoutHeight({s, r}, true, measured);
            L.rows.emplace_back(y, h);
            L.measured.push_back(measured);
            y += h;
        }
        L.footerY = y;
        L.footerH = fh;
        y += fh;
        for (View* v : {L.header, L.footer}) {
            if (!v)
                continue;
            addSubview(v);
            v->show();
        }
        // Section views span the row; a title of our own insets its text like the rows'.
        if (L.header)
            L.header->setFrame(QRectF(0, L.headerY, w, hh));
        if (L.footer) {
            double inset = ownFooter ? 15 : 0;
            // A footer title of the table's own is inset 15 points to line up with the row text; a
            // given view spans the full width.
            L.footer->setFrame(QRectF(inset, L.footerY, w - inset, fh));
        }
        m_layout.push_back(std::move(L));
    }
    // The old views are deleted only after the new layout exists, so any view handed out again is
    // known and kept.
    clearSectionViews(previous);
    if (m_tableFooter) {
        m_tableFooter->setFrame(QRectF(0, y, w, m_tableFooter->frame().height()));
        y += m_tableFooter->frame().height();
    }
    // The content height is the table header, plus every section's header, rows and footer, plus
    // the table footer.
    setContentSize(QSizeF(w, y));
}

double TableView::measuredHeight(const IndexPath& ip)
{
    const double h = m_delegate ? m_delegate->heightForRow(*this, ip) : -1;
    // A negative answer, or no delegate, means the table's default row height.
    return h < 0 ? m_rowHeight : h;
}

double TableView::layoutHeight(const IndexPath& ip, bool lazy, bool& measured)
{
    const double estimate = lazy && m_delegate ? m_delegate->estimatedHeightForRow(*this, ip) : -1;
    // An estimate of 0 or less counts as none, so the row is measured at once.
    measured = !(estimate > 0);
    return measured ? measuredHeight(ip) : estimate;
}

void TableView::shiftBelow(const IndexPath& ip, double delta)
{
    // Moves every later row in this section, its footer and all later sections by delta, keeping
    // the tops cumulative. Later headers and all footers move with the offsets; this section's
    // header is above ip and stays. The table header stays too. Shown cells are moved afterwards,
    // when a pass or placeCell sets their frames.
    SectionLayout& own = m_layout[ip.section];
    for (size_t r = static_cast<size_t>(ip.row) + 1; r < own.rows.size(); ++r)
        own.rows[r].first += delta;
    own.footerY += delta;
    for (size_t s = static_cast<size_t>(ip.section) + 1; s < m_layout.size(); ++s) {
        SectionLayout& L = m_layout[s];
        L.headerY += delta;
        for (auto& row : L.rows)
            row.first += delta;
        L.footerY += delta;
    }
    auto moveView = [delta](View* v) {
        if (v)
            v->setFrame(v->frame().translated(0, delta));
    };
    for (size_t s = static_cast<size_t>(ip.section); s < m_layout.size(); ++s) {
        if (s != static_cast<size_t>(ip.section))
            moveView(m_layout[s].header);
        moveView(m_layout[s].footer);
    }
    moveView(m_tableFooter);
    setContentSize(QSizeF(contentSize().width(), contentSize().height() + delta));
}

void TableView::setRowHeight(const IndexPath& ip, double h)
{
    // ip must be valid; it is not checked here.
    SectionLayout& L = m_layout[ip.section];
    // Marked measured even when the height is unchanged, so the row is not asked again.
    L.measured[ip.row] = true;
    const double delta = h - L.rows[ip.row].second;
    if (delta == 0)
        return;
    L.rows[ip.row].second = h;
    shiftBelow(ip, delta);
}

void TableView::measureRows()
{
    // One row at a time: each measure may move the rows after it (and the window).
    for (;;) {
        // The window is worked out again on every loop, as each measure or offset shift may move
        // it.
        const double top = contentOffset().y(), bottom = top + frame().height();
        std::optional<IndexPath> next;
        for (int s = 0; s < static_cast<int>(m_layout.size()) && !next; ++s) {
            const auto& rows = m_layout[s].rows;
            // Finds the first row whose bottom is below the top edge. For 44-point rows at 0, 44
            // and 88 with a top of 50, it finds the row at 44, whose bottom is at 88.
            auto first = std::upper_bound(rows.begin(), rows.end(), top,
                                          [](double t, const auto& row) { return t < row.first + row.second; });
            for (auto it = first; it != rows.end() && it->first < bottom; ++it) {
                const auto r = static_cast<size_t>(it - rows.begin());
                if (!m_layout[s].measured[r]) {
                    next = IndexPath{s, static_cast<int>(r)};
                    break;
                }
            }
        }
        if (!next)
            return;
        // The delegate may reload the table while it is asked, so ip is checked again before it is
        // used.
        const double h = measuredHeight(*next);
        // A data source that reloaded the table while it was asked: measured afresh.
        if (!valid(*next))
            continue;
        const double rowTop = m_layout[next->section].rows[next->row].first;
        const double before = m_layout[next->section].rows[next->row].second;
        setRowHeight(*next, h);
        const double delta = m_layout[next->section].rows[next->row].second - before;
        // A row reaching in from above grows upwards: the content below it stays put.
        if (delta != 0 && rowTop < top)
            shiftContentOffset(QPointF(0, delta));
    }
}

QRectF TableView::rectForRow(const IndexPath& ip) const
{
    // An invalid index path gives an empty rect.
    if (!valid(ip))
        return {};
    auto [y, h] = m_layout[ip.section].rows[ip.row];
    return QRectF(0, y, frame().width(), h);
}

QRectF TableView::rectForHeader(int section) const
{
    if (section < 0 || section >= static_cast<int>(m_layout.size()))
        return {};
    return QRectF(0, m_layout[section].headerY, frame().width(), m_layout[section].headerH);
}

QRectF TableView::rectForFooter(int section) const
{
    if (section < 0 || section >= static_cast<int>(m_layout.size()))
        return {};
    return QRectF(0, m_layout[section].footerY, frame().width(), m_layout[section].footerH);
}

View* TableView::headerView(int section) const
{
    return section >= 0 && section < static_cast<int>(m_layout.size()) ? m_layout[section].header : nullptr;
}

View* TableView::footerView(int section) const
{
    return section >= 0 && section < static_cast<int>(m_layout.size()) ? m_layout[section].footer : nullptr;
}

void TableView::enqueue(TableViewCell* cell)
{
    // A cell is hidden and its marks are cleared before pooling, so a reused cell starts plain.
    cell->hide();
    cell->setSelected(false);
    cell->setHighlighted(false);
    // A cell with no reuse identifier is deleted instead of pooled.
    if (cell->reuseIdentifier().isEmpty()) {
        delete cell;
        return;
    }
    m_pool.emplace(cell->reuseIdentifier(), cell);
}

TableViewCell* TableView::dequeueReusableCell(const QString& identifier)
{
    // Null when no cell with this identifier is pooled; the data source then makes a new one.
    // prepareForReuse runs before the cell goes back out.
    auto it = m_pool.find(identifier);
    if (it == m_pool.end())
        return nullptr;
    TableViewCell* cell = it->second;
    m_pool.erase(it);
    cell->prepareForReuse();
    return cell;
}

void TableView::placeCell(TableViewCell* cell, const IndexPath& ip)
{
    cell->setTable(this);
    // Only a cell not yet in the content host is added, so cells placed again are not added twice.
    if (cell->parentWidget() != contentHost())
        addSubview(cell);
    cell->setFrame(rectForRow(ip));
    cell->setShowsSeparator(m_separatorStyle != SeparatorStyle::None);
    cell->setSeparator(m_separatorColor, m_separatorInset);
    // The reorder grip appears only in editing mode and only for rows the data source lets move.
    bool movable = m_editing && m_dataSource && m_dataSource->canMoveRow(*this, ip);
    cell->setShowsReorderControl(movable);
    cell->setEditing(m_editing);
    // The selected mark follows m_selection, so a reused cell cannot keep another row's mark.
    cell->setSelected(m_selection && *m_selection == ip);
    // Laid out at once so its subviews match the new frame before willDisplayCell is called.
    cell->layoutIfNeeded();
}

void TableView::updateVisibleCells()
{
    if (!m_dataSource)
        return;
    if (m_updating) {
        // Asked for from inside a pass: a data source or delegate reloaded rows, the data
        // or the offset while it was asked for a cell or a height (a picture that arrived,
        // a row measured again). The pass starts over, or the rows that change took away
        // would stay empty until the next scroll.
        m_updateAgain = true;
        return;
    }
    // m_updating catches calls made from inside a pass; those calls set m_updateAgain, which the
    // pass checks after each callback.
    m_updating = true;
    // The bound stops a data source that changes the table every time it is asked; its
    // last pass shows the cells it makes whatever changes.
    constexpr int kMaxPasses = 16;
    int pass = 0;
    do {
        m_updateAgain = false;
        // Only the final pass is told it is the last; it keeps the cells it makes even when the
        // table changes meanwhile.
        updateVisibleCellsPass(pass == kMaxPasses - 1);
    } while (m_updateAgain && ++pass < kMaxPasses);
    if (m_updateAgain)
        platform::logError("ui", "table data source changed the table at every pass; some rows may show late");
    m_updateAgain = false;
    m_updating = false;
}

void TableView::updateVisibleCellsPass(bool last)
{
    // The heights of rows in the window are settled first, so the cells get their final frames.
    measureRows();
    if (m_updateAgain)
        return;
    double top = contentOffset().y(), bottom = top + frame().height();
    for (auto it = m_visible.begin(); it != m_visible.end();) {
        QRectF r = rectForRow(it->first);
        // A cell whose row is gone or has left the window goes back to the pool.
        if (!valid(it->first) || r.bottom() <= top || r.top() >= bottom) {
            enqueue(it->second);
            it = m_visible.erase(it);
        } else {
            if (it->second->frame() != r) // moved by a row measured above it
                it->second->setFrame(r);
            ++it;
        }
    }
    for (int s = 0; s < static_cast<int>(m_layout.size()); ++s) {
        const auto& rows = m_layout[s].rows;
        // First row that ends below the top edge.
        auto first = std::upper_bound(rows.begin(), rows.end(), top,
                                      [](double t, const auto& row) { return t < row.first + row.second; });
        for (auto it = first; it != rows.end() && it->first < bottom; ++it) {
            IndexPath ip{s, static_cast<int>(it - rows.begin())};
            // A row of zero height gets no cell, and a row already shown is skipped.
            if (it->second <= 0 || m_visible.count(ip))
                continue;
            TableViewCell* cell = m_dataSource->cellForRow(*this, ip);
            if (!cell) {
                platform::logError("ui", "table data source gave no cell for a row; showing an empty one");
                cell = new TableViewCell();
            }
            // One cell cannot be shown for two rows; this row stays empty for now.
            bool inUse = std::any_of(m_visible.begin(), m_visible.end(),
                                     [cell](const auto& kv) { return kv.second == cell; });
            if (inUse) {
                platform::logError("ui", "table data source gave a cell that is already shown");
                if (m_updateAgain)
                    return;
                continue;
            }
            // The table changed while the cell was made (its row's data too, perhaps): the
            // next pass makes it again and lays out the rest, as the layout this pass walks
            // may be gone.
            if (m_updateAgain && (!last || !valid(ip) || m_visible.count(ip))) {
                enqueue(cell);
                return;
            }
            // Registered before placeCell and willDisplayCell, so those callbacks can find the
            // cell through indexPathForCell.
            m_visible[ip] = cell;
            placeCell(cell, ip);
            if (m_delegate)
                m_delegate->willDisplayCell(*this, *cell, ip);
            cell->show();
            // A change made during willDisplayCell or show ends the pass; the next pass goes on
            // from the new layout.
            if (m_updateAgain)
                return;
        }
    }
}

void TableView::setSeparatorColor(const QColor& c)
{
    m_separatorColor = c;
    // Visible cells change at once; a pooled cell takes the new values from placeCell when it is
    // shown again.
    for (auto& [ip, cell] : m_visible)
        cell->setSeparator(m_separatorColor, m_separatorInset);
}

void TableView::setSeparatorInset(const EdgeInsets& inset)
{
    m_separatorInset = inset;
    for (auto& [ip, cell] : m_visible)
        cell->setSeparator(m_separatorColor, m_separatorInset);
}

void TableView::reloadData()
{
    // Every shown cell is pooled and the selection dropped before the layout is built again.
    for (auto& [ip, cell] : m_visible)
        enqueue(cell);
    m_visible.clear();
    m_selection.reset();
    computeLayout();
    updateVisibleCells();
}

void TableView::insertRows(const std::vector<IndexPath>& rows)
{
    // New rows at the ends of their sections are laid out after the rows there; anything
    // else (or a data source that disagrees) is laid out anew.
    bool append =
        m_dataSource && !rows.empty() && m_dataSource->numberOfSections(*this) == static_cast<int>(m_layout.size());
    std::map<int, std::set<int>> added;
    for (const IndexPath& ip : rows) {
        if (!append)
            break;
        if (ip.section < 0 || ip.section >= static_cast<int>(m_layout.size()))
            append = false;
        else
            added[ip.section].insert(ip.row);
    }
    for (const auto& [s, newRows] : added) {
        if (!append)
            break;
        const int old = static_cast<int>(m_layout[s].rows.size());
        const int now = std::clamp(m_dataSource->numberOfRows(*this, s), 0, kMaxRowsPerSection);
        // A section of 5 rows that gains rows 5 and 6 must now report 7. Rows {5, 6} pass; rows
        // {3, 6}, or a count of 8, fall back to reloadData.
        append =
            now == old + static_cast<int>(newRows.size()) && *newRows.begin() == old && *newRows.rbegin() == now - 1;
    }
    if (!append) {
        reloadData();
        return;
    }
    for (const auto& [s, newRows] : added) {
        SectionLayout& L = m_layout[s];
        // The new rows start where the old footer began.
        const double start = L.footerY;
        double y = start;
        for (int r : newRows) {
            bool measured = true;
            const double h = layoutHeight({s, r}, true, measured);
            L.rows.emplace_back(y, h);
            L.measured.push_back(measured);
            y += h;
        }
        // Measured from the last new row, which no row follows, so only the footer and later
        // sections move, by the total added height.
        shiftBelow({s, static_cast<int>(L.rows.size()) - 1}, y - start);
    }
    updateVisibleCells();
}

void TableView::reloadRows(const std::vector<IndexPath>& rows)
{
    // Only these rows' heights are asked again; a changed one moves the rows below it (a
    // long list would ask each row otherwise). The whole layout is made again only when
    // the rows are no longer there.
    bool relayout = !m_dataSource || m_dataSource->numberOfSections(*this) != static_cast<int>(m_layout.size());
    for (const IndexPath& ip : rows) {
        if (relayout)
            break;
        if (ip.section < 0 || ip.section >= static_cast<int>(m_layout.size()) ||
            m_dataSource->numberOfRows(*this, ip.section) != static_cast<int>(m_layout[ip.section].rows.size())) {
            relayout = true;
            break;
        }
    }
    if (relayout) {
        computeLayout();
    } else {
        for (const IndexPath& ip : rows) {
            // Each reloaded row is measured afresh; a changed height shifts everything below it.
            if (valid(ip))
                setRowHeight(ip, measuredHeight(ip));
        }
    }
    // Reloaded rows give up their cells so the data source is asked for fresh ones.
    for (const IndexPath& ip : rows) {
        auto it = m_visible.find(ip);
        if (it == m_visible.end())
            continue;
        enqueue(it->second);
        m_visible.erase(it);
    }
    for (auto& [ip, cell] : m_visible) {
        // The other shown cells are placed at their rows' frames, which may have moved.
        if (valid(ip))
            placeCell(cell, ip);
    }
    updateVisibleCells();
}

void TableView::resizeEvent(QResizeEvent* e)
{
    ScrollView::resizeEvent(e);
    // Only a change of width, with a layout present, builds the layout again and places the shown
    // cells anew.
    if (!m_layout.empty() && contentSize().width() != frame().width()) {
        computeLayout();
        for (auto& [ip, cell] : m_visible)
            placeCell(cell, ip);
        updateVisibleCells();
    }
}

TableViewCell* TableView::cellForRow(const IndexPath& ip) const
{
    auto it = m_visible.find(ip);
    return it == m_visible.end() ? nullptr : it->second;
}

std::vector<TableViewCell*> TableView::visibleCells() const
{
    std::vector<TableViewCell*> out;
    for (auto& [ip, cell] : m_visible)
        out.push_back(cell);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const
{
    std::vector<IndexPath> out;
    for (auto& [ip, cell] : m_visible)
        out.push_back(ip);
    return out;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const
{
    // A linear search through the visible cells.
    for (auto& [ip, c] : m_visible) {
        if (c == cell)
            return ip;
    }
    return std::nullopt;
}

void TableView::scrollToRow(const IndexPath& ip, ScrollPosition pos, bool animated)
{
    if (!valid(ip))
        return;
    // An unmeasured target is measured first, so the offset uses its real height.
    if (!m_layout[ip.section].measured[ip.row])
        setRowHeight(ip, measuredHeight(ip));
    QRectF r = rectForRow(ip);
    double h = frame().height();
    switch (pos) {
    case ScrollPosition::Top: setContentOffset(QPointF(0, r.top()), animated); break;
    // Middle centres the row: a row from 400 to 444 in a table 300 high gives an offset of 272.
    case ScrollPosition::Middle: setContentOffset(QPointF(0, r.center().y() - h / 2), animated); break;
    case ScrollPosition::Bottom: setContentOffset(QPointF(0, r.bottom() - h), animated); break;
    case ScrollPosition::None: scrollRectToVisible(r, animated); break;
    }
    updateVisibleCells();
}

void TableView::tapRow(const IndexPath& ip)
{
    // Ignored for an invalid row, when selection is off, or while editing unless selection during
    // editing is allowed.
    if (!valid(ip) || !m_allowsSelection || (m_editing && !m_allowsSelectionEditing))
        return;
    // The delegate may send the selection to another row, or cancel it by returning nullopt.
    std::optional<IndexPath> target = m_delegate ? m_delegate->willSelectRow(*this, ip) : ip;
    if (!target || !valid(*target))
        return;
    // The old row is deselected, and the delegate told, before the new one is selected. Tapping
    // the selected row again skips the deselect but still calls didSelectRow.
    if (m_selection && *m_selection != *target) {
        IndexPath old = *m_selection;
        m_selection.reset();
        if (auto* c = cellForRow(old))
            c->setSelected(false);
        if (m_delegate)
            m_delegate->didDeselectRow(*this, old);
    }
    m_selection = *target;
    if (auto* c = cellForRow(*target))
        c->setSelected(true);
    if (m_delegate)
        m_delegate->didSelectRow(*this, *target);
}

void TableView::selectRow(const IndexPath& ip, bool animated, ScrollPosition pos)
{
    if (!valid(ip))
        return;
    // Selection in code makes no delegate calls, for the old row or the new one.
    if (m_selection)
        deselectRow(*m_selection, false);
    m_selection = ip;
    // m_selection is set before scrolling, so a cell that the scroll creates is placed already
    // selected.
    if (pos != ScrollPosition::None)
        scrollToRow(ip, pos, animated);
    if (auto* c = cellForRow(ip))
        c->setSelected(true, animated);
}

void TableView::deselectRow(const IndexPath& ip, bool animated)
{
    // Only the row that is currently selected can be deselected.
    if (!m_selection || *m_selection != ip)
        return;
    m_selection.reset();
    if (auto* c = cellForRow(ip))
        c->setSelected(false, animated);
}

void TableView::setEditing(bool editing, bool animated)
{
    m_editing = editing;
    for (auto& [ip, cell] : m_visible) {
        // The grip is shown again for each visible row, since whether a row can move is asked
        // afresh on every change.
        cell->setShowsReorderControl(editing && m_dataSource && m_dataSource->canMoveRow(*this, ip));
        cell->setEditing(editing, animated);
        cell->layoutIfNeeded();
    }
}

bool TableView::moveRow(const IndexPath& from, const IndexPath& to)
{
    // Moves happen only in editing mode, from a valid row the data source lets move.
    if (!m_editing || !m_dataSource || !valid(from) || !m_dataSource->canMoveRow(*this, from))
        return false;
    // The destination may be one past the last row of its section only when moving
    // between sections.
    int rowsAtTo = numberOfRows(to.section) - (to.section == from.section ? 1 : 0);
    if (to.section < 0 || to.section >= numberOfSections() || to.row < 0 || to.row > rowsAtTo)
        return false;
    // Moving a row onto itself succeeds without telling the data source.
    if (from == to)
        return true;
    // Rearrange the shown cells the way the rows moved; the data source is not asked
    // for cells again, as on the phone.
    std::vector<std::vector<TableViewCell*>> rows(m_layout.size());
    for (size_t s = 0; s < m_layout.size(); ++s)
        rows[s].assign(m_layout[s].rows.size(), nullptr);
    for (auto& [ip, cell] : m_visible)
        rows[ip.section][ip.row] = cell;
    TableViewCell* moving = rows[from.section][from.row];
    rows[from.section].erase(rows[from.section].begin() + from.row);
    rows[to.section].insert(rows[to.section].begin() + to.row, moving);
    // The data source moves its own data before the layout is built from it again.
    m_dataSource->moveRow(*this, from, to);
    // Cleared without pooling; the cells are entered again from `rows` below.
    m_visible.clear();
    m_selection.reset();
    computeLayout();
    for (int s = 0; s < static_cast<int>(rows.size()) && s < numberOfSections(); ++s) {
        for (int r = 0; r < static_cast<int>(rows[s].size()); ++r) {
            TableViewCell* cell = rows[s][r];
            if (!cell)
                continue;
            if (r < numberOfRows(s)) {
                m_visible[{s, r}] = cell;
                placeCell(cell, {s, r});
            } else {
                enqueue(cell); // the data source disagrees with the move: re-read it
            }
        }
    }
    updateVisibleCells();
    return true;
}

void TableView::commitEditing(const IndexPath& ip)
{
    if (!valid(ip) || !m_dataSource || !m_dataSource->canEditRow(*this, ip))
        return;
    // Without a delegate the style is Delete.
    EditingStyle style = m_delegate ? m_delegate->editingStyleForRow(*this, ip) : EditingStyle::Delete;
    if (style == EditingStyle::None)
        return;
    m_dataSource->commitEditingStyle(*this, style, ip);
}

int TableView::cellCount() const
{
    // Counts the visible cells and the pooled ones.
    return static_cast<int>(m_visible.size() + m_pool.size());
}

} // namespace ui
