/*
 * Lays out the bar in fifths of its width: the stream button in the first, the audience label
 * across the next two, then the record and snapshot buttons, with dividing lines at one, three and
 * four fifths. The stream labels are kept in m_buttonArray, two or three of them as setStreamCount
 * decides, and every title change reads them through labelOf, which gives an empty string for an
 * index outside that list. Taps are handed to the delegate, which is told the new stream index;
 * the record picture changes only when the screen calls setIsPalyRecording.
 */
#include "Classes/video/ToolsView.h"

#include <QImage>
#include <QPainter>

namespace kv::video {

QStringList ToolsView::streamLabels()
{
    return {QStringLiteral("高清"), QStringLiteral("标清"), QStringLiteral("流畅")};
}

ToolsView::ToolsView(const QRectF& frame, ui::View* parent) : ui::View(frame, parent)
{
    initSelf();
}

void ToolsView::initSelf()
{
    const double w = frame().width(), h = frame().height();
    m_width = w;
    m_height = h;
    setBackgroundColor(Qt::white);
    m_isRecording = false;
    m_streamNum = 0;
    // Two labels are used until setStreamCount says otherwise.
    m_buttonArray = streamLabels().mid(0, 2);

    m_streamButton = new ui::Button(QRectF(0, 0, w / 5, h), nullptr, ui::Button::Type::Custom);
    m_streamButton->setTitle(QStringLiteral("标清"));
    m_streamButton->setTitleColor(Qt::black);
    m_streamButton->setTitleColor(Qt::blue, ui::StateHighlighted);
    m_streamButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { changeStreamButton(); });
    addSubview(m_streamButton);

    m_audienceNumLabel = new ui::Label(QRectF(w / 5, 0, 2 * w / 5, h));
    m_audienceNumLabel->setText(QStringLiteral("当前观众"));
    m_audienceNumLabel->setTextAlignment(Qt::AlignCenter);
    m_audienceNumLabel->setFont(ui::Label::systemFont(14));
    m_audienceNumLabel->setTextColor(Qt::black);
    addSubview(m_audienceNumLabel);

    m_recordButton = new ui::Button(QRectF(3 * w / 5, 0, w / 5, h));
    m_recordButton->setImage(ui::Image::named("monitor_video"));
    m_recordButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { recordButtonAction(); });
    addSubview(m_recordButton);

    m_snapShotButton = new ui::Button(QRectF(4 * w / 5, 0, w / 5, h));
    m_snapShotButton->setImage(ui::Image::named("monitor_screenshot"));
    m_snapShotButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { snapShotButtonAction(); });
    addSubview(m_snapShotButton);

    // Three short lines between the items, drawn into one picture over the bar.
    m_sparateView = new ui::ImageView(QRectF(0, 0, w, h));
    m_sparateView->setBackgroundColor(Qt::transparent);
    m_sparateView->setUserInteractionEnabled(false);
    constexpr int kScale = 2;
    // Drawn at twice the size and scaled back, so the 1-point lines stay sharp; each runs from 10
    // to 30 points down the bar.
    QImage lines(static_cast<int>(w * kScale), static_cast<int>(h * kScale), QImage::Format_ARGB32_Premultiplied);
    lines.fill(Qt::transparent);
    {
        QPainter p(&lines);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kScale, kScale);
        p.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::RoundCap));
        for (double x : {w / 5, 3 * w / 5, 4 * w / 5})
            p.drawLine(QPointF(x, 10), QPointF(x, 30));
    }
    m_sparateView->setImage(ui::Image(lines, kScale));
    addSubview(m_sparateView);
}

QString ToolsView::labelOf(int64_t index) const
{
    // An index outside the current list gives an empty string, which the setters take as no title
    // to show, leaving the button unchanged.
    return index >= 0 && index < m_buttonArray.size() ? m_buttonArray[static_cast<int>(index)] : QString();
}

void ToolsView::setStreamCount(int64_t count)
{
    m_streamCount = count;
    m_buttonArray = streamLabels().mid(0, count == 3 ? 3 : 2);
    if (!labelOf(m_streamNum).isEmpty())
        m_streamButton->setTitle(labelOf(m_streamNum));
}

void ToolsView::setStreamNum(int64_t index)
{
    m_streamNum = index;
    if (!labelOf(index).isEmpty())
        m_streamButton->setTitle(labelOf(index));
}

void ToolsView::setAudienceString(const QString& text)
{
    m_audienceString = text;
    m_audienceNumLabel->setText(text);
}

void ToolsView::setIsPalyRecording(bool recording)
{
    m_isRecording = recording;
    m_recordButton->setImage(ui::Image::named(recording ? "ico_stop_record" : "monitor_video"));
}

void ToolsView::changeStreamButton()
{
    const auto count = static_cast<uint64_t>(m_buttonArray.size());
    // The cast to unsigned wraps any negative index round to 0. With two labels, index 1 goes to
    // 2, which is not below the count, so it goes back to 0.
    const int64_t next = static_cast<uint64_t>(m_streamNum + 1) < count ? m_streamNum + 1 : 0;
    m_streamNum = next;
    m_streamButton->setTitle(labelOf(next));
    if (m_delegate)
        m_delegate->changeStreamNum(static_cast<int>(next));
}

void ToolsView::recordButtonAction()
{
    // No sender is passed, and the recording state shown changes only through setIsPalyRecording.
    if (m_delegate)
        m_delegate->recordOfVideo(nullptr);
}

void ToolsView::snapShotButtonAction()
{
    if (m_delegate)
        m_delegate->snapShotOfVideo(nullptr);
}

} // namespace kv::video
