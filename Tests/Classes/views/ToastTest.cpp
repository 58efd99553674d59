/*
 * Tests Toast, a single label that showText puts on the view of the topmost visible screen, which
 * topVisibleViewController finds through navigation stacks and presented screens. From the timings
 * below, a toast holds about 2 s from its first text and then fades for about 0.45 s. A text shown
 * while a toast is up reuses its label and keeps the running timer, while a text shown during the
 * fade-out is shown in full again. The label grows to fit wrapped text but never shrinks while the
 * toast lives.
 */
#include "Classes/views/Toast.h"
#include "Platform/UI/NavigationController.h"
#include "Tests/Platform/UI/UiTestSupport.h"

namespace {

class ToastTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        first = std::make_shared<ui::ViewController>();
        first->setTitle("首页");
        nav = std::make_shared<ui::NavigationController>(first);
        app().window().setRootViewController(nav);
    }
    void TearDown() override
    {
        // 3 s is longer than a toast's roughly 2.45 s life, so no toast carries into the next
        // test.
        advance(3.0); // let any toast end
        UiTest::TearDown();
    }
    std::shared_ptr<ui::ViewController> first;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(ToastTest, TwoTextsOneSecondApartShareOneLabelAndEndOnTheFirstTimer)
{
    kv::Toast::showText("第一条");
    // current() returns the live toast, or null once it has ended.
    ui::Label* label = kv::Toast::current()->label();
    EXPECT_EQ(label->superview(), first->view());
    advance(0.45);
    EXPECT_DOUBLE_EQ(label->alpha(), 1.0);
    uitest::shot(&app().window(), "toast");
    advance(0.55);
    kv::Toast::showText("第二条");
    // The second text reuses the label and replaces its text.
    EXPECT_EQ(kv::Toast::current()->label(), label) << "one label";
    EXPECT_EQ(label->text(), QString("第二条"));
    advance(0.99); // 1.99 s after the first text
    EXPECT_DOUBLE_EQ(label->alpha(), 1.0);
    advance(0.06); // the first timer fired: fading out
    EXPECT_LT(label->alpha(), 1.0);
    advance(0.41);
    EXPECT_EQ(kv::Toast::current(), nullptr) << "ended 2.45 s after the first text";
    advance(1.5);
    EXPECT_EQ(kv::Toast::current(), nullptr) << "the second timer was cancelled";
}

TEST_F(ToastTest, StaysOnItsScreenWhenAnotherComesToTheTop)
{
    kv::Toast::showText("保存成功");
    ui::Label* label = kv::Toast::current()->label();
    auto second = std::make_shared<ui::ViewController>();
    nav->pushViewController(second, false);
    EXPECT_EQ(kv::Toast::topVisibleViewController(), second.get());
    // The label stays on the screen it was shown on after another is pushed.
    EXPECT_EQ(label->superview(), first->view());
    advance(2.5);
    EXPECT_EQ(kv::Toast::current(), nullptr);

    // The next toast goes to the screen now on top.
    kv::Toast::showText("下一条");
    EXPECT_EQ(kv::Toast::current()->label()->superview(), second->view());
}

TEST_F(ToastTest, TopScreenFollowsPresentedScreens)
{
    auto modal = std::make_shared<ui::ViewController>();
    auto modalNav = std::make_shared<ui::NavigationController>(modal);
    // The top screen is the presented navigation controller's root, not the controller itself.
    nav->presentViewController(modalNav, false);
    EXPECT_EQ(kv::Toast::topVisibleViewController(), modal.get());
    kv::Toast::showText("在弹出的页面上");
    EXPECT_EQ(kv::Toast::current()->label()->superview(), modal->view());
}

TEST_F(ToastTest, LongTextsWrapAndTheLabelNeverShrinks)
{
    kv::Toast::showText("短");
    QSizeF shortSize = kv::Toast::current()->label()->frame().size();
    ui::Label* label = kv::Toast::current()->label();
    QSizeF intrinsic = label->intrinsicContentSize();
    // The label is padded 40 points wider and 50 points taller than its text.
    EXPECT_EQ(shortSize, QSizeF(intrinsic.width() + 40, intrinsic.height() + 50));

    kv::Toast::showText("这是一条很长很长的提示文字，用来检查标签会在二百五十点处折行，并且高度随之增加。");
    QSizeF longSize = label->frame().size();
    // Wrapping keeps the text within kMaxLayoutWidth plus the 40-point padding.
    EXPECT_LE(longSize.width(), kv::Toast::kMaxLayoutWidth + 40);
    EXPECT_GT(longSize.height(), shortSize.height() + 15) << "wrapped onto more lines";

    kv::Toast::showText("好");
    // A shorter text keeps the larger size and the label stays centred on the screen.
    EXPECT_EQ(label->frame().size(), longSize);
    EXPECT_EQ(label->frame().center(), first->view()->bounds().center());
}

TEST_F(ToastTest, ATextDuringTheFadeOutIsShownInFull)
{
    kv::Toast::showText("第一条");
    // 2.2 s into the first toast it is fading out.
    advance(2.2); // fading out
    ASSERT_NE(kv::Toast::current(), nullptr);
    kv::Toast::showText("网络不可用");
    advance(0.45);
    ASSERT_NE(kv::Toast::current(), nullptr);
    EXPECT_EQ(kv::Toast::current()->label()->text(), QString("网络不可用"));
    EXPECT_DOUBLE_EQ(kv::Toast::current()->label()->alpha(), 1.0);
    // Had the first timer been kept, the toast would have ended at about 2.45 s.
    advance(1.5); // 1.95 s after the second text
    ASSERT_NE(kv::Toast::current(), nullptr);
    advance(0.6);
    EXPECT_EQ(kv::Toast::current(), nullptr);
}

} // namespace

namespace {

class ToastHostTest : public uitest::UiTest {};

TEST_F(ToastHostTest, ATextAfterItsScreenWasDestroyedShowsOnTheScreenNowOnTop)
{
    auto first = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(first);
    app().window().setRootViewController(nav);
    {
        // The pushed screen holds the first toast and is popped and released at the end of this
        // block, and pump runs the work that follows.
        auto second = std::make_shared<ui::ViewController>();
        nav->pushViewController(second, false);
        kv::Toast::showText("已保存");
        nav->popViewController(false);
    }
    pump();
    kv::Toast::showText("网络不可用");
    ASSERT_NE(kv::Toast::current(), nullptr);
    ui::Label* label = kv::Toast::current()->label();
    ASSERT_NE(label, nullptr) << "the new text has a label to show it";
    // The new text lands on the screen now on top.
    EXPECT_EQ(label->superview(), first->view());
    EXPECT_EQ(label->text(), QString("网络不可用"));
    advance(0.45);
    EXPECT_DOUBLE_EQ(label->alpha(), 1.0);
    advance(2.1);
    EXPECT_EQ(kv::Toast::current(), nullptr);
}

TEST(ToastExit, AToastStillShownWhenTheProcessEndsEndsCleanly)
{
    // The program runs threads from its load (Platform/Core/ThreadStarter.h): the child
    // runs the program again instead of going on from a fork, which could find a lock
    // held for ever.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child shows a toast and exits with code 0; the test passes on that exit code with any
    // output.
    EXPECT_EXIT(
        {
            ui::Application::shared().window().makeKeyAndVisible();
            kv::Toast::showText("再见");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
