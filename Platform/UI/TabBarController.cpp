/*
 * Builds a tab container whose root view is split into a content area and a bottom bar with one
 * TabButton per child controller. The selected child's view fills the content area.
 * `setViewControllers` resets the selection to the first tab. `setSelectedIndex` swaps the views
 * and, while this controller is visible, brackets the swap with appearance calls on both children.
 * The bar's buttons are rebuilt only when the list of children changes or the view loads; a change
 * of selection only moves the selected marks. Each child is registered as contained while listed
 * and is detached when removed or when this controller is destroyed.
 */
#include "Platform/UI/TabBarController.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"

#include <QPainter>

namespace ui {

namespace {

// A tab's button: with a picture for the item, the picture (the selected one when the
// tab is chosen) above the title; without one, the title alone.
class TabButton : public Button {
public:
    TabButton(const QRectF& frame, View* parent) : Button(frame, parent) {}

protected:
    // The picture is at most 30 by 30, centred horizontally 4 points below the top. The title sits
    // in a 14-point band that ends 2 points above the bottom. When there is no picture for the
    // current state, the plain Button drawing is used.
    void drawRect(QPainter& painter, const QRectF& rect) override
    {
        Image picture = imageForState(state());
        if (picture.isNull()) {
            Button::drawRect(painter, rect);
            return;
        }
        const QSizeF size = picture.size().boundedTo(QSizeF(30, 30));
        picture.draw(painter, QRectF(QPointF(rect.center().x() - size.width() / 2, rect.top() + 4), size));
        painter.setFont(titleFont());
        painter.setPen(titleColorForState(state()));
        painter.drawText(QRectF(rect.left(), rect.bottom() - 16, rect.width(), 14),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, currentTitle());
    }
};

} // namespace

QColor& TabBarController::selectedTitleColor()
{
    // Returned by reference so start-up code can assign it before the bars are built; rebuildBar
    // reads it for each button.
    static QColor c(0, 122, 255);
    return c;
}

TabBarController::TabBarController() = default;

TabBarController::~TabBarController()
{
    // Every child is detached so none still names this controller as its container.
    for (auto& vc : m_tabs)
        vc->setParentForContainer(nullptr);
}

void TabBarController::loadView()
{
    QSizeF s = Application::shared().device().screenSize;
    auto* root = new View(QRectF(QPointF(0, 0), s));
    root->setBackgroundColor(Qt::white);
    setView(root);
    // The content area fills the screen above the bar; the bar keeps to the bottom edge through
    // its flexible top margin.
    m_content = new View(QRectF(0, 0, s.width(), s.height() - kTabBarHeight), root);
    m_content->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    m_bar = new View(QRectF(0, s.height() - kTabBarHeight, s.width(), kTabBarHeight), root);
    m_bar->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    m_bar->setBackgroundColor(QColor(0xF7, 0xF7, 0xF7));
    // The bar exists only from here on; any earlier rebuildBar call returned at once.
    rebuildBar();
    // A tab list set before the view loaded is shown now.
    if (auto* sel = selectedViewController()) {
        View* v = sel->view();
        v->setFrame(m_content->bounds());
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        m_content->addSubview(v);
    }
}

void TabBarController::rebuildBar()
{
    if (!m_bar)
        return;
    // The old buttons are deleted here, which is why setSelectedIndex, running from a button's own
    // action, only updates the marks and never calls this.
    for (View* v : m_bar->subviews())
        delete v;
    int n = static_cast<int>(m_tabs.size());
    if (n == 0)
        return;
    // The buttons share the bar equally: in a 320-point bar with 4 tabs each is 80 wide, at x = 0,
    // 80, 160 and 240.
    double w = m_bar->frame().width() / n;
    for (int i = 0; i < n; ++i) {
        const TabBarItem& item = m_tabs[i]->tabBarItem();
        auto* b = new TabButton(QRectF(i * w, 0, w, kTabBarHeight), m_bar);
        b->setTitle(item.title);
        if (!item.imageName.isEmpty())
            b->setImage(Image::named(item.imageName));
        if (!item.selectedImageName.isEmpty())
            b->setImage(Image::named(item.selectedImageName), StateSelected);
        b->setTitleColor(QColor(0x92, 0x92, 0x92));
        b->setTitleColor(selectedTitleColor(), StateSelected);
        b->setTitleFont(Label::systemFont(10));
        b->setSelected(i == m_selected);
        // The tag is index + 1; setSelectedIndex finds a tab's button by this tag.
        b->setTag(i + 1);
        // Captures the index; the buttons are rebuilt whenever the tab list changes, so the index
        // always matches m_tabs.
        b->addTarget(ControlEvent::TouchUpInside, [this, i] { setSelectedIndex(i); });
        b->show();
    }
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs)
{
    // Taken before the list changes so its view can be removed once the new tabs are in.
    ViewController* from = selectedViewController();
    for (auto& vc : m_tabs)
        vc->setParentForContainer(nullptr);
    m_tabs.clear();
    for (auto& vc : vcs) {
        // Null entries are dropped, so indices count only the non-null controllers.
        if (vc) {
            vc->setParentForContainer(this);
            m_tabs.push_back(vc);
        }
    }
    // Always the first tab, or none for an empty list; no appearance calls are made for this
    // switch.
    m_selected = m_tabs.empty() ? -1 : 0;
    if (from && from->isViewLoaded())
        from->view()->removeFromSuperview();
    // The new first tab's view goes in only once this controller's view is loaded; otherwise
    // loadView adds it later.
    if (isViewLoaded() && m_selected >= 0) {
        View* v = m_tabs[0]->view();
        v->setFrame(m_content->bounds());
        m_content->addSubview(v);
    }
    rebuildBar();
}

ViewController* TabBarController::selectedViewController() const
{
    // Null when nothing is selected or the index no longer fits the list.
    return m_selected >= 0 && m_selected < static_cast<int>(m_tabs.size()) ? m_tabs[m_selected].get() : nullptr;
}

void TabBarController::setSelectedIndex(int index)
{
    // An out-of-range index or the current index does nothing.
    if (index < 0 || index >= static_cast<int>(m_tabs.size()) || index == m_selected)
        return;
    ViewController* from = selectedViewController();
    ViewController* to = m_tabs[index].get();
    // Appearance is bracketed only while on screen: begin for both children before the views swap,
    // end for both after.
    bool onScreen = isVisible();
    if (onScreen) {
        if (from)
            from->beginAppearance(false, false);
        to->beginAppearance(true, false);
    }
    m_selected = index;
    if (isViewLoaded()) {
        View* v = to->view();
        v->setFrame(m_content->bounds());
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        // The new view is added before the old one is removed.
        m_content->addSubview(v);
        if (from && from->isViewLoaded())
            from->view()->removeFromSuperview();
        // Only the marks change: the tapped button must outlive its own action.
        for (View* b : m_bar->subviews()) {
            if (auto* button = dynamic_cast<Button*>(b))
                button->setSelected(button->tag() == index + 1);
        }
    }
    if (onScreen) {
        if (from)
            from->endAppearance(false, false);
        to->endAppearance(true, false);
    }
}

void TabBarController::forwardAppearance(bool appearing, bool begin, bool animated)
{
    // Only the selected child hears of its container appearing or disappearing; with no selection
    // nothing is forwarded.
    if (ViewController* sel = selectedViewController()) {
        if (begin)
            sel->beginAppearance(appearing, animated);
        else
            sel->endAppearance(appearing, animated);
    }
}

} // namespace ui
