/*
 * Implements bar button items, the screen controller life cycle, full-screen modal presentation
 * and the name-to-factory registry of screens. A controller's view is made lazily by view(), which
 * runs loadView and then viewDidLoad once. beginAppearance and endAppearance move the appearance
 * state through Appearing to Appeared or through Disappearing to Disappeared, ignore out-of-order
 * steps, and hand each step to forwardAppearance for containers. Presentation and dismissal work
 * from the outermost container: it holds the presented controller in m_presented, which points
 * back through m_presenting, and the presented view is added to the window and slid by
 * ScreenTransition. The registry keeps its map behind a mutex but calls factories outside the
 * lock.
 */
#include "Platform/UI/ViewController.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ScreenTransition.h"
#include "Platform/UI/TabBarController.h"

#include <map>
#include <mutex>

namespace ui {

BarButtonItem::BarButtonItem(const QString& title, Style style, std::function<void()> action)
    : m_title(title), m_style(style), m_action(std::move(action))
{
}

// Only Add gets a title; every other system item starts with an empty one.
BarButtonItem::BarButtonItem(SystemItem item, std::function<void()> action)
    : m_title(item == SystemItem::Add ? QStringLiteral("+") : QString()), m_system(item), m_action(std::move(action))
{
}

BarButtonItem::BarButtonItem(View* customView) : m_custom(customView) {}

BarButtonItem::~BarButtonItem()
{
    // The item owns its custom view; a bar that was destroyed first took it along. The
    // view may be the button whose action is ending this item (a back button popping its
    // screen), so it goes once the event loop is back.
    if (m_custom) {
        m_custom->hide();
        m_custom->setParent(nullptr);
        m_custom->deleteLater();
    }
}

void BarButtonItem::setEnabled(bool on)
{
    // The flag is kept so that a bar button attached later through setBarButton picks it up; the
    // current bar button and a Control custom view follow at once.
    m_enabled = on;
    if (m_barButton)
        m_barButton->setEnabled(on);
    if (auto* c = dynamic_cast<Control*>(m_custom.data()))
        c->setEnabled(on);
}

void BarButtonItem::setBarButton(Control* button)
{
    m_barButton = button;
    // A new bar button takes the item's current state, so an item disabled before the bar made its
    // button stays disabled.
    if (button)
        button->setEnabled(m_enabled);
}

void BarButtonItem::trigger()
{
    if (!m_enabled)
        return;
    // An action wins: when one is set, a Button custom view is not tapped.
    if (m_action) {
        m_action();
        return;
    }
    if (auto* b = dynamic_cast<Button*>(m_custom.data()))
        b->tap();
}

ViewController::ViewController() = default;

ViewController::~ViewController()
{
    // m_view is a QPointer, so when a container's view already deleted this view, data() is null
    // and the delete does nothing.
    delete m_view.data();
}

View* ViewController::view()
{
    // m_loading stops recursion: a loadView that calls view() gets null instead of looping, and
    // viewDidLoad runs after the flag clears, so it can use view() normally.
    if (!m_view && !m_loading) {
        m_loading = true;
        loadView();
        // When loadView set no view, a plain View with an empty frame is used.
        if (!m_view)
            setView(new View());
        m_loading = false;
        viewDidLoad();
    }
    return m_view;
}

void ViewController::loadView()
{
    QSizeF s = Application::shared().device().screenSize;
    auto* v = new View(QRectF(QPointF(0, 0), s));
    v->setBackgroundColor(Qt::white);
    setView(v);
}

void ViewController::setView(View* v)
{
    // Setting the current view again must not delete it.
    if (m_view == v)
        return;
    // The previous view is deleted unless already gone; the controller owns the new one.
    delete m_view.data();
    m_view = v;
}

void ViewController::setTitle(const QString& t)
{
    m_title = t;
    m_navItem.title = t;
    // Every ancestor container is told, not just the direct parent, so nested bars refresh.
    for (ViewController* p = m_parent; p; p = p->m_parent)
        p->titleChanged();
}

void ViewController::setNavigationBarTranslucent(bool on)
{
    m_barTranslucent = on;
    NavigationController* nav = navigationController();
    // Only the top screen's choice is applied now; otherwise it waits for the container's next
    // push or pop.
    if (nav && nav->topViewController() == this)
        nav->applyBarTranslucency();
}

void ViewController::setExtendedLayoutIncludesOpaqueBars(bool on)
{
    m_underOpaqueBar = on;
    NavigationController* nav = navigationController();
    if (nav && nav->topViewController() == this)
        nav->applyBarTranslucency();
}

NavigationController* ViewController::navigationController() const
{
    // Finds the nearest ancestor of that type; the controller itself is not checked.
    for (ViewController* p = m_parent; p; p = p->m_parent) {
        if (auto* n = dynamic_cast<NavigationController*>(p))
            return n;
    }
    return nullptr;
}

TabBarController* ViewController::tabBarController() const
{
    for (ViewController* p = m_parent; p; p = p->m_parent) {
        if (auto* t = dynamic_cast<TabBarController*>(p))
            return t;
    }
    return nullptr;
}

void ViewController::beginAppearance(bool appearing, bool animated)
{
    if (appearing) {
        // A repeated begin in the same direction is ignored, so viewWillAppear is not called
        // twice.
        if (m_state == Appearance::Appearing || m_state == Appearance::Appeared)
            return;
        m_state = Appearance::Appearing;
        // Loads the view before viewWillAppear.
        view();
        viewWillAppear(animated);
    } else {
        if (m_state == Appearance::Disappearing || m_state == Appearance::Disappeared)
            return;
        m_state = Appearance::Disappearing;
        viewWillDisappear(animated);
    }
    forwardAppearance(appearing, true, animated);
}

void ViewController::endAppearance(bool appearing, bool animated)
{
    // An end without its matching begin is ignored; endAppearance(true) while Disappeared does
    // nothing.
    if (m_state != (appearing ? Appearance::Appearing : Appearance::Disappearing))
        return;
    m_state = appearing ? Appearance::Appeared : Appearance::Disappeared;
    if (appearing)
        viewDidAppear(animated);
    else
        viewDidDisappear(animated);
    forwardAppearance(appearing, false, animated);
}

bool ViewController::presentViewController(std::shared_ptr<ViewController> vc, bool animated,
                                           std::function<void()> completion)
{
    if (!vc)
        return false;
    // A slide still running (a dismissal among them) ends first.
    ScreenTransition::finish();
    // Presentation belongs to the outermost container of this screen.
    ViewController* presenter = this;
    while (presenter->m_parent)
        presenter = presenter->m_parent;
    // Refused when the root already presents, when vc is itself presenting another screen, or when
    // vc sits in a container.
    if (presenter->m_presented || vc->m_presenting || vc->m_parent) {
        platform::logWarning("ui", "present refused: the screen already presents or is in use");
        return false;
    }
    Window& win = Application::shared().window();
    // The presented screen covers the whole window: the editing under it ends first.
    Keyboard::shared().endEditingIn(&win);
    presenter->m_presented = vc;
    vc->m_presenting = presenter;
    // The appearance calls happen only when the presenter is Appeared; otherwise vc is attached
    // without will, did or forwarded steps.
    bool onScreen = presenter->isVisible();
    if (onScreen) {
        presenter->beginAppearance(false, animated);
        vc->beginAppearance(true, animated);
    }
    View* v = vc->view();
    const QRectF home = win.bounds();
    v->setFrame(home);
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    win.addSubview(v);
    // The lambda holds shared pointers to the presenter and vc, so both live until the slide ends
    // and the lambda is gone.
    auto finished = [keepPresenter = presenter->shared_from_this(), vc, onScreen, animated,
                     completion = std::move(completion)] {
        if (onScreen) {
            keepPresenter->endAppearance(false, animated);
            vc->endAppearance(true, animated);
        }
        if (completion)
            completion();
    };
    // Without animation, off screen or with a zero duration, the end steps and the completion run
    // before this returns.
    if (!animated || !onScreen || ScreenTransition::duration() <= 0) {
        finished();
        return true;
    }
    // The presented screen slides up from the bottom edge.
    QPointer<View> moving = v;
    ScreenTransition::run(
        [moving, home](double p) {
            if (moving)
                moving->setFrame(home.translated(0, home.height() * (1 - p)));
        },
        std::move(finished));
    return true;
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion)
{
    ViewController* base = this;
    // Asked of a controller that presents nothing: its root is used when the root presents, else
    // the root's presenter, so a presented screen dismisses itself; with neither, the completion
    // runs at once.
    if (!m_presented) {
        ViewController* root = this;
        while (root->m_parent)
            root = root->m_parent;
        if (root->m_presented)
            base = root;
        else if (root->m_presenting)
            base = root->m_presenting;
        else {
            if (completion)
                completion();
            return;
        }
    }
    ScreenTransition::finish();
    // Checked again because the slide finished just above may have been this very dismissal.
    if (!base->m_presented) {
        // A slide that has just ended took it away.
        if (completion)
            completion();
        return;
    }
    std::vector<std::shared_ptr<ViewController>> chain;
    // Collects every controller presented above the base, the base excluded; the last one is the
    // visible top.
    for (auto p = base->m_presented; p; p = p->m_presented)
        chain.push_back(p);
    auto top = chain.back();
    bool onScreen = top->isVisible();
    if (onScreen) {
        top->beginAppearance(false, animated);
        base->beginAppearance(true, animated);
    }
    auto finished = [keepBase = base->shared_from_this(), chain, top, onScreen, animated,
                     completion = std::move(completion)] {
        // The views of all chained screens leave the window before the end steps run.
        for (auto& c : chain) {
            if (c->m_view)
                c->m_view->removeFromSuperview();
        }
        if (onScreen) {
            top->endAppearance(false, animated);
            keepBase->endAppearance(true, animated);
        }
        // The links are cleared after the end calls; the lambda's copy of the chain keeps the
        // screens alive until it is destroyed.
        for (auto& c : chain) {
            c->m_presenting = nullptr;
            c->m_presented.reset();
        }
        keepBase->m_presented.reset();
        if (completion)
            completion();
    };
    // A top screen without a view also skips the slide.
    if (!animated || !onScreen || !top->m_view || ScreenTransition::duration() <= 0) {
        finished();
        return;
    }
    // The top screen slides down off the bottom edge; those under it go with it at the end.
    QPointer<View> moving = top->m_view.data();
    // Slides from the top view's current frame, not from the window bounds.
    const QRectF home = moving->frame();
    ScreenTransition::run(
        [moving, home](double p) {
            if (moving)
                moving->setFrame(home.translated(0, home.height() * p));
        },
        std::move(finished));
}

ViewController* ViewController::topVisible(ViewController* root)
{
    ViewController* c = root;
    // Follows presented screens, then resolves one tab level and then one navigation level: a
    // navigation stack inside a tab is reached, a tab controller on a navigation stack is not.
    while (c && c->presentedViewController())
        c = c->presentedViewController();
    if (auto* tabs = dynamic_cast<TabBarController*>(c)) {
        if (ViewController* selected = tabs->selectedViewController())
            c = selected;
    }
    if (auto* nav = dynamic_cast<NavigationController*>(c))
        c = nav->topViewController();
    return c;
}

namespace {
std::mutex g_registryMutex; // guards g_registry
std::map<std::string, ViewControllerRegistry::Factory>& factories()
{
    // A function-local static, so the map exists before any static registrar calls registerClass.
    static std::map<std::string, ViewControllerRegistry::Factory> m;
    return m;
}
} // namespace

void ViewControllerRegistry::registerClass(const std::string& name, Factory factory)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // Registering a name again replaces its previous factory.
    factories()[name] = std::move(factory);
}

std::shared_ptr<ViewController> ViewControllerRegistry::make(const std::string& name)
{
    Factory f;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = factories().find(name);
        if (it == factories().end())
            return nullptr;
        // The factory is copied so that it runs outside the lock and may use the registry itself
        // without deadlocking.
        f = it->second;
    }
    auto vc = f();
    // The class name is set only when the factory returns a controller.
    if (vc)
        vc->setClassName(name);
    return vc;
}

bool ViewControllerRegistry::has(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return factories().count(name) != 0;
}

} // namespace ui
