/*
 * A fixed layout for one banner page, built once in the constructor. The photo, sender, text and
 * time views are created in the initializer list, and the getters hand them out to be filled.
 */
#include "Classes/shell/MainAdView.h"
#include "Platform/UI/Colors.h"

namespace kv::shell {

MainAdView::MainAdView(const QRectF& frame, ui::View* parent)
    : ui::View(frame, parent), m_imageView(new ui::ImageView(QRectF(5, 5, 80, 80))), m_senderLabel(new ui::Label()),
      m_label(new ui::Label()), m_timeLabel(new ui::Label())
{
    const double w = frame.width();
    // Aspect fill with masked bounds crops a photo of any shape to the 80 by 80 square instead of
    // letting it spill over the labels.
    m_imageView->setContentMode(ui::ContentMode::ScaleAspectFill);
    m_imageView->setMasksToBounds(true);
    addSubview(m_imageView);

    m_senderLabel->setFrame(QRectF(110, 10, w - 120, 25));
    // The text sits 10 points below the sender's vertical centre.
    m_label->setFrame(QRectF(110, m_senderLabel->frame().center().y() + 10, w - 120, 35));
    // The sender and the text share single-line, tail-truncated, transparent 17-point styling;
    // only their colours differ.
    for (ui::Label* l : {m_senderLabel, m_label}) {
        l->setNumberOfLines(1);
        l->setLineBreakMode(ui::LineBreakMode::TruncateTail);
        l->setBackgroundColor(Qt::transparent);
        l->setFont(ui::Label::systemFont(17));
        addSubview(l);
    }
    m_senderLabel->setTextColor(Qt::black);
    m_label->setTextColor(ui::grayColor());

    m_timeLabel->setFrame(QRectF(w - 75, 5, 75, 16));
    m_timeLabel->setFont(ui::Label::systemFont(13));
    m_timeLabel->setTextColor(ui::grayColor());
    m_timeLabel->setAutoresizingMask(ui::FlexibleLeftMargin);
    addSubview(m_timeLabel);
}

} // namespace kv::shell
