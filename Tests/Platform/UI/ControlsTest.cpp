/*
 * Exercises the platform's UI controls through the uitest::UiTest fixture. Each ControlsTest case
 * gets a fresh ViewController as the window's root, builds controls on its view, and drives them
 * through taps, setters or rendering. It then checks their state, their callbacks, their geometry
 * or the pixels they draw. Renders are read at two pixels a point unless a scale is passed, so
 * pixel positions are point positions doubled. Most cases loop over a table of inputs and expected
 * results and tag each failure with its case. Looping cases delete the views they made, so a later
 * iteration's render sees only its own.
 */
#include "Platform/UI/Button.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/ImageView.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TextField.h"
#include "UiTestSupport.h"

#include <QLineEdit>

namespace {

class ControlsTest : public uitest::UiTest {
protected:
    // Runs the base fixture's setup first, then makes a new screen the window's root, so each test
    // starts on an empty view. Tests that need another root, such as a navigation controller,
    // replace it themselves.
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
    }
    // The screen each test builds on; its view is the parent passed to the controls.
    std::shared_ptr<ui::ViewController> screen;
};

// A title set for the normal state serves any state without a title of its own. A combined state
// with no exact entry also falls back to normal, not to the highlighted title. The tap at (50, 30)
// lands inside the frame (10..110, 10..50), so TouchDown fires before TouchUpInside.
TEST_F(ControlsTest, ButtonStatesFallBackToNormal)
{
    auto* b = new ui::Button(QRectF(10, 10, 100, 40), screen->view());
    b->setTitle("登录");
    b->setTitle("按下", ui::StateHighlighted);
    EXPECT_EQ(b->titleForState(ui::StateSelected), QString("登录"));
    EXPECT_EQ(b->titleForState(ui::StateHighlighted), QString("按下"));
    EXPECT_EQ(b->titleForState(ui::StateHighlighted | ui::StateSelected), QString("登录"));
    std::vector<std::string> events;
    b->addTarget(ui::ControlEvent::TouchDown, [&] { events.push_back("down"); });
    int id = b->addTarget(ui::ControlEvent::TouchUpInside, [&] { events.push_back("up"); });
    b->show();
    uitest::tapAt(&app().window(), QPointF(50, 30));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    // The TouchDown target stays registered, so the count staying at two after the second tap and
    // tap() shows that disabling silences every target, not only the removed one.
    b->removeTarget(id);
    b->setEnabled(false);
    uitest::tapAt(&app().window(), QPointF(50, 30));
    b->tap();
    EXPECT_EQ(events.size(), 2u) << "a disabled button fires nothing";
}

TEST_F(ControlsTest, ButtonTitlesSitWhereTheirAlignmentSays)
{
    using Align = ui::Button::ContentHorizontalAlignment;
    struct Case {
        Align align;
        double left; // of the title, in points; -1: centred
    };
    // -2 stands for flush right; the table feeds the expected left edge computed below.
    for (const Case& c : std::vector<Case>{{Align::Left, 0}, {Align::Center, -1}, {Align::Right, -2}}) {
        auto* b = new ui::Button(QRectF(0, 0, 200, 20), screen->view());
        b->setBackgroundColor(Qt::white);
        b->setTitle("查看更多信息");
        b->setTitleFont(ui::Label::systemFont(14, true));
        b->setTitleColor(Qt::black);
        b->setContentHorizontalAlignment(c.align);
        const QRectF title = b->titleRect();
        // Guards against an empty or collapsed title, which would make the position checks pass
        // without measuring anything.
        ASSERT_GT(title.width(), 60);
        // For a title 100 points wide: centred gives (200 - 100) / 2 = 50, right gives 200 - 100 =
        // 100, and left gives 0.
        const double want = c.left == -1 ? (200 - title.width()) / 2 : c.left == -2 ? 200 - title.width() : c.left;
        EXPECT_DOUBLE_EQ(title.left(), want) << static_cast<int>(c.align);
        // The drawn glyphs: the first and last dark pixel columns (2 pixels a point).
        const QImage img = ui::renderView(b).convertToFormat(QImage::Format_RGB32);
        int first = -1, last = -1;
        // Scans column by column. The first dark pixel in a column marks it as inked and breaks to
        // the next column, so first ends as the leftmost inked column and last as the rightmost.
        for (int x = 0; x < img.width(); ++x) {
            for (int y = 0; y < img.height(); ++y) {
                if (qGray(img.pixel(x, y)) < 128) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
            }
        }
        ASSERT_GE(first, 0) << "the title is drawn";
        // Pixel columns are halved back to points; 3 points of slack allows for the gap between
        // the title rect and the inked glyphs.
        EXPECT_NEAR(first / 2.0, want, 3) << static_cast<int>(c.align);
        EXPECT_NEAR(last / 2.0, want + title.width(), 3) << static_cast<int>(c.align);
        delete b;
    }
}

// With 3 pages, 7 clamps to the last page, 2, and -3 clamps to 0. Shrinking to one page pulls the
// current page back to 0.
TEST_F(ControlsTest, SmallControlsKeepTheirValuesInRange)
{
    ui::PageControl pc;
    pc.setNumberOfPages(3);
    for (auto [asked, want] : std::vector<std::pair<int, int>>{{1, 1}, {7, 2}, {-3, 0}}) {
        pc.setCurrentPage(asked);
        EXPECT_EQ(pc.currentPage(), want);
    }
    pc.setNumberOfPages(1);
    EXPECT_EQ(pc.currentPage(), 0);

    ui::SegmentedControl seg({"全部", "本校", "本班"});
    int changes = 0;
    seg.addTarget(ui::ControlEvent::ValueChanged, [&] { ++changes; });
    // Tapping the already selected segment sends no ValueChanged, and a tap on segment 5 of 3 is
    // ignored, so changes counts only the first tap.
    seg.tapSegment(2);
    seg.tapSegment(2);
    seg.tapSegment(5);
    EXPECT_EQ(seg.selectedSegmentIndex(), 2);
    EXPECT_EQ(changes, 1);
    // An out-of-range index set in code clears the selection to -1 instead of clamping, unlike the
    // page control.
    seg.setSelectedSegmentIndex(9);
    EXPECT_EQ(seg.selectedSegmentIndex(), -1);

    ui::Switch sw;
    // changes is shared with the segmented control's counter, so 2 below means toggle() sent one
    // event and setOn sent none.
    sw.addTarget(ui::ControlEvent::ValueChanged, [&] { ++changes; });
    sw.toggle();
    EXPECT_TRUE(sw.isOn());
    sw.setOn(false);
    EXPECT_EQ(changes, 2) << "setting the value sends nothing";

    // A gray indicator starts hidden, shows while it animates and hides on stop.
    // setHidesWhenStopped(false) then shows the stopped one at once; advance(0.5) lets time pass
    // while it spins.
    ui::ActivityIndicatorView spin(ui::ActivityIndicatorView::Style::Gray);
    EXPECT_TRUE(spin.isHiddenView());
    spin.startAnimating();
    EXPECT_FALSE(spin.isHiddenView());
    advance(0.5);
    spin.stopAnimating();
    EXPECT_TRUE(spin.isHiddenView());
    spin.setHidesWhenStopped(false);
    EXPECT_FALSE(spin.isHiddenView());
}

TEST_F(ControlsTest, TextFieldPlaceholderSecureEntryAndReturn)
{
    auto* f = new ui::TextField(QRectF(20, 100, 300, 40), screen->view());
    f->setPlaceholder("请输入手机号");
    f->setClearButtonMode(ui::ViewMode::WhileEditing);
    f->setSecureTextEntry(true);
    // Secure entry is expected to reach the underlying line edit as its password echo mode.
    EXPECT_EQ(f->editor()->echoMode(), QLineEdit::Password);
    int edits = 0;
    f->addTarget(ui::ControlEvent::EditingChanged, [&] { ++edits; });
    // Setting the text in code counts as exactly one EditingChanged.
    f->setText("13800000000");
    EXPECT_EQ(edits, 1);
    bool asked = false;
    f->shouldReturn = [&](ui::TextField&) {
        asked = true;
        return true;
    };
    // Pressing return must consult the shouldReturn callback.
    f->pressReturn();
    EXPECT_TRUE(asked);
    auto* icon = new ui::ImageView(ui::Image::named("user-icon.png"));
    icon->setFrame(QRectF(0, 0, 15, 15));
    f->setLeftView(icon);
    f->setLeftViewMode(ui::ViewMode::Always);
    f->layoutIfNeeded();
    // The 15-point icon is centred in the 40-point field, (40 - 15) / 2 = 12.5, and the editor
    // starts right after it at x 15.
    EXPECT_EQ(f->leftView()->frame(), QRectF(0, 12.5, 15, 15));
    EXPECT_EQ(f->editor()->geometry().left(), 15);
}

// The clear button follows its mode through the focus (the line edit alone would show it
// over any text), and typed text never takes the placeholder's grey.
TEST_F(ControlsTest, TextFieldClearButtonByModeAndTextApartFromThePlaceholder)
{
    struct Case {
        ui::ViewMode mode;
        bool idle, editing;
    };
    // idle is whether the clear button shows without focus, editing whether it shows with focus.
    // While idle, the field's own flag and the editor's built-in clear button must agree.
    for (const Case& c : std::vector<Case>{{ui::ViewMode::Never, false, false},
                                           {ui::ViewMode::WhileEditing, false, true},
                                           {ui::ViewMode::UnlessEditing, true, false},
                                           {ui::ViewMode::Always, true, true}}) {
        auto* f = new ui::TextField(QRectF(20, 100, 300, 40), screen->view());
        f->setText("13800000000");
        f->setClearButtonMode(c.mode);
        EXPECT_EQ(f->isClearButtonShown(), c.idle) << static_cast<int>(c.mode);
        EXPECT_EQ(f->editor()->isClearButtonEnabled(), c.idle) << static_cast<int>(c.mode);
        // Gaining and losing focus must switch the button by mode, and return it to the idle state
        // afterwards.
        f->becomeFirstResponder();
        EXPECT_EQ(f->isClearButtonShown(), c.editing) << static_cast<int>(c.mode);
        f->resignFirstResponder();
        EXPECT_EQ(f->isClearButtonShown(), c.idle) << static_cast<int>(c.mode);
        delete f;
    }
    auto* f = new ui::TextField(QRectF(20, 100, 300, 40), screen->view());
    // Setting the text colour must leave the placeholder role at kPlaceholderColor, and the Text
    // role must end up different from it.
    f->setTextColor(Qt::gray);
    EXPECT_EQ(f->editor()->palette().color(QPalette::PlaceholderText), ui::TextField::kPlaceholderColor);
    EXPECT_NE(f->editor()->palette().color(QPalette::Text), ui::TextField::kPlaceholderColor);
}

// For a 40x40 image in 100x50 bounds, aspect fit scales by min(2.5, 1.25) = 1.25 to 50x50, centred
// at x 25. Aspect fill scales by 2.5 to 100x100, centred at y -25. Center keeps 40x40 at (30, 5),
// and Left keeps the size, flush left and centred vertically.
TEST_F(ControlsTest, ImageContentModes)
{
    QRectF bounds(0, 0, 100, 50);
    QSizeF img(40, 40);
    struct Case { ui::ContentMode mode; QRectF want; };
    for (const Case& c : std::vector<Case>{{ui::ContentMode::ScaleToFill, {0, 0, 100, 50}},
                                           {ui::ContentMode::ScaleAspectFit, {25, 0, 50, 50}},
                                           {ui::ContentMode::ScaleAspectFill, {0, -25, 100, 100}},
                                           {ui::ContentMode::Center, {30, 5, 40, 40}},
                                           {ui::ContentMode::Left, {0, 5, 40, 40}}})
        EXPECT_EQ(ui::ImageView::imageRect(img, bounds, c.mode), c.want) << static_cast<int>(c.mode);
    // A zero-width image has no aspect ratio to fit, and the result is an empty rect.
    EXPECT_EQ(ui::ImageView::imageRect(QSizeF(0, 10), bounds, ui::ContentMode::ScaleAspectFit), QRectF());
}

TEST_F(ControlsTest, ScreenPresetsAndDeviceFacts)
{
    struct Case { ui::ScreenPreset preset; QSizeF size; };
    for (const Case& c : std::vector<Case>{{ui::ScreenPreset::Phone320x568, {320, 568}},
                                           {ui::ScreenPreset::Phone414x736, {414, 736}},
                                           {ui::ScreenPreset::Phone375x667, {375, 667}}}) {
        // Each preset must resize both the reported device screen and the window frame.
        app().setScreenPreset(c.preset);
        EXPECT_EQ(app().device().screenSize, c.size);
        EXPECT_EQ(app().window().frame().size(), c.size);
    }
    EXPECT_EQ(app().device().idiom, 0);
    EXPECT_GE(app().device().systemVersion.toDouble(), 7.0);
    // The identifier must be 36 characters long, and a second call must return the same value.
    std::string id = ui::Application::deviceIdentifier();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(ui::Application::deviceIdentifier(), id) << "stable for the installation";
}

} // namespace

namespace {

// No screen of its own: the test installs its root itself.
class PlatformControlsOnAPicture : public uitest::UiTest {};

// The platform's own controls drawn together on a patterned background: plain text fields
// with stretched backgrounds and icons in their left views, a coloured button with a
// border. Not a screen of the application (the sign-in screen has fields of its own).
TEST_F(PlatformControlsOnAPicture, RenderTogether)
{
    // Installs its own screen as the window's root, since this fixture sets up none.
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    ui::View* v = screen->view();
    ui::Image back = ui::Image::named("login_back.png");
    ASSERT_FALSE(back.isNull());
    v->setBackgroundPattern(back.pixels(), back.scale());
    auto* title = new ui::Label(QRectF(0, 120, 375, 40), v);
    title->setText("平台控件");
    title->setTextAlignment(Qt::AlignCenter);
    title->setFont(ui::Label::systemFont(28, true));
    title->setTextColor(Qt::white);
    int y = 220;
    for (const char* icon : {"user-icon.png", "pwd-icon.png"}) {
        auto* f = new ui::TextField(QRectF(40, y, 295, 40), v);
        f->setBackgroundImage(ui::Image::named("textField-bk.png").stretchable(100, 20));
        // As wide as the icon with room on both sides: the icon stands off the border.
        auto* iv = new ui::ImageView(QRectF(0, 0, 30, 15));
        iv->setImage(ui::Image::named(icon));
        iv->setContentMode(ui::ContentMode::ScaleAspectFit);
        f->setLeftView(iv);
        f->setLeftViewMode(ui::ViewMode::Always);
        f->setPlaceholder(y == 220 ? "普通文本框" : "左侧图标");
        y += 56;
    }
    // A one-pixel image of the green serves as the button's background image.
    QImage green(1, 1, QImage::Format_ARGB32);
    green.fill(QColor(0x6F, 0xC5, 0x3B));
    auto* login = new ui::Button(QRectF(40, y + 10, 295, 44), v);
    login->setBackgroundImage(ui::Image(green, 1.0));
    login->setTitle("带边框的按钮");
    login->setTitleFont(ui::Label::systemFont(18));
    login->setCornerRadius(4);
    login->setMasksToBounds(true);
    login->setBorderColor(QColor(0x6F, 0xC5, 0x3B));
    login->setBorderWidth(1);
    // uitest::shot saves the window and returns the file's path, empty on failure; the pixels are
    // read back from that file.
    QString path = uitest::shot(&app().window(), "platform_controls_on_a_picture");
    ASSERT_FALSE(path.isEmpty());
    // At two pixels a point, pixel x 100 is 50 points, inside the button's 40..335. (y + 32) * 2
    // lies 22 points below the button's top at y + 10, half its 44-point height.
    QImage img(path);
    // The button's middle is the button colour; the background is the picture's blue.
    EXPECT_EQ(QColor(img.pixel(100, (y + 32) * 2)), QColor(0x6F, 0xC5, 0x3B));
    // Pixel (4, 4) lies in the patterned background, well above the title at 120 points. Each
    // channel may differ by 2 levels.
    QColor top(img.pixel(4, 4));
    EXPECT_NEAR(top.red(), 0x1B, 2);
    EXPECT_NEAR(top.green(), 0x90, 2);
    EXPECT_NEAR(top.blue(), 0xE9, 2);
}

} // namespace

namespace {

// Only the exact values 320, 375 and 414 pick their presets. No value and an empty value fall back
// to 375x667 without a log line. Any other value, including one with a trailing space, also falls
// back but logs a line naming KV_SCREEN.
TEST_F(ControlsTest, KvScreenPicksThePreset)
{
    struct Case {
        const char* value;
        ui::ScreenPreset preset;
        bool logged;
    };
    for (const Case& c : std::vector<Case>{{"320", ui::ScreenPreset::Phone320x568, false},
                                           {"375", ui::ScreenPreset::Phone375x667, false},
                                           {"414", ui::ScreenPreset::Phone414x736, false},
                                           {nullptr, ui::ScreenPreset::Phone375x667, false},
                                           {"", ui::ScreenPreset::Phone375x667, false},
                                           {"1024", ui::ScreenPreset::Phone375x667, true},
                                           {"414 ", ui::ScreenPreset::Phone375x667, true},
                                           {"large", ui::ScreenPreset::Phone375x667, true}}) {
        // A fresh capture per case, so a log line from one value cannot count for the next.
        platform::ScopedLogCapture log;
        EXPECT_EQ(ui::Application::screenPresetForSetting(c.value), c.preset) << (c.value ? c.value : "(none)");
        EXPECT_EQ(log.contains("KV_SCREEN"), c.logged) << (c.value ? c.value : "(none)");
    }
}

// The action sees index 0 during the callback, yet the index returns to -1 afterwards. A repeated
// tap fires again, where an ordinary segment would ignore it.
TEST_F(ControlsTest, MomentarySegmentsFireEveryTapAndKeepNoChoice)
{
    ui::SegmentedControl pause({"暂停"});
    pause.setMomentary(true);
    std::vector<int> seen;
    pause.addTarget(ui::ControlEvent::ValueChanged, [&] { seen.push_back(pause.selectedSegmentIndex()); });
    pause.tapSegment(0);
    pause.tapSegment(0);
    EXPECT_EQ(seen, (std::vector<int>{0, 0})) << "the action reads the tapped segment";
    EXPECT_EQ(pause.selectedSegmentIndex(), -1);
}

TEST_F(ControlsTest, StripeSegmentsMarkTheChoiceWithAStripe)
{
    auto* seg = new ui::SegmentedControl({"直播", "历史讲坛"}, screen->view());
    seg->setFrame(QRectF(0, 100, 320, 40));
    seg->setStyle(ui::SegmentedControl::Style::Stripe);
    seg->setStripeColors(Qt::gray, QColor(0x5B, 0xCC, 0xF0), 2);
    seg->setSelectedSegmentIndex(0);
    // Rendered at one pixel a point, so the 40-point control's bottom row is 39. With a 2-point
    // stripe, row 36 lies above it. x 80 is the middle of item 0 (0..160), and x 240 is the middle
    // of item 1.
    const QImage img = ui::renderView(seg, 1.0);
    EXPECT_EQ(img.pixelColor(80, 39).name(), QColor(0x5B, 0xCC, 0xF0).name()) << "the stripe under item 0";
    EXPECT_EQ(img.pixelColor(80, 36).name(), QColor(Qt::white).name()) << "2 points high";
    EXPECT_EQ(img.pixelColor(240, 39).name(), QColor(Qt::white).name()) << "no stripe under item 1";
}

TEST_F(ControlsTest, ASegmentedControlServesAsTitleView)
{
    auto first = std::make_shared<ui::ViewController>();
    auto* seg = new ui::SegmentedControl({"老 师", "学 生"}, first->view());
    seg->setFrame(QRectF(0, 0, 160, 30));
    first->navigationItem().titleView = seg;
    auto nav = std::make_shared<ui::NavigationController>(first);
    app().window().setRootViewController(nav);
    // Runs pending work so the bar has taken up the title view before it is checked.
    pump();
    EXPECT_EQ(nav->navigationBar()->titleView(), seg);
    // Centred across the 375-point width at (375 - 160) / 2 = 107.5, and at y 20 + 7 = 27.
    EXPECT_EQ(seg->frame(), QRectF((375 - 160) / 2.0, 20 + 7, 160, 30));
    EXPECT_TRUE(nav->navigationBar()->titleLabel()->isHiddenView());
    // Pushing another screen takes the title view off the bar and hides it. Popping brings it
    // back, so the bar follows the top screen's navigationItem.
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    EXPECT_EQ(nav->navigationBar()->titleView(), nullptr);
    EXPECT_FALSE(seg->isVisible()) << "back with its screen while another is on top";
    nav->popViewController(false);
    EXPECT_EQ(nav->navigationBar()->titleView(), seg);
}

} // namespace

namespace {

// What the controls and views look like where rounded corners meet what they hold.
class OwnListsAndTextsLook : public ControlsTest {};

TEST_F(OwnListsAndTextsLook, TheChosenSegmentIsFilledInsideTheRoundedOutline)
{
    auto* seg = new ui::SegmentedControl({"图片", "录像"}, screen->view());
    seg->setFrame(QRectF(0, 0, 120, 30));
    seg->setTintColor(Qt::red);
    for (int chosen : {0, 1}) {
        seg->setSelectedSegmentIndex(chosen);
        const QImage img = ui::renderView(seg); // 2 pixels a point
        // Pixel 1 from the chosen segment's outer edge lies in the rounded corner outside the
        // outline and must stay nearly transparent, alpha under 64.
        const int left = chosen == 0 ? 1 : img.width() - 2;
        EXPECT_LT(qAlpha(img.pixel(left, 1)), 64) << "the corner outside the outline stays clear, segment " << chosen;
        EXPECT_LT(qAlpha(img.pixel(left, img.height() - 2)), 64) << "segment " << chosen;
        // Pixel 8 from the edge at mid-height, 4 points in, must already be the tint, so the fill
        // reaches the outline.
        const int inside = chosen == 0 ? 8 : img.width() - 9;
        EXPECT_EQ(img.pixelColor(inside, img.height() / 2).name(), QColor(Qt::red).name())
            << "the fill reaches the outline along its side, segment " << chosen;
    }
}

// A rounded view that masks to its bounds clips what its subviews draw at its corners,
// not only its own drawing; without the mask, or at the middle, the subview shows.
TEST_F(OwnListsAndTextsLook, RoundedCornersClipTheSubviewsOfAMaskingView)
{
    // A white backdrop, so a clipped corner shows white rather than red.
    screen->view()->setBackgroundColor(Qt::white);
    struct Case {
        bool masks;
        double alpha;
        bool cornerShowsChild;
    };
    // Masking at full alpha hides the child at the corner and not masking shows it. Masking at
    // half alpha must clip as well.
    for (const Case& c : std::vector<Case>{{true, 1.0, false}, {false, 1.0, true}, {true, 0.5, false}}) {
        auto* parent = new ui::View(QRectF(40, 100, 40, 40), screen->view());
        parent->setCornerRadius(8);
        parent->setMasksToBounds(c.masks);
        parent->setAlpha(c.alpha);
        auto* child = new ui::View(parent->bounds(), parent);
        child->setBackgroundColor(Qt::red);
        const QImage shot = ui::renderView(&app().window()).convertToFormat(QImage::Format_RGB32);
        // Window coordinates are doubled for the 2x render. The corner sample is one pixel in; the
        // middle is 40 pixels in, the centre of the 40-point view.
        const QPoint origin = parent->mapTo(&app().window(), QPoint(0, 0)) * 2;
        const QColor corner = shot.pixelColor(origin + QPoint(1, 1));
        const QColor middle = shot.pixelColor(origin + QPoint(40, 40));
        const std::string what =
            std::string(c.masks ? "masking" : "not masking") + " at alpha " + std::to_string(c.alpha);
        EXPECT_EQ(corner == middle, c.cornerShowsChild) << what << ": corner " << corner.name().toStdString();
        if (!c.cornerShowsChild) {
            EXPECT_EQ(corner.name(), QColor(Qt::white).name()) << what;
        }
        // The subview shows in the middle, at the view's alpha.
        EXPECT_EQ(middle.red(), 255) << what;
        // Red over white at alpha 0.5 blends green to about 255 * 0.5 = 128 while red stays 255;
        // at full alpha green is 0.
        EXPECT_NEAR(middle.green(), 255 * (1 - c.alpha), 3) << what;
        // The next case renders the whole window at the same spot, so this parent must not remain
        // there.
        delete parent;
    }
}

// Two views that meet in their frames meet on screen, whatever the fractions: nothing of
// the black view under them shows between them, at one pixel a point and at two, which
// ever of them lies on top, one above the other and side by side.
class RoughEdgesViewsMeet : public ControlsTest {};

TEST_F(RoughEdgesViewsMeet, NoBlackBetweenTwoViewsThatMeetAtAnyFraction)
{
    struct Case {
        double start; // the first view's top (its left, side by side)
        double length;
    };
    // The shared edge falls at 30, 30.5, 30.5, 31 and 373.5 points. The last case runs the second
    // view past the black view's 400-point side.
    const std::vector<Case> cases = {{10, 20}, {10.5, 20}, {10, 20.5}, {10.5, 20.5}, {333.5, 40}};
    const QColor first(0xF1, 0xF1, 0xF1);
    const QColor second(0x1B, 0x90, 0xE9);
    const double across = 60, next = 30;
    for (const bool sideBySide : {false, true}) {
        for (const bool firstOnTop : {false, true}) {
            for (const Case& c : cases) {
                for (const double scale : {1.0, 2.0}) {
                    const std::string what = std::string(sideBySide ? "side by side" : "one above the other") +
                                             (firstOnTop ? ", the first on top" : ", the second on top") + ", at " +
                                             std::to_string(c.start) + " + " + std::to_string(c.length) + ", " +
                                             std::to_string(static_cast<int>(scale)) + "x";
                    SCOPED_TRACE(what);
                    auto* black = new ui::View(QRectF(0, 0, 400, 400), screen->view());
                    black->setBackgroundColor(Qt::black);
                    const auto place = [&](double start, double length) {
                        return sideBySide ? QRectF(start, 5, length, across) : QRectF(5, start, across, length);
                    };
                    // Both views are made without a parent, and the order in which they are added
                    // decides which one is drawn on top.
                    auto* a = new ui::View(place(c.start, c.length));
                    a->setBackgroundColor(first);
                    auto* b = new ui::View(place(c.start + c.length, next));
                    b->setBackgroundColor(second);
                    black->addSubview(firstOnTop ? b : a);
                    black->addSubview(firstOnTop ? a : b);
                    const QImage img = ui::renderView(black, scale).convertToFormat(QImage::Format_RGB32);
                    // From the middle of the first view to the middle of the second, along
                    // three lines across them.
                    const double from = c.start + c.length / 2, to = c.start + c.length + next / 2;
                    int wrong = 0;
                    QString seen;
                    // One point in from each side and the middle, all within both views' cross
                    // extent of 5..65.
                    for (const double line : {5 + 1.0, 5 + across / 2, 5 + across - 1.0}) {
                        for (int p = static_cast<int>(std::ceil(from * scale)); p < static_cast<int>(to * scale); ++p) {
                            const QPoint at = sideBySide ? QPoint(p, static_cast<int>(line * scale))
                                                         : QPoint(static_cast<int>(line * scale), p);
                            const QColor pixel = img.pixelColor(at);
                            // Black or any blend at the seam counts as wrong; only the first such
                            // pixel is described in the message.
                            if (pixel != first && pixel != second) {
                                if (++wrong == 1)
                                    seen = QStringLiteral("%1 at pixel %2").arg(pixel.name()).arg(p);
                            }
                        }
                    }
                    EXPECT_EQ(wrong, 0) << "pixels of neither view, the first " << seen.toStdString();
                    // Deleting black takes the two views with it before the next combination.
                    delete black;
                }
            }
        }
    }
}

} // namespace
