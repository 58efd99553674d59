/*
 * Builds the face keyboard: a paging scroll view whose content is kPages screen-wide strips of
 * face buttons, each strip ending in a delete key, with page dots under it that follow the
 * scrolling and, when tapped, move it. Taps become delegate calls: a face reports its picture
 * name, taken from the button's index, and a delete key reports deletion. The delegate is
 * optional; with none set, a delete tap only logs and a face tap does nothing.
 */
#include "Classes/views/FaceBoard.h"

#include "Classes/views/EmojiText.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Application.h"

#include <cmath>

namespace kv {

namespace {
constexpr const char* kFaceBoardTag = "FaceBoard";
} // namespace

FaceButton::FaceButton(const QRectF& frame, const QString& imageName, bool deleteKey, ui::View* parent)
    : ui::Button(frame, parent)
{
    const double w = frame.width();
    // With a 51.86-point cell (a 375-point screen), a face's picture is inset 8.6 points and is
    // 34.6 wide; a delete key's picture is inset 13 and is 25.9 wide.
    const QRectF inner = deleteKey ? QRectF(w / 4, w / 4, w / 2, w / 2) : QRectF(w / 6, w / 6, 2 * w / 3, 2 * w / 3);
    m_imageView = new ui::ImageView(inner, this);
    m_imageView->setImage(ui::Image::named(imageName));
    // The button takes the touch, not the picture inside it.
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
}

FaceBoard::FaceBoard(const QRectF& frame, ui::View* parent) : ui::View(frame, parent), m_myRect(frame)
{
    initSelf();
}

FaceBoard::~FaceBoard()
{
    // The scroll view still points back at this board; clearing that pointer keeps any later
    // scroll callback from reaching a board that is being destroyed.
    m_faceView->setDelegate(nullptr);
}

double FaceBoard::heightForScreenWidth(double width)
{
    // Three square cells of (width - 12) / 7, the 8-point top margin and the 20-point dots: a
    // 375-point screen gives 3 × 51.86 + 28 ≈ 183.6.
    return (width - 12) * 3 / 7 + 8 + 20;
}

void FaceBoard::initSelf()
{
    // The main screen's width, not the board's: the bar makes the board as wide as
    // itself, and the pages are screen-wide.
    const double W = ui::Application::shared().device().screenSize.width();
    const double H = m_myRect.height();
    const double c = (W - 12) / kColumns;
    m_screenWidth = W;

    // The scroll view takes all but the bottom 20 points, which the page dots use.
    m_faceView = new ui::ScrollView(QRectF(0, 0, W, H - 20));
    m_faceView->setContentSize(QSizeF(kPages * W, H - 20));
    m_faceView->setPagingEnabled(true);
    m_faceView->setBounces(false);
    m_faceView->setDelaysContentTouches(true);
    m_faceView->setShowsHorizontalScrollIndicator(false);
    m_faceView->setShowsVerticalScrollIndicator(false);
    m_faceView->setBackgroundColor(Qt::transparent);
    m_faceView->setDelegate(this);

    for (int i = 0; i < kFaceCount; ++i) {
        // Face 27 lands on page 1, slot 7, which is column 0 of row 1; slot 19 is column 5 of row
        // 2, so column 6 of row 2 is left for the page's delete key.
        const int page = i / kFacesPerPage, slot = i % kFacesPerPage;
        const int column = slot % kColumns, row = slot / kColumns;
        auto* b =
            new FaceButton(QRectF(6 + column * c + page * W, 8 + row * c, c, c), faceImageName(i), false, m_faceView);
        b->setButtonIndex(kFaceIndexBase + i);
        b->addTarget(ui::ControlEvent::TouchUpInside, [this, b] { faceButtonAction(*b); });
    }
    for (int page = 0; page < kPages; ++page) {
        auto* b = new FaceButton(QRectF(6 + 6 * c + page * W, 8 + 2 * c, c, c), QStringLiteral("del_emoji_normal"),
                                 true, m_faceView);
        b->addTarget(ui::ControlEvent::TouchUpInside, [this] { deleteButtonAction(); });
    }
    addSubview(m_faceView);

    m_pageControl = new ui::PageControl(QRectF(W / 4, 3 * c + 8, W / 2, 20));
    m_pageControl->setNumberOfPages(kPages);
    m_pageControl->setCurrentPage(0);
    m_pageControl->setPageIndicatorTintColor(QColor(0xC8, 0xC8, 0xCC));
    m_pageControl->setCurrentPageIndicatorTintColor(QColor(0x8E, 0x8E, 0x93));
    m_pageControl->addTarget(ui::ControlEvent::ValueChanged, [this] { pageChange(); });
    addSubview(m_pageControl);
    setBackgroundColor(Qt::transparent);
}

void FaceBoard::faceButtonAction(FaceButton& button)
{
    // Delete keys keep index 0, which gives -4000 here, so they are rejected along with any other
    // index outside the face set.
    const std::int64_t face = button.buttonIndex() - kFaceIndexBase;
    if (face < 0 || face >= kFaceCount)
        return;
    if (m_delegate)
        m_delegate->faceButtonMean(faceImageName(static_cast<int>(face)));
}

void FaceBoard::deleteButtonAction()
{
    platform::logInfo(kFaceBoardTag, "删除········");
    if (m_delegate)
        m_delegate->deleteButtonMean();
}

void FaceBoard::sendButtonAction()
{
    platform::logInfo(kFaceBoardTag, "发送........");
    if (m_delegate)
        m_delegate->sendMsgControl();
}

void FaceBoard::pageChange()
{
    // Scrolls to the chosen page with animation; pages are screen-wide because every button was
    // placed at page × screen width.
    m_faceView->setContentOffset(QPointF(m_pageControl->currentPage() * m_screenWidth, 0), true);
    platform::logInfo(kFaceBoardTag, "滑动~~~~");
}

void FaceBoard::scrollViewDidEndDecelerating(ui::ScrollView& scrollView)
{
    // The guard avoids dividing by zero before initSelf has set the width. Truncation picks the
    // page whose start is at or left of the offset: 750 / 375 gives page 2.
    if (m_screenWidth > 0)
        m_pageControl->setCurrentPage(static_cast<int>(std::trunc(scrollView.contentOffset().x() / m_screenWidth)));
    platform::logInfo(kFaceBoardTag, "~~~~");
}

} // namespace kv
