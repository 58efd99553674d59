/*
 * Tests for UI animations. Animation::run steps a view's x from 0 to 100 over 0.4 seconds under
 * each curve, with advance() moving the test clock, and the half-way position is checked against a
 * range for that curve. The half-way positions of the curves are then compared with each other and
 * with progress() at a quarter of the time. A second test checks how keyboard curve values map to
 * curves.
 */
#include "Platform/UI/Animation.h"
#include "UiTestSupport.h"

#include <map>
#include <vector>

namespace {

using ui::AnimationCurve;

class AnimationTest : public uitest::UiTest {};

TEST_F(AnimationTest, AFrameHalfWayThroughFollowsItsCurve)
{
    struct Case {
        AnimationCurve curve;
        // For Linear, x at half time is 50, so 45 to 55 allows for frame timing.
        double low, high; // where x lies at half the time (of 0 to 100)
    };
    const std::vector<Case> cases{
        {AnimationCurve::Linear, 45, 55},
        {AnimationCurve::EaseInOut, 42, 58},
        {AnimationCurve::EaseIn, 20, 40},
        {AnimationCurve::EaseOut, 60, 80},
    };
    std::map<AnimationCurve, double> half;
    for (const Case& c : cases) {
        auto screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        // A QPointer to the view, shared by the per-frame lambda. Each case builds a new screen,
        // replacing the last as root.
        QPointer<ui::View> v = new ui::View(QRectF(0, 100, 50, 50), screen->view());
        bool done = false;
        ui::Animation::run(
            0.4, c.curve, [v](double t) { v->setFrame(QRectF(100 * t, 100, 50, 50)); },
            [&done](bool finished) { done = finished; });
        EXPECT_EQ(v->frame().x(), 0) << "the first frame is drawn at once";
        // 0.2 of the 0.4 seconds, so x should be at the curve's half-way value.
        advance(0.2);
        half[c.curve] = v->frame().x();
        EXPECT_GE(v->frame().x(), c.low) << static_cast<int>(c.curve);
        EXPECT_LE(v->frame().x(), c.high) << static_cast<int>(c.curve);
        EXPECT_FALSE(done);
        advance(0.2);
        EXPECT_EQ(v->frame().x(), 100) << "it ends where it goes";
        EXPECT_TRUE(done);
    }
    // Quarter time: ease in and out starts slower than the line, ease out faster.
    EXPECT_LT(ui::Animation::progress(AnimationCurve::EaseInOut, 0.25), 0.25);
    EXPECT_GT(ui::Animation::progress(AnimationCurve::EaseOut, 0.25), 0.25);
    // Ease in lags the line at half time and ease out leads it, using the positions recorded in
    // the loop.
    EXPECT_LT(half[AnimationCurve::EaseIn], half[AnimationCurve::Linear]);
    EXPECT_GT(half[AnimationCurve::EaseOut], half[AnimationCurve::Linear]);
}

TEST_F(AnimationTest, AKeyboardsCurveValueNamesACurveOrTheDefault)
{
    // Values 0 to 3 name the four curves. Anything else, such as 4, 7 or -1, gives EaseInOut.
    const std::vector<std::pair<int, AnimationCurve>> cases{
        {0, AnimationCurve::EaseInOut}, {1, AnimationCurve::EaseIn},    {2, AnimationCurve::EaseOut},
        {3, AnimationCurve::Linear},    {7, AnimationCurve::EaseInOut}, {-1, AnimationCurve::EaseInOut},
        {4, AnimationCurve::EaseInOut},
    };
    for (const auto& [value, curve] : cases)
        EXPECT_EQ(ui::Animation::curveForKeyboard(value), curve) << value;
}

} // namespace
