/*
 * Builds a search bar out of a text field with a drawn magnifier and a cancel button that starts
 * hidden, plus a controller that turns the bar's delegate events into an active search mode. The
 * bar passes typing, the search key and the cancel tap to its delegate. It also catches presses on
 * an unfocused field, so the delegate can refuse the start of editing. The controller makes itself
 * the bar's delegate and creates its results table on first use inside the contents screen's view.
 * Activating places that table just below the bar and reloads it; ending clears the text, hides
 * the cancel button and the table, and lowers the keyboard.
 */
#include "Platform/UI/SearchDisplayController.h"

#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ViewController.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>

namespace ui {

namespace {

// The magnifier in front of a search field's text: a ring with a handle in the
// placeholder's grey. A touch on it goes to the field.
class Magnifier : public View {
public:
    static constexpr double kSide = 14;

    Magnifier() : View(QRectF(0, 0, kSide, kSide)) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void drawRect(QPainter& p, const QRectF&) override
    {
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0x8E, 0x8E, 0x93), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The ring spans 1 to 9.5 and the handle ends at 12.8, so both strokes, with the 1.5 pen,
        // stay inside the 14-point square.
        p.drawEllipse(QRectF(1, 1, 8.5, 8.5));
        p.drawLine(QPointF(8.6, 8.6), QPointF(12.8, 12.8));
    }
};

// The search bar's field: the magnifier sits inside the rounded edge and the text (and
// the placeholder) starts after it, clear of the rounding.
class SearchField : public TextField {
public:
    static constexpr double kInset = 7;
    static constexpr double kGap = 5;

    explicit SearchField(View* parent) : TextField(QRectF(), parent)
    {
        setLeftView(new Magnifier);
        setLeftViewMode(ViewMode::Always);
    }

    // Centres the left view vertically, kInset in from the left edge: a 14-point magnifier in
    // bounds (0, 0, 200, 28) lands at (7, 7, 14, 14).
    QRectF leftViewRectForBounds(const QRectF& bounds) const override
    {
        const QSizeF s = leftView() ? leftView()->frame().size() : QSizeF();
        return {bounds.left() + kInset, bounds.top() + (bounds.height() - s.height()) / 2, s.width(), s.height()};
    }
    QRectF textRectForBounds(const QRectF& bounds) const override
    {
        // For those bounds the magnifier ends at 21, so the text starts at 26 and is 200 - 4 - 26
        // = 170 wide, clamped at zero on narrow fields.
        const double left = leftViewRectForBounds(bounds).right() + kGap;
        return QRectF(left, bounds.top(), std::max(0.0, bounds.right() - 4 - left), bounds.height());
    }
};

} // namespace

SearchBar::SearchBar(const QRectF& frame, View* parent)
    : View(frame.isNull() ? QRectF(0, 0, 320, kHeight) : frame, parent), m_field(new SearchField(this)),
      m_cancel(new Button(QRectF(), this))
{
    setBackgroundColor(QColor(0xC9, 0xC9, 0xCE));
    m_field->setBackgroundColor(Qt::white);
    m_field->setCornerRadius(5);
    m_field->setPlaceholder(QStringLiteral("搜索"));
    m_field->setClearButtonMode(ViewMode::WhileEditing);
    // m_reporting is true only while setText runs, so a change made in code is dropped here and
    // only edits reach the delegate.
    m_field->addTarget(ControlEvent::EditingChanged, [this] {
        if (m_delegate && !m_reporting)
            m_delegate->searchBarTextDidChange(*this, text());
    });
    // The search key only reports a click to the delegate; the field gets false back from this
    // hook.
    m_field->shouldReturn = [this](TextField&) {
        if (m_delegate)
            m_delegate->searchBarSearchButtonClicked(*this);
        return false;
    };
    m_cancel->setTitle(QStringLiteral("取消"));
    m_cancel->setTitleColor(QColor(0, 122, 255));
    m_cancel->addTarget(ControlEvent::TouchUpInside, [this] {
        if (m_delegate)
            m_delegate->searchBarCancelButtonClicked(*this);
    });
    m_cancel->setHiddenView(true);
    // A tap on the field (its text or its magnifier) asks the delegate first.
    m_field->editor()->installEventFilter(this);
    // The editor receives presses on the text; the field itself receives those that pass through
    // the magnifier.
    m_field->installEventFilter(this);
    layoutSubviews();
}

QString SearchBar::text() const
{
    return m_field->text();
}

void SearchBar::setText(const QString& t)
{
    // A text set in code is not the user's typing: the delegate hears nothing.
    m_reporting = true;
    m_field->setText(t);
    // The flag is false again for the next edit, so only a change reported while the field's
    // setText runs is silenced.
    m_reporting = false;
}

QString SearchBar::placeholder() const
{
    return m_field->placeholder();
}

void SearchBar::setPlaceholder(const QString& p)
{
    m_field->setPlaceholder(p);
}

void SearchBar::setShowsCancelButton(bool on)
{
    m_showsCancel = on;
    m_cancel->setHiddenView(!on);
    // The field's width depends on whether the cancel button takes room, so the layout runs again.
    layoutSubviews();
}

// Nothing happens if the field already has focus, so the delegate is not asked twice. A refusal
// leaves the focus as it was and sends no did-begin.
void SearchBar::becomeFirstResponder()
{
    if (m_field->isFirstResponder())
        return;
    if (m_delegate && !m_delegate->searchBarShouldBeginEditing(*this))
        return;
    m_field->becomeFirstResponder();
    if (m_delegate)
        m_delegate->searchBarTextDidBeginEditing(*this);
}

// Did-end is reported only when the field really had focus, so repeated calls stay quiet.
void SearchBar::resignFirstResponder()
{
    if (!m_field->isFirstResponder())
        return;
    m_field->resignFirstResponder();
    if (m_delegate)
        m_delegate->searchBarTextDidEndEditing(*this);
}

bool SearchBar::isFirstResponder() const
{
    return m_field->isFirstResponder();
}

void SearchBar::pressSearch()
{
    // Goes through the field's return path, so the shouldReturn hook set in the constructor
    // reports the click.
    m_field->pressReturn();
}

bool SearchBar::eventFilter(QObject* watched, QEvent* event)
{
    // Only presses on an unfocused field are caught. A refused begin consumes the press; an
    // accepted one lets it go on to the field.
    if ((watched == m_field->editor() || watched == m_field) && event->type() == QEvent::MouseButtonPress &&
        !isFirstResponder()) {
        becomeFirstResponder();
        return !isFirstResponder(); // a refused begin keeps the touch from the field
    }
    return View::eventFilter(watched, event);
}

void SearchBar::layoutSubviews()
{
    const QRectF b = bounds();
    double right = 8;
    if (m_showsCancel) {
        // For a title 30 wide on a 320 bar, w is 46: the button spans 270 to 316, right is 54, and
        // the field runs from 8 with a width of 258, ending 4 before the button.
        const double w = QFontMetricsF(m_cancel->titleFont()).horizontalAdvance(QStringLiteral("取消")) + 16;
        m_cancel->setFrame(QRectF(b.width() - w - 4, 0, w, b.height()));
        right = w + 8;
    }
    m_field->setFrame(QRectF(8, 8, std::max(0.0, b.width() - 8 - right), b.height() - 16));
}

SearchDisplayController::SearchDisplayController(SearchBar* bar, ViewController* contents)
    : m_bar(bar), m_contents(contents)
{
    // The controller becomes the bar's delegate at once, replacing any delegate set earlier.
    if (m_bar)
        m_bar->setDelegate(this);
}

SearchDisplayController::~SearchDisplayController()
{
    // Detaches from the bar and the table so neither calls back into this controller; the
    // QPointers skip views that are already gone.
    if (m_bar)
        m_bar->setDelegate(nullptr);
    if (m_results) {
        m_results->setDataSource(nullptr);
        m_results->setTableDelegate(nullptr);
    }
}

TableView* SearchDisplayController::searchResultsTableView()
{
    // The table is created on first request, hidden, in the contents screen's view, with the data
    // source and delegate stored so far. It stays null while there is no contents screen.
    if (!m_results && m_contents) {
        m_results = new TableView(QRectF(), TableView::Style::Plain, m_contents->view());
        m_results->setDataSource(m_dataSource);
        m_results->setTableDelegate(m_tableDelegate);
        m_results->setHiddenView(true);
    }
    return m_results;
}

void SearchDisplayController::setSearchResultsDataSource(TableViewDataSource* ds)
{
    // Stored as well as applied, so a table created later still receives it.
    m_dataSource = ds;
    if (m_results)
        m_results->setDataSource(ds);
}

void SearchDisplayController::setSearchResultsDelegate(TableViewDelegate* d)
{
    m_tableDelegate = d;
    if (m_results)
        m_results->setTableDelegate(d);
}

void SearchDisplayController::placeResults()
{
    TableView* results = searchResultsTableView();
    if (!results || !m_contents || !m_bar)
        return;
    View* host = m_contents->view();
    // The bar's origin is converted into the host's coordinates: a bar at y 64 and 44 high on a
    // 568-high host gives a table from 108 that is 460 high.
    const QPointF barTop = m_bar->convertPointTo(QPointF(0, 0), host);
    const double top = barTop.y() + m_bar->frame().height();
    results->setFrame(QRectF(0, top, host->bounds().width(), std::max(0.0, host->bounds().height() - top)));
    // The table goes above the screen's list, and the bar then goes above the table.
    results->raise();
    m_bar->raise();
}

void SearchDisplayController::setActive(bool active, bool)
{
    // The animated flag is ignored. A call with the current state does nothing, so each callback
    // fires once per change.
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        if (m_delegate)
            m_delegate->searchDisplayControllerWillBeginSearch(*this);
        if (m_bar)
            m_bar->setShowsCancelButton(true);
        placeResults();
        if (m_results) {
            m_results->setHiddenView(false);
            m_results->reloadData();
        }
        return;
    }
    if (m_bar) {
        // setText does not report to the delegate, so clearing the text here does not turn the
        // search back on through searchBarTextDidChange.
        m_bar->setText({});
        m_bar->setShowsCancelButton(false);
        m_bar->resignFirstResponder();
    }
    if (m_results)
        m_results->setHiddenView(true);
    if (m_delegate)
        m_delegate->searchDisplayControllerDidEndSearch(*this);
}

bool SearchDisplayController::searchBarShouldBeginEditing(SearchBar&)
{
    setActive(true);
    // Beginning to edit turns the search on and never refuses the focus.
    return true;
}

void SearchDisplayController::searchBarTextDidChange(SearchBar&, const QString& text)
{
    // Typing turns the search on if it is off. Without a display delegate every change reloads the
    // results.
    if (!m_active)
        setActive(true);
    if (!m_delegate || m_delegate->shouldReloadTableForSearchString(*this, text)) {
        if (TableView* results = searchResultsTableView())
            results->reloadData();
    }
}

void SearchDisplayController::searchBarSearchButtonClicked(SearchBar& bar)
{
    if (m_delegate)
        m_delegate->searchBarSearchButtonClicked(bar);
}

void SearchDisplayController::searchBarCancelButtonClicked(SearchBar&)
{
    // Ending the search also clears the bar's text and lowers its keyboard.
    setActive(false);
}

} // namespace ui
