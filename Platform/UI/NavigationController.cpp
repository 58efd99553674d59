#include "Platform/UI/NavigationController.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/ScreenTransition.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Strings.h"

#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// An icon of `width` x `height` points, drawn by `draw` in points at three pixels a point
// on a clear background, so it stays sharp on every screen.
template <typename Draw>
Image drawnIcon(double width, double height, Draw draw)
{
    constexpr int kScale = 3;
    QImage pixels(static_cast<int>(width * kScale), static_cast<int>(height * kScale),
                  QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    QPainter p(&pixels);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kScale, kScale);
    draw(p);
    p.end();
    return Image(pixels, kScale);
}

// The add item's sign: a plus of the bar's icon size (22 points) in `color`.
Image plusSign(const QColor& color)
{
    constexpr double kSide = 22;
    constexpr double kLine = 2;
    return drawnIcon(kSide, kSide, [&](QPainter& p) {
        p.fillRect(QRectF((kSide - kLine) / 2, 1, kLine, kSide - 2), color);
        p.fillRect(QRectF(1, (kSide - kLine) / 2, kSide - 2, kLine), color);
    });
}

// The back button's chevron: as large as the app's own back arrow (11 x 18 points, a
// 3-point stroke with round ends) in `color`, so a screen that keeps the platform's
// back button shows the same arrow as one that draws its own.
Image backChevron(const QColor& color)
{
    constexpr double kWidth = 11;
    constexpr double kHeight = 18;
    constexpr double kLine = 3;
    return drawnIcon(kWidth, kHeight, [&](QPainter& p) {
        p.setPen(QPen(color, kLine, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double half = kLine / 2;
        p.drawPolyline(QPolygonF({QPointF(kWidth - half - 0.25, half), QPointF(half + 0.25, kHeight / 2),
                                  QPointF(kWidth - half - 0.25, kHeight - half)}));
    });
}

// Room between the chevron and the back title.
constexpr double kBackChevronGap = 6;

double relativeLuminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The tint faded towards the bar until its contrast on the bar is about 2.25:1. White
// itself reaches only about 3.4:1 on the app's blue bar: a disabled item held at 3:1 could
// not be told from an enabled one, and a teacher tapped a Save that did nothing. At
// 2.25:1 it is clearly dimmer, as a phone dims a disabled title, and its text still reads
// (a countdown the teacher waits on). A tint that reads weaker than that on its bar is
// faded as the platform fades it, to 40 %.
QColor NavigationBar::disabledTintColor()
{
    constexpr double kDisabledContrast = 2.25;
    constexpr double kPlatformFade = 0.4;
    const QColor tint = NavigationBar::appearance().tintColor;
    const QColor bar = NavigationBar::appearance().barTintColor;
    const auto blend = [&](double a) {
        return QColor::fromRgbF(static_cast<float>(tint.redF() * a + bar.redF() * (1 - a)),
                                static_cast<float>(tint.greenF() * a + bar.greenF() * (1 - a)),
                                static_cast<float>(tint.blueF() * a + bar.blueF() * (1 - a)));
    };
    // The contrast grows with the share of the tint: the least share that reaches it.
    for (int step = 0; step <= 100; ++step) {
        const QColor c = blend(step / 100.0);
        if (contrastRatio(c, bar) >= kDisabledContrast)
            return step == 100 ? blend(kPlatformFade) : c;
    }
    return blend(kPlatformFade);
}

NavigationBar::Appearance& NavigationBar::appearance()
{
    static Appearance a;
    return a;
}

NavigationBar::NavigationBar(View* parent) : View(QRectF(), parent)
{
    setBackgroundColor(drawnColor(false));
    m_title = new Label(QRectF(), this);
    m_title->setFont(Label::systemFont(17, true));
    m_title->setTextAlignment(Qt::AlignCenter);
    m_title->setTextColor(appearance().titleColor);
}

QColor NavigationBar::drawnColor(bool translucent)
{
    QColor c = appearance().barTintColor;
    if (translucent)
        c.setAlphaF(0.85);
    return c;
}

void NavigationBar::setTranslucent(bool on)
{
    if (on == m_translucent)
        return;
    m_translucent = on;
    setBackgroundColor(drawnColor(on));
    update();
    if (translucencyChanged)
        translucencyChanged();
}

void NavigationBar::clearItemViews()
{
    for (View* v : {m_left, m_right}) {
        if (v && std::find(m_ownedItemViews.begin(), m_ownedItemViews.end(), v) == m_ownedItemViews.end()) {
            // A custom view belongs to its item: hand it back.
            v->hide();
            v->setParent(nullptr);
        }
    }
    // A bar button may be running its own action right now (the back button pops and
    // the bar is rebuilt): it goes once the event loop is back.
    for (View* v : m_ownedItemViews) {
        v->hide();
        v->deleteLater();
    }
    m_ownedItemViews.clear();
    m_left = m_right = nullptr;
    m_back = nullptr;
}

View* NavigationBar::viewForItem(const std::shared_ptr<BarButtonItem>& item)
{
    if (!item)
        return nullptr;
    if (item->customView()) {
        addSubview(item->customView());
        item->customView()->show();
        return item->customView();
    }
    auto* b = new Button(QRectF(), this);
    const QColor dimmed = disabledTintColor();
    if (item->systemItem() == BarButtonItem::SystemItem::Add) {
        b->setImage(plusSign(appearance().tintColor));
        b->setImage(plusSign(dimmed), StateDisabled);
        b->setFrame(QRectF(0, 0, 30, 30));
    } else {
        b->setTitle(item->title());
        b->setTitleColor(appearance().tintColor);
        b->setTitleColor(dimmed, StateDisabled);
        QFontMetricsF fm(b->titleFont());
        b->setFrame(QRectF(0, 0, fm.horizontalAdvance(item->title()) + 16, 30));
    }
    std::weak_ptr<BarButtonItem> weak = item;
    b->addTarget(ControlEvent::TouchUpInside, [weak] {
        if (auto i = weak.lock())
            i->trigger();
    });
    item->setBarButton(b);
    b->show();
    m_ownedItemViews.push_back(b);
    return b;
}

void NavigationBar::showItem(const NavigationItem& item, const QString& backTitle, bool showBack,
                             std::function<void()> back)
{
    clearItemViews();
    setBackgroundColor(drawnColor(m_translucent));
    m_title->setTextColor(appearance().titleColor);
    m_title->setText(item.title);
    // A title view (a segmented control) stands in for the title; it stays its owner's.
    if (m_titleView && m_titleView != item.titleView) {
        // Back where it came from, hidden; one made without a parent stays with the bar,
        // hidden, as its screen may show again.
        m_titleView->hide();
        if (m_titleViewHome)
            m_titleView->setParent(m_titleViewHome);
        m_titleView = nullptr;
    }
    if (item.titleView && m_titleView != item.titleView) {
        m_titleView = item.titleView;
        m_titleViewHome = m_titleView->parentWidget();
        addSubview(m_titleView);
        m_titleView->show();
    }
    // A switch in the bar takes the bar's colours, as every item of the bar does: white
    // outline and titles on the app's blue, the chosen segment white with its title in
    // the bar's colour. The platform's own blue would not read on that bar.
    if (auto* segments = dynamic_cast<SegmentedControl*>(m_titleView.data())) {
        segments->setTintColor(appearance().tintColor);
        segments->setSelectedTitleColor(appearance().barTintColor);
    }
    m_title->setHiddenView(m_titleView != nullptr);
    m_left = viewForItem(item.leftBarButtonItem);
    if (!m_left && showBack) {
        m_back = new Button(QRectF(), this);
        m_back->setTitleColor(appearance().tintColor);
        m_back->setImage(backChevron(appearance().tintColor));
        m_back->setImageEdgeInsets(EdgeInsets{0, 0, 0, kBackChevronGap});
        m_back->addTarget(ControlEvent::TouchUpInside, std::move(back));
        m_back->show();
        m_ownedItemViews.push_back(m_back);
        m_left = m_back;
    }
    m_right = viewForItem(item.rightBarButtonItem);
    if (m_back) {
        // The back button always says where it goes: the previous screen's title when the
        // screen's title fits beside it, else "Back". A title too long for either is cut
        // short (the label ends it with an ellipsis): it gives way, not the back button,
        // which would be left a lone arrow too small to read or hit.
        const auto titleFits = [this] {
            if (m_titleView || m_title->text().isEmpty())
                return true;
            const double leftW = m_left ? m_left->frame().width() + 8 : 0;
            const double rightW = m_right ? m_right->frame().width() + 8 : 0;
            const double side = std::max(leftW, rightW) + 8;
            return QFontMetricsF(m_title->font()).horizontalAdvance(m_title->text()) <= frame().width() - 2 * side;
        };
        for (const QString& t : {backTitle, localizedString(QStringLiteral("Back"))}) {
            if (t.isEmpty())
                continue;
            m_back->setTitle(t);
            QFontMetricsF fm(m_back->titleFont());
            const double chevron = m_back->imageForState(StateNormal).size().width() + kBackChevronGap;
            m_back->setFrame(QRectF(0, 0, chevron + fm.horizontalAdvance(t) + 16, 30));
            if (titleFits())
                break;
        }
    }
    layoutSubviews();
}

void NavigationBar::layoutSubviews()
{
    double w = frame().width();
    double top = kStatusBarHeight, h = kBarHeight;
    double leftW = 0, rightW = 0;
    if (m_left) {
        QSizeF s = m_left->frame().size();
        m_left->setFrame(QRectF(8, top + (h - s.height()) / 2, s.width(), s.height()));
        leftW = s.width() + 8;
    }
    if (m_right) {
        QSizeF s = m_right->frame().size();
        m_right->setFrame(QRectF(w - 8 - s.width(), top + (h - s.height()) / 2, s.width(), s.height()));
        rightW = s.width() + 8;
    }
    m_title->setFrame(titleFrame(w, top, h, leftW, rightW));
    if (m_titleView) {
        const QSizeF s = m_titleView->frame().size();
        m_titleView->setFrame(QRectF((w - s.width()) / 2, top + (h - s.height()) / 2, s.width(), s.height()));
    }
}

// As a phone's own bar lays out its title: centred on the bar while it fits there between
// the items, 8 points clear of each; a longer title moves toward the narrower item into the
// room beside it, and is cut short only once it fills the whole room between the items.
// The items' widths count their 8 points from the bar's edge.
QRectF NavigationBar::titleFrame(double w, double top, double h, double leftW, double rightW) const
{
    const double side = std::max(leftW, rightW) + 8;
    const QRectF centred(side, top, std::max(0.0, w - 2 * side), h);
    const double needs = QFontMetricsF(m_title->font()).horizontalAdvance(m_title->text());
    if (needs <= centred.width())
        return centred;
    const double from = leftW + 8;
    const double to = w - rightW - 8;
    if (to <= from)
        return centred;
    if (needs >= to - from)
        return QRectF(from, top, to - from, h);
    // As near the middle as the room allows, as wide on either side of its middle.
    const double middle = std::clamp(w / 2, from + needs / 2, to - needs / 2);
    const double half = std::min(middle - from, to - middle);
    return QRectF(middle - half, top, 2 * half, h);
}

QRectF NavigationBar::reachOf(const View* item) const
{
    if (!item || item->isHiddenView() || (item != m_left && item != m_right))
        return {};
    const double w = frame().width();
    const QRectF f = item->frame();
    const double half = std::max(kItemReach, f.width()) / 2;
    double left = f.center().x() - half;
    double right = f.center().x() + half;
    // Out to the bar's edge on the item's side, never past the middle.
    if (item == m_left) {
        left = 0;
        right = std::min(right, w / 2);
    } else {
        left = std::max(left, w / 2);
        right = w;
    }
    if (right <= left)
        return {};
    return QRectF(left, kStatusBarHeight, right - left, kBarHeight);
}

Control* NavigationBar::reachedControl(const QPointF& p) const
{
    for (View* item : {m_left, m_right}) {
        auto* control = dynamic_cast<Control*>(item);
        if (control && control->isEnabled() && reachOf(item).contains(p))
            return control;
    }
    return nullptr;
}

void NavigationBar::mousePressEvent(QMouseEvent* e)
{
    Control* control = e->button() == Qt::LeftButton ? reachedControl(e->position()) : nullptr;
    if (!control) {
        View::mousePressEvent(e);
        return;
    }
    m_reaching = control;
    control->setHighlighted(true);
    control->sendActions(ControlEvent::TouchDown);
}

void NavigationBar::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_reaching) {
        View::mouseMoveEvent(e);
        return;
    }
    m_reaching->setHighlighted(reachOf(m_reaching).contains(e->position()));
}

void NavigationBar::mouseReleaseEvent(QMouseEvent* e)
{
    QPointer<Control> control = m_reaching;
    m_reaching = nullptr;
    if (!control) {
        View::mouseReleaseEvent(e);
        return;
    }
    control->setHighlighted(false);
    const bool inside = reachOf(control).contains(e->position());
    control->sendActions(inside ? ControlEvent::TouchUpInside : ControlEvent::TouchUpOutside);
}

NavigationController::NavigationController() = default;

NavigationController::NavigationController(std::shared_ptr<ViewController> root)
{
    if (root) {
        root->setParentForContainer(this);
        m_stack.push_back(std::move(root));
    }
}

NavigationController::~NavigationController()
{
    for (auto& vc : m_stack)
        vc->setParentForContainer(nullptr);
}

void NavigationController::loadView()
{
    QSizeF s = Application::shared().device().screenSize;
    auto* root = new View(QRectF(QPointF(0, 0), s));
    root->setBackgroundColor(Qt::white);
    setView(root);
    m_content = new View(QRectF(), root);
    m_content->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    m_bar = new NavigationBar(root);
    m_bar->setFrame(QRectF(0, 0, s.width(), NavigationBar::kStatusBarHeight + NavigationBar::kBarHeight));
    m_bar->setAutoresizingMask(FlexibleWidth);
    m_bar->translucencyChanged = [this] {
        m_content->setFrame(contentFrame());
        if (auto* top = topViewController()) {
            // Set on the bar directly: the top screen's choice all the same.
            top->setNavigationBarTranslucent(m_bar->isTranslucent());
            placeScreen(top);
        }
    };
    m_content->setFrame(contentFrame());
    if (auto* top = topViewController())
        placeScreen(top);
    updateBar();
}

void NavigationController::placeScreen(ViewController* vc)
{
    View* v = vc->view();
    v->setFrame(m_content->bounds());
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    m_content->addSubview(v);
    // The list that is the screen's first view keeps its content clear of a translucent
    // bar; the room given is remembered on it, so it is given once and taken back.
    ScrollView* list = dynamic_cast<ScrollView*>(v);
    if (!list) {
        for (QObject* child : v->children()) {
            if (auto* w = qobject_cast<QWidget*>(child)) {
                list = dynamic_cast<ScrollView*>(w);
                break;
            }
        }
    }
    if (!list)
        return;
    const double room =
        !m_barHidden && liesUnderBar(vc) ? NavigationBar::kStatusBarHeight + NavigationBar::kBarHeight : 0;
    const double given = list->property("kvBarRoom").toDouble();
    if (room == given)
        return;
    EdgeInsets inset = list->contentInset();
    inset.top += room - given;
    list->setContentInset(inset);
    list->setScrollIndicatorInsets(inset);
    list->setContentOffset(QPointF(list->contentOffset().x(), list->contentOffset().y() - (room - given)));
    list->setProperty("kvBarRoom", room);
}

QRectF NavigationController::contentFrame()
{
    QSizeF s = isViewLoaded() ? view()->frame().size() : Application::shared().device().screenSize;
    // Under a translucent bar (or an opaque one the top screen lies under) the screens
    // reach up to the top edge.
    const bool under = m_barHidden || liesUnderBar(topViewController());
    double top = under ? 0 : NavigationBar::kStatusBarHeight + NavigationBar::kBarHeight;
    return QRectF(0, top, s.width(), s.height() - top);
}

bool NavigationController::liesUnderBar(const ViewController* vc) const
{
    return (m_bar && m_bar->isTranslucent()) || (vc && vc->extendedLayoutIncludesOpaqueBars());
}

NavigationBar* NavigationController::navigationBar()
{
    view();
    return m_bar;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool)
{
    m_barHidden = hidden;
    if (!isViewLoaded())
        return;
    m_bar->setHiddenView(hidden);
    m_content->setFrame(contentFrame());
    if (auto* top = topViewController())
        placeScreen(top);
}

ViewController* NavigationController::visibleViewController() const
{
    ViewController* top = topViewController();
    if (presentedViewController())
        return ViewController::topVisible(presentedViewController());
    return top;
}

void NavigationController::transition(ViewController* from, ViewController* to, bool animated, bool forward)
{
    if (!isViewLoaded()) {
        return;
    }
    ScreenTransition::finish();
    // The screen going (covered or popped) ends the editing in it first, so what was typed
    // there is its screen's before the screen coming runs anything.
    if (from && from != to && from->isViewLoaded())
        Keyboard::shared().endEditingIn(from->view());
    // Where the screens were laid out before the new top screen's bar (it may ask for
    // its look as it loads).
    const QRectF contentBefore = m_content->frame();
    bool onScreen = isVisible();
    if (onScreen) {
        if (from)
            from->beginAppearance(false, animated);
        if (to)
            to->beginAppearance(true, animated);
    }
    // The bar takes the new top screen's look before that screen is laid out under it;
    // the screen going keeps its place on the window while it slides.
    applyBarTranslucency();
    const QRectF fromHome(contentBefore.topLeft() - m_content->frame().topLeft(), contentBefore.size());
    if (to)
        placeScreen(to);
    const bool slide = animated && onScreen && from && to && from != to && from->isViewLoaded() &&
                       from->view()->parentWidget() == m_content && ScreenTransition::duration() > 0;
    if (!slide) {
        if (from && from != to && from->isViewLoaded())
            from->view()->removeFromSuperview();
        updateBar();
        if (onScreen) {
            if (from)
                from->endAppearance(false, animated);
            if (to)
                to->endAppearance(true, animated);
        }
        return;
    }
    // The new screen slides in from the right over the old one (a push), or the old one
    // slides out to the right over the new one (a pop); the one underneath moves a third
    // of the way. Both screens stay alive until the end, whoever else lets go of them.
    updateBar();
    QPointer<View> fromView = from->view(), toView = to->view();
    if (!forward)
        toView->stackUnder(fromView);
    const double w = m_content->bounds().width();
    const QRectF home = m_content->bounds();
    fromView->setFrame(fromHome);
    auto keepFrom = from->shared_from_this(), keepTo = to->shared_from_this();
    ScreenTransition::run(
        [fromView, toView, w, home, fromHome, forward](double p) {
            const double top = forward ? w * (1 - p) : w * p;             // the screen above
            const double under = forward ? -w / 3 * p : -w / 3 * (1 - p); // the one below
            if (fromView)
                fromView->setFrame(fromHome.translated(forward ? under : top, 0));
            if (toView)
                toView->setFrame(home.translated(forward ? top : under, 0));
        },
        [self = weak_from_this(), keepFrom, keepTo, fromView, toView, home, animated] {
            if (toView)
                toView->setFrame(home);
            // The container may have gone, or shows the old screen again.
            auto nav = std::dynamic_pointer_cast<NavigationController>(self.lock());
            const bool fromShown = nav && nav->topViewController() == keepFrom.get();
            if (fromView && !fromShown) {
                fromView->setFrame(home);
                fromView->removeFromSuperview();
            }
            keepFrom->endAppearance(false, animated);
            keepTo->endAppearance(true, animated);
        });
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> vc, bool animated)
{
    // A slide still running ends first, with the stack it was made for.
    ScreenTransition::finish();
    if (!vc || vc->parentViewController() || vc->presentingViewController() ||
        std::find(m_stack.begin(), m_stack.end(), vc) != m_stack.end()) {
        platform::logWarning("ui", "push refused: the screen is already shown elsewhere");
        return;
    }
    ViewController* from = topViewController();
    vc->setParentForContainer(this);
    m_stack.push_back(vc);
    transition(from, vc.get(), animated, true);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated)
{
    ScreenTransition::finish();
    if (m_stack.size() <= 1)
        return nullptr;
    auto popped = m_stack.back();
    m_stack.pop_back();
    transition(popped.get(), topViewController(), animated, false);
    popped->setParentForContainer(nullptr);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(ViewController* vc,
                                                                                       bool animated)
{
    ScreenTransition::finish();
    auto it = std::find_if(m_stack.begin(), m_stack.end(), [vc](const auto& p) { return p.get() == vc; });
    if (it == m_stack.end() || it + 1 == m_stack.end())
        return {};
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, m_stack.end());
    m_stack.erase(it + 1, m_stack.end());
    for (size_t i = 0; i + 1 < popped.size(); ++i) {
        if (popped[i]->isViewLoaded())
            popped[i]->view()->removeFromSuperview();
    }
    transition(popped.back().get(), vc, animated, false);
    for (auto& p : popped)
        p->setParentForContainer(nullptr);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated)
{
    if (m_stack.empty())
        return {};
    return popToViewController(m_stack.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated)
{
    ScreenTransition::finish();
    auto old = m_stack;
    ViewController* from = topViewController();
    for (auto& vc : old)
        vc->setParentForContainer(nullptr);
    m_stack.clear();
    for (auto& vc : vcs) {
        if (vc) {
            vc->setParentForContainer(this);
            m_stack.push_back(vc);
        }
    }
    ViewController* to = topViewController();
    // Back to a screen that was in the stack reads as a pop, anything else as a push.
    const bool known = std::any_of(old.begin(), old.end(), [to](const auto& vc) { return vc.get() == to; });
    if (from != to)
        transition(from, to, animated, !known);
    else
        updateBar();
}

void NavigationController::applyBarTranslucency()
{
    if (!m_bar)
        return;
    ViewController* top = topViewController();
    m_bar->setTranslucent(top && top->navigationBarTranslucent());
    // A screen under an opaque bar leaves the bar as it is: the screens are laid out again
    // here when only that choice changed.
    if (m_content && m_content->frame() != contentFrame()) {
        m_content->setFrame(contentFrame());
        if (top)
            placeScreen(top);
    }
}

void NavigationController::updateBar()
{
    if (!m_bar)
        return;
    applyBarTranslucency();
    ViewController* top = topViewController();
    if (!top) {
        m_bar->showItem(NavigationItem{}, QString(), false, {});
        return;
    }
    QString backTitle;
    bool showBack = m_stack.size() > 1 && !top->navigationItem().hidesBackButton;
    if (showBack) {
        ViewController* prev = m_stack[m_stack.size() - 2].get();
        if (prev->navigationItem().backBarButtonItem)
            backTitle = prev->navigationItem().backBarButtonItem->title();
        else if (!prev->navigationItem().title.isEmpty())
            backTitle = prev->navigationItem().title;
        else
            backTitle = localizedString("Back");
    }
    m_bar->showItem(top->navigationItem(), backTitle, showBack, [this] { popViewController(true); });
}

void NavigationController::forwardAppearance(bool appearing, bool begin, bool animated)
{
    ViewController* top = topViewController();
    if (!top)
        return;
    if (begin) {
        if (appearing)
            updateBar();
        top->beginAppearance(appearing, animated);
    } else {
        top->endAppearance(appearing, animated);
    }
}

bool NavigationController::shouldAutorotate()
{
    ViewController* top = topViewController();
    return top ? top->shouldAutorotate() : true;
}

unsigned NavigationController::supportedInterfaceOrientations()
{
    ViewController* top = topViewController();
    return top ? top->supportedInterfaceOrientations() : kOrientationMaskPortrait;
}

} // namespace ui
