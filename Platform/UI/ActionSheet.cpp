/*
 * Builds, lays out and removes action sheets in the window's view tree. The constructor fixes the
 * button order in m_buttons and records the sheet in alive(). showInView builds a panel holding a
 * rounded group, with the title and the non-cancel buttons, plus a separate cancel button; each is
 * found later by tag, and layoutSubviews stacks them upward from the bottom edge. A press runs
 * clickButton, which tells the delegate, and then dismissWithClickedButtonIndex, which removes the
 * sheet from shown(), tells the delegate again and deletes the sheet later.
 */
#include "Platform/UI/ActionSheet.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"

#include <QMouseEvent>

#include <algorithm>

namespace ui {

namespace {
// Sheets on screen, in the order shown; visibleSheets returns a copy.
std::vector<ActionSheet*>& shown()
{
    static std::vector<ActionSheet*> v;
    return v;
}
// Every sheet not yet destroyed, shown or not; the delegate destructor walks this list to clear
// pointers to itself.
std::vector<ActionSheet*>& alive()
{
    static std::vector<ActionSheet*> v;
    return v;
}
constexpr double kButtonHeight = 44;
constexpr double kMargin = 8;
constexpr double kGap = 8;
constexpr double kCornerRadius = 7;
// Button i carries tag kButtonTagBase + i, kept apart from the title and group tags, so
// viewWithTag finds each view.
constexpr int kButtonTagBase = 100;
constexpr int kTitleTag = 1;
constexpr int kGroupTag = 2;
} // namespace

ActionSheetDelegate::~ActionSheetDelegate()
{
    for (ActionSheet* s : alive()) {
        if (s->delegate() == this)
            s->setDelegate(nullptr);
    }
}

ActionSheet::ActionSheet(const QString& title, ActionSheetDelegate* delegate, const QString& cancelButtonTitle,
                         const QString& destructiveButtonTitle, const QStringList& otherButtonTitles)
    : m_title(title), m_delegate(delegate)
{
    // Indices follow insertion order. With destructive "Delete", others "A" and "B", and cancel
    // "Cancel", Delete is 0, A is 1, B is 2 and Cancel is 3. Without a destructive title the
    // others start at 0.
    if (!destructiveButtonTitle.isEmpty()) {
        m_destructiveIndex = 0;
        m_buttons << destructiveButtonTitle;
    }
    m_buttons << otherButtonTitles;
    if (!cancelButtonTitle.isEmpty()) {
        m_cancelIndex = static_cast<int>(m_buttons.size());
        m_buttons << cancelButtonTitle;
    }
    setBackgroundColor(QColor(0, 0, 0, 102));
    alive().push_back(this);
}

ActionSheet::~ActionSheet()
{
    std::erase(shown(), this);
    std::erase(alive(), this);
}

QString ActionSheet::buttonTitleAtIndex(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : QString();
}

std::vector<ActionSheet*> ActionSheet::visibleSheets()
{
    return shown();
}

void ActionSheet::showInView(View*)
{
    // A second call while shown does nothing, so a sheet is never pushed into shown() twice.
    if (m_showing)
        return;
    // The sheet covers the window and the keyboard goes down under it.
    Keyboard::shared().dismiss();
    Window& win = Application::shared().window();
    setFrame(win.bounds());
    setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    // Any earlier panel is removed, so viewWithTag cannot find buttons left over from it.
    delete m_panel.data();
    auto* panel = new View(QRectF(), this);
    m_panel = panel;
    // The title and the choices form one group with rounded corners, as the cancel button
    // below them is rounded.
    auto* group = new View(QRectF(), panel);
    group->setTag(kGroupTag);
    group->setCornerRadius(kCornerRadius);
    group->setMasksToBounds(true);
    if (!m_title.isEmpty()) {
        auto* title = new Label(QRectF(), group);
        title->setTag(kTitleTag);
        title->setText(m_title);
        title->setFont(Label::systemFont(13));
        title->setTextColor(QColor(0x8F, 0x8E, 0x94));
        title->setTextAlignment(Qt::AlignCenter);
        title->setNumberOfLines(0);
        title->setBackgroundColor(QColor(0xF8, 0xF8, 0xF8));
    }
    for (int i = 0; i < m_buttons.size(); ++i) {
        // The cancel button sits directly in the panel, outside the group, so it gets its own
        // rounded corners and a gap above it.
        auto* b = new Button(QRectF(), i == m_cancelIndex ? panel : group, Button::Type::System);
        b->setTag(kButtonTagBase + i);
        b->setTitle(m_buttons[i]);
        b->setTitleFont(Label::systemFont(20, i == m_cancelIndex));
        b->setBackgroundColor(QColor(0xF8, 0xF8, 0xF8));
        b->setBorderWidth(0.5);
        b->setBorderColor(QColor(0xDB, 0xDB, 0xDF));
        if (i == m_destructiveIndex)
            b->setTitleColor(QColor(0xFF, 0x3B, 0x30));
        if (i == m_cancelIndex)
            b->setCornerRadius(kCornerRadius);
        // The handler holds a QPointer, so a tap that arrives after the sheet is destroyed does
        // nothing.
        QPointer<ActionSheet> self(this);
        b->addTarget(ControlEvent::TouchUpInside, [self, i] {
            if (self)
                self->clickButton(i);
        });
    }
    win.addSubview(this);
    QWidget::show();
    // Children added under a widget that is already visible stay hidden until they are shown
    // explicitly.
    for (View* v : group->subviews())
        v->show();
    for (View* v : panel->subviews())
        v->show();
    panel->show();
    m_showing = true;
    shown().push_back(this);
    layoutSubviews();
}

QRectF ActionSheet::buttonFrame(int index) const
{
    if (!m_panel)
        return {};
    View* b = m_panel->viewWithTag(kButtonTagBase + index);
    if (!b)
        return {};
    // The button's origin is converted from its parent, the group or the panel, into the sheet's
    // coordinates.
    return QRectF(b->convertPointTo(QPointF(0, 0), this), b->frame().size());
}

void ActionSheet::layoutSubviews()
{
    if (!m_panel)
        return;
    const double w = bounds().width() - 2 * kMargin;
    // The group's views are placed inside the group, which starts at the panel's top.
    double y = 0;
    // The title's height is its text height at w - 32, plus 28. Example on a 320-wide sheet: w is
    // 304, the text is measured 272 wide, and 16-high text gives a 44-high title, so y becomes 44.
    if (auto* title = static_cast<Label*>(m_panel->viewWithTag(kTitleTag))) {
        const double h = title->textSizeForWidth(w - 32).height() + 28;
        title->setFrame(QRectF(0, y, w, h));
        y += h;
    }
    View* group = m_panel->viewWithTag(kGroupTag);
    for (int i = 0; i < m_buttons.size(); ++i) {
        View* b = m_panel->viewWithTag(kButtonTagBase + i);
        if (!b)
            continue;
        // The group ends at the cancel button: it takes the height so far, then an 8 gap opens.
        // Example: a 44 title and two buttons give a group 132 high, the cancel button starts at
        // 140, and y ends at 184.
        if (i == m_cancelIndex) {
            if (group)
                group->setFrame(QRectF(0, 0, w, y));
            y += kGap;
        }
        b->setFrame(QRectF(0, y, w, kButtonHeight));
        y += kButtonHeight;
    }
    // Without a cancel button every button is in the group, so the group spans all of y.
    if (group && m_cancelIndex < 0)
        group->setFrame(QRectF(0, 0, w, y));
    const QRectF bounds = this->bounds();
    // The panel sits kMargin above the bottom edge: on a 568-high sheet with y at 184, its top is
    // 568 - 184 - 8 = 376.
    m_panel->setFrame(QRectF(kMargin, bounds.height() - y - kMargin, w, y));
}

void ActionSheet::mousePressEvent(QMouseEvent* e)
{
    // Accepting the press keeps it from reaching the widgets behind the dimmed backdrop.
    e->accept();
}

void ActionSheet::mouseReleaseEvent(QMouseEvent* e)
{
    // A release outside the panel counts as the cancel button. With no cancel button, such a tap
    // does nothing and the sheet stays.
    if (m_panel && !m_panel->frame().contains(e->position()) && m_cancelIndex >= 0)
        clickButton(m_cancelIndex);
}

void ActionSheet::clickButton(int index)
{
    if (!m_showing || index < 0 || index >= m_buttons.size())
        return;
    // The delegate may delete the sheet during its callback; the QPointer shows whether the sheet
    // still exists before dismissing it.
    QPointer<ActionSheet> self(this);
    if (m_delegate)
        m_delegate->actionSheetClickedButtonAtIndex(*this, index);
    if (self)
        dismissWithClickedButtonIndex(index, true);
}

void ActionSheet::dismissWithClickedButtonIndex(int index, bool)
{
    if (!m_showing)
        return;
    // m_showing is cleared first, so a second dismiss, such as one from the delegate's callback,
    // returns at once.
    m_showing = false;
    std::erase(shown(), this);
    hide();
    removeFromSuperview();
    if (m_delegate)
        m_delegate->actionSheetDidDismissWithButtonIndex(*this, index);
    // Deletion waits for the event loop, so the delegate and the caller can still use the sheet
    // for the rest of this event.
    deleteLater();
}

} // namespace ui
