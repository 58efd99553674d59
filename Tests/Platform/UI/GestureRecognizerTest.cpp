#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/ScrollView.h"
#include "UiTestSupport.h"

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
        target = new ui::View(QRectF(50, 100, 200, 200), screen->view());
        new ui::TapGestureRecognizer(target, [this](ui::GestureRecognizer&) { log.push_back("tap"); });
        auto* press = new ui::LongPressGestureRecognizer(target, [this](ui::GestureRecognizer& g) {
            log.push_back(g.state() == State::Began     ? "press began"
                          : g.state() == State::Ended   ? "press ended"
                          : g.state() == State::Changed ? "press moved"
                                                        : "press cancelled");
        });
        EXPECT_DOUBLE_EQ(press->minimumPressDuration(), 0.5);
    }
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
    tap->shouldReceiveTouch = [&](ui::GestureRecognizer&) { return allow; };
    uitest::tapAt(&app().window(), QPointF(50, 450));
    allow = true;
    uitest::tapAt(&app().window(), QPointF(50, 450));
    EXPECT_EQ(taps, 1);
    delete other;
    uitest::tapAt(&app().window(), QPointF(50, 450));
    EXPECT_EQ(taps, 1);
}

TEST_F(GestureRecognizerTest, ALongPressFollowsItsTouchInsideAScrollView)
{
    auto* scroll = new ui::ScrollView(QRectF(0, 350, 300, 200), screen->view());
    scroll->setContentSize(QSizeF(900, 200));
    auto* page = new ui::View(QRectF(0, 0, 300, 200), scroll);
    std::vector<std::string> seen;
    new ui::LongPressGestureRecognizer(page, [&](ui::GestureRecognizer& g) {
        seen.push_back(g.state() == State::Began ? "began" : g.state() == State::Ended ? "ended" : "other");
    });
    auto [w, l] = uitest::hit(&app().window(), QPointF(150, 450));
    uitest::sendMouse(w, QEvent::MouseButtonPress, l, Qt::LeftButton);
    advance(0.6);
    uitest::sendMouse(w, QEvent::MouseButtonRelease, l, Qt::NoButton);
    EXPECT_EQ(seen, (std::vector<std::string>{"began", "ended"}));
}

} // namespace
