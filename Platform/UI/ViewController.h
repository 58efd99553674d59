// Screen controllers: the life cycle, bar items, modal presentation, and a registry
// that makes a screen from its class name (each screen builds its views in code).
#pragma once

#include "Platform/UI/View.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class NavigationController;
class TabBarController;

class BarButtonItem {
public:
    enum class Style { Plain, Bordered, Done };
    // Items the platform draws itself: Add is a plus sign of the bar's icon size.
    enum class SystemItem { None, Add };
    BarButtonItem(const QString& title, Style style, std::function<void()> action);
    // A system item; its title names it ("+" for Add) but the bar draws its sign.
    BarButtonItem(SystemItem item, std::function<void()> action);
    // The item shows `customView` (the item takes ownership).
    explicit BarButtonItem(View* customView);
    ~BarButtonItem();

    QString title() const { return m_title; }
    Style style() const { return m_style; }
    SystemItem systemItem() const { return m_system; }
    View* customView() const { return m_custom; }
    // A disabled item is drawn dimmed and ignores taps; the bar's button follows.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    // Taps the item (its action, or a button custom view's touch-up-inside); nothing
    // while it is disabled.
    void trigger();
    // The button a navigation bar shows for a titled item (set by the bar).
    void setBarButton(Control* button);
    const std::function<void()>& action() const { return m_action; }

private:
    QString m_title;
    Style m_style = Style::Plain;
    SystemItem m_system = SystemItem::None;
    std::function<void()> m_action;
    QPointer<View> m_custom;
    QPointer<Control> m_barButton;
    bool m_enabled = true;
};

struct NavigationItem {
    QString title;
    View* titleView = nullptr; // not owned by the item
    std::shared_ptr<BarButtonItem> leftBarButtonItem;
    std::shared_ptr<BarButtonItem> rightBarButtonItem;
    std::shared_ptr<BarButtonItem> backBarButtonItem;
    bool hidesBackButton = false;
};

struct TabBarItem {
    QString title;
    QString imageName;
    QString selectedImageName;
    QString badgeValue;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The class name the screen was registered under (empty for unnamed ones).
    const std::string& className() const { return m_className; }

    // The view, made on first use (loadView then viewDidLoad).
    View* view();
    bool isViewLoaded() const { return m_view != nullptr; }

    QString title() const { return m_title; }
    void setTitle(const QString& t);
    NavigationItem& navigationItem() { return m_navItem; }
    // Whether the navigation bar is translucent while this screen is the top of its
    // navigation container (opaque unless the screen asks). The container applies the
    // top screen's choice on every push and pop, so the bar leaves with the screen.
    bool navigationBarTranslucent() const { return m_barTranslucent; }
    void setNavigationBarTranslucent(bool on);
    // Whether this screen, while it is the top of its navigation container, lies under an
    // opaque bar too, from the top edge of the screen, as it does under a translucent one
    // (its list's content still starts below the bar). For a screen that lays itself out
    // below the bar and keeps the bar's own colour: nothing of it shows through. No unless
    // the screen asks; the container applies the top screen's choice.
    bool extendedLayoutIncludesOpaqueBars() const { return m_underOpaqueBar; }
    void setExtendedLayoutIncludesOpaqueBars(bool on);
    TabBarItem& tabBarItem() { return m_tabItem; }

    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;
    ViewController* parentViewController() const { return m_parent; }
    ViewController* presentingViewController() const { return m_presenting; }
    ViewController* presentedViewController() const { return m_presented.get(); }

    // Full-screen modal presentation over the window. The completion runs after the
    // appear calls. Presenting from a controller that already presents is refused.
    bool presentViewController(std::shared_ptr<ViewController> vc, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents (or, asked of a presented controller,
    // itself), with everything presented above it.
    void dismissViewController(bool animated, std::function<void()> completion = {});

    // Orientation answers read by containers and the application.
    virtual bool shouldAutorotate() { return true; }
    virtual unsigned supportedInterfaceOrientations() { return 2; }

    bool isVisible() const { return m_state == Appearance::Appeared; }

    // Life cycle, called by containers and the window.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void didReceiveMemoryWarning() {}

    // The four appearance steps with the bookkeeping containers rely on; a container
    // passes each step on to its visible child.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool appearing, bool animated);

    // The controller whose view is on top when following presented screens, then the
    // top of a navigation stack or the selected tab.
    static ViewController* topVisible(ViewController* root);

    void setParentForContainer(ViewController* parent) { m_parent = parent; }
    void setClassName(std::string n) { m_className = std::move(n); }

protected:
    void setView(View* v);
    // Containers forward appearance to their visible children.
    virtual void forwardAppearance(bool /*appearing*/, bool /*begin*/, bool /*animated*/) {}
    // Called when this controller's title changes (navigation bars refresh).
    virtual void titleChanged() {}

private:
    std::string m_className;
    // A container's view holds its children's views; whichever goes first, the other
    // must not delete it twice.
    QPointer<View> m_view;
    QString m_title;
    NavigationItem m_navItem;
    bool m_barTranslucent = false;
    bool m_underOpaqueBar = false;
    TabBarItem m_tabItem;
    ViewController* m_parent = nullptr;
    ViewController* m_presenting = nullptr;
    std::shared_ptr<ViewController> m_presented;
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Appearance m_state = Appearance::Disappeared;
    bool m_loading = false;
};

// Screens by class name ("the interface file named after the class").
class ViewControllerRegistry {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;
    static void registerClass(const std::string& name, Factory factory);
    // A new controller of that class, or nullptr for an unknown name.
    static std::shared_ptr<ViewController> make(const std::string& name);
    static bool has(const std::string& name);
};

// Registers T under `name` when constructed: static ui::RegisterScreen<T> reg("Name");
// Only in an executable's own sources (tests): in a static library the linker drops a
// registrar that nothing references. A screen folder registers its screens in its
// registerScreens() function, which the application calls at start-up.
template <typename T>
struct RegisterScreen {
    explicit RegisterScreen(const std::string& name)
    {
        ViewControllerRegistry::registerClass(name, [] { return std::make_shared<T>(); });
    }
};

} // namespace ui
