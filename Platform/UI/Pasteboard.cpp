/*
 * Provides a process-wide text pasteboard backed by the application clipboard, and a process-wide
 * edit menu controller. The controller stores its items and a target rectangle. Each call to
 * setMenuVisible first tears down any existing menu, then builds a fresh MenuView with one Button
 * per item laid side by side in the window. A button's tap goes back through performItem, which
 * hides the menu before running that item's action. The target is kept in its view's coordinates
 * and converted to window coordinates only when the menu is built, so setTargetRect must come
 * before showing.
 */
#include "Platform/UI/Pasteboard.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace ui {

Pasteboard& Pasteboard::general()
{
    // Function-local static: one pasteboard for the process, built on the first call.
    static Pasteboard board;
    return board;
}

QString Pasteboard::string() const
{
    // Reads the clipboard's current text on every call with nothing cached, so text copied in
    // another program shows up here.
    return QApplication::clipboard()->text();
}

void Pasteboard::setString(const QString& text)
{
    QApplication::clipboard()->setText(text);
}

namespace {

// Height of the bar alone; the menu view is kMenuHeight + kArrow tall, and the arrow takes the
// extra band above or below the bar.
constexpr double kMenuHeight = 36;
// The arrow's half-width at its base and also its height.
constexpr double kArrow = 8;

// A dark rounded bar of items with a small arrow towards the target.
class MenuView : public View {
public:
    // arrowX is the arrow tip's x in the menu's own coordinates. arrowDown places the bar at the
    // top with the arrow under it, pointing at a target below the menu; otherwise the arrow is on
    // top, pointing up.
    MenuView(const QRectF& frame, double arrowX, bool arrowDown, View* parent)
        : View(frame, parent), m_arrowX(arrowX), m_arrowDown(arrowDown)
    {}

protected:
    void drawRect(QPainter& painter, const QRectF&) override
    {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1E, 0x1E, 0x1E, 0xEE));
        // The bar fills the band the arrow leaves free: y 0 to 36 when the arrow points down, y 8
        // to 44 when it points up.
        const QRectF body = m_arrowDown ? QRectF(0, 0, width(), kMenuHeight) : QRectF(0, kArrow, width(), kMenuHeight);
        painter.drawRoundedRect(body, 7, 7);
        QPolygonF arrow;
        if (m_arrowDown)
            arrow << QPointF(m_arrowX - kArrow, kMenuHeight) << QPointF(m_arrowX + kArrow, kMenuHeight)
                  << QPointF(m_arrowX, kMenuHeight + kArrow);
        else
            arrow << QPointF(m_arrowX - kArrow, kArrow) << QPointF(m_arrowX + kArrow, kArrow) << QPointF(m_arrowX, 0);
        painter.drawPolygon(arrow);
    }

private:
    double m_arrowX;
    bool m_arrowDown;
};

} // namespace

MenuController& MenuController::shared()
{
    static MenuController menu;
    return menu;
}

void MenuController::setTargetRect(const QRectF& rect, View* view)
{
    m_target = rect;
    m_targetView = view;
}

bool MenuController::isMenuVisible() const
{
    // m_menu is a QPointer, so this also turns false once the menu widget is destroyed some other
    // way.
    return m_menu != nullptr;
}

View* MenuController::menuView() const
{
    return m_menu;
}

QRectF MenuController::itemFrame(int index) const
{
    // Returns an empty rect when there is no menu or the index is outside the items; subview index
    // is taken as item index.
    if (!m_menu || index < 0 || index >= static_cast<int>(m_items.size()))
        return {};
    const auto buttons = m_menu->subviews();
    if (index >= static_cast<int>(buttons.size()))
        return {};
    return buttons[static_cast<std::size_t>(index)]->frame();
}

// The second parameter, animated, is ignored: the menu appears and goes at once.
void MenuController::setMenuVisible(bool visible, bool)
{
    // Any existing menu is always removed first, so showing again rebuilds with the current items
    // and target. deleteLater rather than delete is used because this runs from inside a menu
    // button's own tap, through performItem.
    if (m_menu) {
        m_menu->hide();
        m_menu->deleteLater();
        m_menu = nullptr;
    }
    // Hiding, or showing with no items, ends here with no menu.
    if (!visible || m_items.empty())
        return;
    Window& window = Application::shared().window();
    QRectF target = m_target;
    // Only the top-left corner is converted; the size is kept as given.
    if (m_targetView)
        target.moveTopLeft(m_targetView->convertPointTo(m_target.topLeft(), &window));
    const QFont font = Label::systemFont(14);
    QFontMetricsF fm(font);
    std::vector<double> widths;
    double total = 0;
    for (const MenuItem& item : m_items) {
        // Each item is its title's width plus 24 of padding.
        widths.push_back(fm.horizontalAdvance(item.title) + 24);
        total += widths.back();
    }
    const double W = window.bounds().width();
    // Caps the menu's width at the window's width less a 4-point margin on each side.
    total = std::min(total, W - 8);
    // Centres the menu over the target, clamped to a 4-point margin; the max keeps the range valid
    // when the menu fills the window. Example: W=400, total=100 and a target centre at x=30 give
    // 30-50=-20, clamped to 4.
    const double x = std::clamp(target.center().x() - total / 2, 4.0, std::max(4.0, W - 4 - total));
    // The menu goes above only if at least 20 points remain over the bar and arrow. A target top
    // of 100 gives 100-36-8=56, so the menu sits above at y=56; a target top of 50 gives 6, so it
    // goes below at target.bottom().
    const bool above = target.top() - kMenuHeight - kArrow >= 20;
    const double y = above ? target.top() - kMenuHeight - kArrow : target.bottom();
    auto* menu = new MenuView(QRectF(x, y, total, kMenuHeight + kArrow),
                              std::clamp(target.center().x() - x, 12.0, total - 12), above, &window);
    double left = 0;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // Buttons fill only the bar's band (y 0 when above, y kArrow when below), leaving the
        // arrow band to MenuView's own drawing.
        auto* b = new Button(QRectF(left, above ? 0 : kArrow, widths[i], kMenuHeight), menu);
        b->setTitle(m_items[i].title);
        b->setTitleColor(Qt::white);
        b->setTitleFont(font);
        const int index = static_cast<int>(i);
        // Captures the index, not the item, so the action is looked up in the current items when
        // the tap happens.
        b->addTarget(ControlEvent::TouchUpInside, [this, index] { performItem(index); });
        left += widths[i];
    }
    menu->raise();
    m_menu = menu;
}

void MenuController::performItem(int index)
{
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return;
    // The action is copied before hiding, so it survives even if it replaces m_items or shows the
    // menu again.
    auto action = m_items[static_cast<std::size_t>(index)].action;
    setMenuVisible(false);
    if (action)
        action();
}

} // namespace ui
