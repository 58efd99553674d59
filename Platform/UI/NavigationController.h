// Stack of screens under a bar with a title and left, right and back items.
#pragma once

#include "Platform/UI/Label.h"
#include "Platform/UI/ViewController.h"

namespace ui {

class Button;

class NavigationBar : public View {
public:
    // Bar look shared by every bar (set once at start-up).
    struct Appearance {
        QColor barTintColor{0xF7, 0xF7, 0xF7};
        QColor tintColor{0, 122, 255};
        QColor titleColor{Qt::black};
    };
    static Appearance& appearance();

    explicit NavigationBar(View* parent = nullptr);
    // A translucent bar lets the screens under it show through: its container lays the
    // screens out under the bar and moves their list's content below it. Opaque by default.
    // In a container the bar shows its top screen's choice
    // (`ViewController::setNavigationBarTranslucent`); a screen that sets the bar here
    // while it is on top sets its own choice, which goes with it when it leaves.
    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool on);
    // Told when the bar's translucency changes (its container relays its screens out).
    std::function<void()> translucencyChanged;
    // The bar's colour as drawn: the tint, see-through when translucent.
    static QColor drawnColor(bool translucent);
    // A disabled item's colour: the tint faded towards the bar until it stands at a
    // contrast of about 2.25:1 on it, clearly dimmer than an enabled item while a
    // countdown that cannot be tapped is still read.
    static QColor disabledTintColor();
    void showItem(const NavigationItem& item, const QString& backTitle, bool showBack,
                  std::function<void()> back);

    Label* titleLabel() const { return m_title; }
    // The top screen's title view when it has one.
    View* titleView() const { return m_titleView; }
    Button* backButton() const { return m_back; }
    View* leftView() const { return m_left; }
    View* rightView() const { return m_right; }

    static constexpr double kStatusBarHeight = 20;
    static constexpr double kBarHeight = 44;
    // The least width a bar item takes touches across, as a fingertip needs.
    static constexpr double kItemReach = 44;

    // Where a touch reaches `item` (the left, right or back item's view): the bar's whole
    // height under the status bar, at least kItemReach wide around the item, out to the
    // bar's edge on its side and never past the bar's middle. Empty for no item.
    QRectF reachOf(const View* item) const;

protected:
    void layoutSubviews() override;
    // A touch on the bar between its views belongs to the item whose reach holds it: a
    // small item (a 25-point menu button) takes taps as a 44-point one does.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // The enabled control of the item whose reach holds `p` (bar coordinates), if any.
    Control* reachedControl(const QPointF& p) const;

    // Where the title goes between items `leftW` and `rightW` wide (each with its margin
    // from the bar's edge) on a bar `w` wide.
    QRectF titleFrame(double w, double top, double h, double leftW, double rightW) const;
    View* viewForItem(const std::shared_ptr<BarButtonItem>& item);
    void clearItemViews();

    Label* m_title;
    QPointer<View> m_titleView;
    QPointer<QWidget> m_titleViewHome;
    Button* m_back = nullptr;
    View* m_left = nullptr;
    View* m_right = nullptr;
    std::vector<View*> m_ownedItemViews;
    bool m_translucent = false;
    // The item control a touch on the bar itself is tracking.
    QPointer<Control> m_reaching;
};

class NavigationController : public ViewController {
public:
    NavigationController();
    explicit NavigationController(std::shared_ptr<ViewController> root);
    ~NavigationController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return m_stack; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated);
    ViewController* topViewController() const { return m_stack.empty() ? nullptr : m_stack.back().get(); }
    ViewController* visibleViewController() const;

    void pushViewController(std::shared_ptr<ViewController> vc, bool animated);
    // The root is never popped: answers nullptr / nothing then.
    std::shared_ptr<ViewController> popViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(ViewController* vc, bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);

    NavigationBar* navigationBar();
    bool isNavigationBarHidden() const { return m_barHidden; }
    void setNavigationBarHidden(bool hidden, bool animated = false);

    // Refreshes the bar from the top screen's navigation item and its translucency.
    void updateBar();
    // Gives the bar the top screen's translucency (opaque with no screen), and lays the
    // top screen out under the bar or below it as it asks.
    void applyBarTranslucency();

    bool shouldAutorotate() override;
    unsigned supportedInterfaceOrientations() override;

protected:
    void loadView() override;
    void forwardAppearance(bool appearing, bool begin, bool animated) override;
    void titleChanged() override { updateBar(); }

private:
    // `forward`: a push (the new screen comes in from the right), else a pop.
    void transition(ViewController* from, ViewController* to, bool animated, bool forward);
    // Lays `vc`'s view into the content area and gives its list the room under a
    // translucent bar (its content starts below the bar, as the platform does).
    void placeScreen(ViewController* vc);
    QRectF contentFrame();
    // Whether `vc` lies under the bar (a translucent bar, or an opaque one it asks to lie
    // under); with a hidden bar it has the whole screen anyway.
    bool liesUnderBar(const ViewController* vc) const;

    std::vector<std::shared_ptr<ViewController>> m_stack;
    NavigationBar* m_bar = nullptr;
    View* m_content = nullptr;
    bool m_barHidden = false;
};

} // namespace ui
