/*
 * Tests the face keyboard at three phone widths by tapping the window at computed slot centres.
 * The checks cover the face and delete buttons and their indices, the delete and send actions' log
 * lines and delegate calls, paging by the dots and by swipes, and a screenshot. The fixture puts a
 * view controller at the window's root and adds each board at the bottom of its view, with a
 * Recorder as delegate. It resets the screen preset afterwards because some tests change it.
 */
#include "Classes/views/FaceBoard.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Label.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <string>
#include <vector>

namespace {

// Keeps each delegate call, in order, as a face name, "delete" or "send".
class Recorder : public kv::FaceButtonMeanDelegate {
public:
    std::vector<std::string> events;
    void faceButtonMean(const QString& name) override { events.push_back(name.toStdString()); }
    void deleteButtonMean() override { events.push_back("delete"); }
    void sendMsgControl() override { events.push_back("send"); }
};

class FaceBoardTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
    }
    void TearDown() override
    {
        // Later tests start from this preset whatever this one set.
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        UiTest::TearDown();
    }
    // A board as the input bar makes it, at the bottom of the screen.
    kv::FaceBoard* makeBoard(double W)
    {
        const double h = kv::FaceBoard::heightForScreenWidth(W);
        auto* board = new kv::FaceBoard(QRectF(0, 0, W, h));
        // The board is placed on the bottom edge of the screen's view, at the height derived from
        // its width.
        board->setFrame(QRectF(0, screen->view()->bounds().height() - h, W, h));
        screen->view()->addSubview(board);
        board->setDelegate(&rec);
        return board;
    }
    // The window point of face slot (column, row) of the page on screen.
    QPointF cell(kv::FaceBoard* board, double W, int column, int row)
    {
        // Seven columns fill the width less 6 on each side, and the rows start 8 from the top. At
        // W=375 c is 51.86, so slot (0,0) is about (31.9, 33.9) from the board's corner; the page
        // on screen fills the board.
        const double c = (W - 12) / 7;
        return board->frame().topLeft() + QPointF(6 + column * c + c / 2, 8 + row * c + c / 2);
    }
    std::shared_ptr<ui::ViewController> screen;
    Recorder rec;
};

struct Width {
    ui::ScreenPreset preset;
    double W;
};
const Width kWidths[] = {{ui::ScreenPreset::Phone320x568, 320},
                         {ui::ScreenPreset::Phone375x667, 375},
                         {ui::ScreenPreset::Phone414x736, 414}};

TEST_F(FaceBoardTest, FacesAndDeleteKeysOnEveryWidth)
{
    for (const Width& w : kWidths) {
        SCOPED_TRACE(w.W);
        app().setScreenPreset(w.preset);
        rec.events.clear();
        kv::FaceBoard* board = makeBoard(w.W);
        // Eight pages side by side, each one screen wide.
        EXPECT_EQ(board->faceView()->contentSize(), QSizeF(8 * w.W, board->frame().height() - 20));
        // Page 1's first face, then the delete key of page 1.
        board->faceView()->setContentOffset(QPointF(w.W, 0));
        uitest::tapAt(&app().window(), cell(board, w.W, 0, 0));
        uitest::tapAt(&app().window(), cell(board, w.W, 6, 2));
        // The last page: faces 140 to 142 and its delete key.
        board->faceView()->setContentOffset(QPointF(7 * w.W, 0));
        uitest::tapAt(&app().window(), cell(board, w.W, 2, 0));
        uitest::tapAt(&app().window(), cell(board, w.W, 3, 0));
        uitest::tapAt(&app().window(), cell(board, w.W, 6, 2));
        // Page 1 starts at face 20, so there are 20 faces per page plus the delete key in slot
        // (6,2). On the last page, slot 3 after face 142 records nothing.
        EXPECT_EQ(rec.events, (std::vector<std::string>{"f_static_020.png", "delete", "f_static_142.png", "delete"}))
            << "an empty slot after the last face does nothing";
        delete board;
    }
}

TEST_F(FaceBoardTest, DeleteKeysKeepIndexZeroAndLogTheirLine)
{
    kv::FaceBoard* board = makeBoard(375);
    int faces = 0, deletes = 0;
    for (ui::View* v : board->faceView()->subviews()) {
        auto* b = dynamic_cast<kv::FaceButton*>(v);
        ASSERT_NE(b, nullptr);
        // Delete keys have index 0, and faces are numbered in order from kFaceIndexBase.
        if (b->buttonIndex() == 0)
            ++deletes;
        else
            EXPECT_EQ(b->buttonIndex(), kv::FaceBoard::kFaceIndexBase + faces++);
    }
    EXPECT_EQ(faces, 143);
    // One delete key per page.
    EXPECT_EQ(deletes, 8);
    platform::ScopedLogCapture log;
    board->deleteButtonAction();
    board->sendButtonAction();
    EXPECT_TRUE(log.contains("删除········"));
    EXPECT_TRUE(log.contains("发送........"));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"delete", "send"}));
}

TEST_F(FaceBoardTest, ThePageDotsMoveThePagesAndASwipeMovesTheDots)
{
    for (const Width& w : kWidths) {
        SCOPED_TRACE(w.W);
        app().setScreenPreset(w.preset);
        kv::FaceBoard* board = makeBoard(w.W);
        board->facePageControl()->setCurrentPage(5);
        board->pageChange();
        // The page change is animated, so the offset is read after time has moved on.
        advance(0.4);
        EXPECT_DOUBLE_EQ(board->faceView()->contentOffset().x(), 5 * w.W);
        std::vector<std::int64_t> shown;
        for (ui::View* v : board->faceView()->subviews()) {
            auto* b = static_cast<kv::FaceButton*>(v);
            if (b->frame().left() >= 5 * w.W && b->frame().right() <= 6 * w.W && b->buttonIndex() != 0)
                shown.push_back(b->buttonIndex() - 4000);
        }
        ASSERT_EQ(shown.size(), 20u);
        EXPECT_EQ(shown.front(), 100);
        EXPECT_EQ(shown.back(), 119);

        board->faceView()->setContentOffset(QPointF(0, 0));
        const QPointF from = board->frame().topLeft() + QPointF(w.W - 20, 40);
        // Nine swipes over eight pages: the scroll stops at the last page and the dots follow it.
        for (int i = 0; i < 9; ++i) {
            uitest::dragFrom(&app().window(), from, from - QPointF(w.W * 0.7, 0));
            advance(0.4);
        }
        EXPECT_DOUBLE_EQ(board->faceView()->contentOffset().x(), 7 * w.W);
        EXPECT_EQ(board->facePageControl()->currentPage(), 7);
        delete board;
    }
}

TEST_F(FaceBoardTest, Screenshot)
{
    kv::FaceBoard* board = makeBoard(375);
    board->setBackgroundColor(QColor(0xF4, 0xF4, 0xF6));
    auto* caption = new ui::Label(QRectF(20, 200, 335, 30), screen->view());
    caption->setText(QStringLiteral("表情键盘：第一页"));
    EXPECT_FALSE(uitest::shot(&app().window(), "face_board").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("表情键盘：第一页"), ui::Label::systemFont(17)));
    delete board;
}

} // namespace
