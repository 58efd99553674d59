/*
 * Tap, long-press and drag recognizers are driven here by synthetic mouse and wheel events, with
 * the test clock advanced between them. The fixture puts a target view on the screen with a tap
 * and a long-press recognizer that log every action into `log`, so any test can also check that
 * its touches were taken as neither. Drag tests record states through `word` and compare whole
 * sequences. The delegate rules shouldReceiveTouch, shouldBegin and shouldRecognizeSimultaneously
 * are set per case to show how they refuse, pass on or share a touch.
 */
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/ScrollView.h"
#include "UiTestSupport.h"

#include <QWheelEvent>

#include <string>
#include <vector>

namespace {

using State = ui::GestureRecognizer::State;

class GestureRecognizerTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        // The target covers (50, 100) to (250, 300), so the tests' point (100, 150) is inside it
        // and (10, 10) is outside.
        target = new ui::View(QRectF(50, 100, 200, 200), screen->view());
        new ui::TapGestureRecognizer(target, [this](ui::GestureRecognizer&) { log.push_back("tap"); });
        auto* press = new ui::LongPressGestureRecognizer(target, [this](ui::GestureRecognizer& g) {
            // Any state other than began, ended or changed is logged as "press cancelled".
            log.push_back(g.state() == State::Began     ? "press began"
                          : g.state() == State::Ended   ? "press ended"
                          : g.state() == State::Changed ? "press moved"
                                                        : "press cancelled");
        });
        // The 0.5 s threshold that the hold times in the first test straddle.
        EXPECT_DOUBLE_EQ(press->minimumPressDuration(), 0.5);
    }
    // Each helper hit-tests the window again and sends the event to the widget found there, in
    // that widget's coordinates; a release carries no button.
    void press(const QPointF& p) { uitest::sendMouse(hitAt(p), QEvent::MouseButtonPress, local(p), Qt::LeftButton); }
    void release(const QPointF& p) { uitest::sendMouse(hitAt(p), QEvent::MouseButtonRelease, local(p), Qt::NoButton); }
    QWidget* hitAt(const QPointF& p) { return uitest::hit(&app().window(), p).first; }
    QPointF local(const QPointF& p) { return uitest::hit(&app().window(), p).second; }

    std::shared_ptr<ui::ViewController> screen;
    ui::View* target = nullptr;
    std::vector<std::string> log;
};

TEST_F(GestureRecognizerTest, ATouchIsATapOrALongPressByItsDuration)
{
    struct Case {
        double hold;
        std::vector<std::string> want;
    };
    // A 0.49 s hold stays a tap, while a 0.5 s hold reaches the threshold exactly and gives began
    // on the clock and ended on release.
    for (const Case& c : std::vector<Case>{{0.1, {"tap"}}, {0.49, {"tap"}}, {0.5, {"press began", "press ended"}}}) {
        log.clear();
        press(QPointF(100, 150));
        advance(c.hold);
        release(QPointF(100, 150));
        EXPECT_EQ(log, c.want) << "held " << c.hold;
    }
}

TEST_F(GestureRecognizerTest, AMovingFingerIsNeitherTapNorPress)
{
    uitest::dragFrom(&app().window(), QPointF(100, 150), QPointF(160, 150));
    // Even a full second after the drag, the moved touch has turned into neither a tap nor a long
    // press.
    advance(1);
    EXPECT_TRUE(log.empty());
    uitest::tapAt(&app().window(), QPointF(10, 10));
    EXPECT_TRUE(log.empty()) << "a touch outside the view";
}

TEST_F(GestureRecognizerTest, ARecognizerGoesWithItsViewAndCanBeRefused)
{
    auto* other = new ui::View(QRectF(0, 400, 100, 100), screen->view());
    bool allow = false;
    int taps = 0;
    auto* tap = new ui::TapGestureRecognizer(other, [&](ui::GestureRecognizer&) { ++taps; });
    // The first tap is refused through this rule, and the second is let through, hence one tap.
    tap->shouldReceiveTouch = [&](ui::GestureRecognizer&) { return allow; };
    uitest::tapAt(&app().window(), QPointF(50, 450));
    allow = true;
    uitest::tapAt(&app().window(), QPointF(50, 450));
    EXPECT_EQ(taps, 1);
    // Once the view is deleted its recognizer no longer fires, so a third tap at the same point
    // changes nothing.
    delete other;
    uitest::tapAt(&app().window(), QPointF(50, 450));
    EXPECT_EQ(taps, 1);
}

TEST_F(GestureRecognizerTest, ALongPressFollowsItsTouchInsideAScrollView)
{
    auto* scroll = new ui::ScrollView(QRectF(0, 350, 300, 200), screen->view());
    scroll->setContentSize(QSizeF(900, 200));
    // The page sits inside a scroll view whose content is wider than the view, so the scroll view
    // might also claim the touch; window point (150, 450) falls on the page.
    auto* page = new ui::View(QRectF(0, 0, 300, 200), scroll);
    std::vector<std::string> seen;
    new ui::LongPressGestureRecognizer(page, [&](ui::GestureRecognizer& g) {
        seen.push_back(g.state() == State::Began ? "began" : g.state() == State::Ended ? "ended" : "other");
    });
    auto [w, l] = uitest::hit(&app().window(), QPointF(150, 450));
    uitest::sendMouse(w, QEvent::MouseButtonPress, l, Qt::LeftButton);
    // 0.6 s is past the 0.5 s threshold, so the press begins before the release.
    advance(0.6);
    uitest::sendMouse(w, QEvent::MouseButtonRelease, l, Qt::NoButton);
    EXPECT_EQ(seen, (std::vector<std::string>{"began", "ended"}));
}

// A drag's states as words, with the translation at the end.
std::string word(const ui::GestureRecognizer& g)
{
    switch (g.state()) {
    case State::Began: return "began";
    case State::Changed: return "changed";
    case State::Ended: return "ended";
    case State::Cancelled: return "cancelled";
    // Covers the states that have no word of their own.
    default: return "other";
    }
}

TEST_F(GestureRecognizerTest, ADragBeginsPastTheSlopAndFollowsTheFinger)
{
    std::vector<std::string> seen;
    QPointF translation;
    new ui::PanGestureRecognizer(target, [&](ui::GestureRecognizer& g) {
        seen.push_back(word(g));
        translation = static_cast<ui::PanGestureRecognizer&>(g).translationInView();
    });
    // Moves of 12 points: the first is already past the 10-point slop.
    uitest::dragFrom(&app().window(), QPointF(100, 150), QPointF(160, 150));
    // Five moves of 12 points: the first begins, the next four change, and the release ends,
    // leaving a total translation of 60.
    EXPECT_EQ(seen, (std::vector<std::string>{"began", "changed", "changed", "changed", "changed", "ended"}));
    EXPECT_EQ(translation, QPointF(60, 0));
    EXPECT_TRUE(log.empty()) << "the drag is neither a tap nor a press";

    seen.clear();
    // An 8-point drag in 2 steps never leaves the 10-point slop, so it and the tap after it are
    // both logged as taps.
    uitest::dragFrom(&app().window(), QPointF(100, 150), QPointF(108, 150), 2);
    uitest::tapAt(&app().window(), QPointF(100, 150));
    EXPECT_TRUE(seen.empty()) << "a move inside the slop and a tap are no drags";
    EXPECT_EQ(log, (std::vector<std::string>{"tap", "tap"})) << "a move inside the slop is still a tap";
}

TEST_F(GestureRecognizerTest, TheDelegateRulesDecideWhichDragsRecognise)
{
    struct Case {
        const char* name;
        bool innerReceives, innerBegins, simultaneous;
        std::vector<std::string> inner, outer;
    };
    // A 60-point drag in 3 steps gives one began, two changed and the end.
    const std::vector<std::string> drag{"began", "changed", "changed", "ended"};
    const std::vector<Case> cases{
        {"the view nearest the touch wins", true, true, false, drag, {}},
        {"a refused touch goes to the outer drag", false, true, false, {}, drag},
        {"a refused beginning fails and leaves the touch", true, false, false, {}, drag},
        {"both when simultaneous recognition is allowed", true, true, true, drag, drag},
    };
    for (const Case& c : cases) {
        // The inner view spans window points (50, 350) to (250, 450), so the drag from (100, 400)
        // starts on it.
        auto* outer = new ui::View(QRectF(0, 300, 300, 200), screen->view());
        auto* innerView = new ui::View(QRectF(50, 50, 200, 100), outer);
        std::vector<std::string> innerSeen, outerSeen;
        new ui::PanGestureRecognizer(outer, [&](ui::GestureRecognizer& g) { outerSeen.push_back(word(g)); });
        auto* inner =
            new ui::PanGestureRecognizer(innerView, [&](ui::GestureRecognizer& g) { innerSeen.push_back(word(g)); });
        inner->shouldReceiveTouch = [&](ui::GestureRecognizer&) { return c.innerReceives; };
        inner->shouldBegin = [&](ui::GestureRecognizer&) { return c.innerBegins; };
        inner->shouldRecognizeSimultaneously = [&](ui::GestureRecognizer&, ui::GestureRecognizer&) {
            return c.simultaneous;
        };
        uitest::dragFrom(&app().window(), QPointF(100, 400), QPointF(100, 340), 3);
        EXPECT_EQ(innerSeen, c.inner) << c.name;
        EXPECT_EQ(outerSeen, c.outer) << c.name;
        // Deleting the outer view removes both recognizers before the next case. Their actions
        // capture this iteration's lists by reference.
        delete outer;
    }
}

TEST_F(GestureRecognizerTest, ARecognizerItsOwnRuleDeletesTouchesNothingOfItselfAfterwards)
{
    // Run under AddressSanitizer: the rule deletes the recogniser with its view, whatever
    // it answers, and the recogniser must not write its state into what is gone.
    for (bool answer : {false, true}) {
        auto* holder = new ui::View(QRectF(0, 300, 300, 200), screen->view());
        int actions = 0;
        auto* drag = new ui::PanGestureRecognizer(holder, [&](ui::GestureRecognizer&) { ++actions; });
        // `holder` is captured by reference so that the test sees the null written after the
        // deletion.
        drag->shouldBegin = [&holder, answer](ui::GestureRecognizer&) {
            delete holder;
            holder = nullptr;
            return answer;
        };
        // The start point is taken before the touch, because the view is gone once shouldBegin
        // runs.
        const QPointF start = holder->mapToGlobal(QPointF(100, 100));
        drag->touchBegan(start);
        // A 30-point move is past the slop, so shouldBegin is asked and deletes the view.
        drag->touchMoved(start + QPointF(0, 30));
        EXPECT_EQ(holder, nullptr) << "answer " << answer;
        EXPECT_EQ(actions, 0) << "a recogniser gone before it began reports nothing; answer " << answer;
    }
}

TEST_F(GestureRecognizerTest, ATouchpadScrollWithPhasesIsADrag)
{
    std::vector<std::string> seen;
    QPointF translation;
    new ui::PanGestureRecognizer(target, [&](ui::GestureRecognizer& g) {
        seen.push_back(word(g));
        translation = static_cast<ui::PanGestureRecognizer&>(g).translationInView();
    });
    auto [w, local] = uitest::hit(&app().window(), QPointF(100, 150));
    auto scroll = [&, w = w, local = local](Qt::ScrollPhase phase, QPoint delta) {
        // The pixel delta is `delta` and the angle delta is four times it; the expected
        // translation of 24 is the sum of the pixel deltas (3 × 8), not the angle deltas.
        QWheelEvent e(local, w->mapToGlobal(local), delta, delta * 4, Qt::NoButton, Qt::NoModifier, phase, false);
        QApplication::sendEvent(w, &e);
    };
    // An event with no phase, as a plain mouse wheel sends.
    scroll(Qt::NoScrollPhase, QPoint(0, 40));
    EXPECT_TRUE(seen.empty()) << "a mouse wheel is no drag";
    scroll(Qt::ScrollBegin, QPoint());
    scroll(Qt::ScrollUpdate, QPoint(0, 8));
    scroll(Qt::ScrollUpdate, QPoint(0, 8));
    scroll(Qt::ScrollUpdate, QPoint(0, 8));
    scroll(Qt::ScrollEnd, QPoint());
    // The three 8-point updates total 8, 16 and 24 against the 10-point slop, which gives a single
    // began and one changed before the end.
    EXPECT_EQ(seen, (std::vector<std::string>{"began", "changed", "ended"}));
    EXPECT_EQ(translation, QPointF(0, 24));
    EXPECT_TRUE(log.empty());
}

} // namespace
