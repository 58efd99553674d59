/*
 * Builds a camera row's views once and lays them out through one routine, place, that both the
 * row-height query and layoutSubviews use, so the height reported for a width is the height layout
 * then draws. The three actions forward a number to the screen set as delegate, but only when that
 * screen is also a CameraCellDelegate.
 */
#include "Classes/video/CameraCell.h"

#include "Classes/views/ColorAdditions.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/ViewController.h"

namespace kv::video {

CameraCell::CameraCell(Style style, const QString& reuseIdentifier) : ui::TableViewCell(style, reuseIdentifier)
{
    ui::View* content = contentView();
    content->setBackgroundColor(Qt::white);

    m_cameraNameLabel = new ui::Label();
    m_cameraNameLabel->setBackgroundColor(Qt::transparent);
    m_cameraNameLabel->setTextColor(colorFromHex(0x656569));
    m_cameraNameLabel->setFont(ui::Label::systemFont(17, true));
    content->addSubview(m_cameraNameLabel);

    m_thumbImageView = new ui::ImageView();
    m_thumbImageView->setBackgroundColor(colorFromHex(0xDCDBDA));
    m_thumbImageView->setMasksToBounds(true);
    m_thumbImageView->setContentMode(ui::ContentMode::ScaleToFill);
    m_thumbImageView->setImage(ui::Image::named("video_loading.png"));
    content->addSubview(m_thumbImageView);

    // The overlay is a child of the thumbnail, so place centres it in the thumbnail's coordinates
    // and it moves with the picture.
    m_playImageView = new ui::ImageView(ui::Image::named("live_video_overlay.png"));
    m_thumbImageView->addSubview(m_playImageView);

    m_title = new ui::Label();
    m_title->setBackgroundColor(Qt::transparent);
    m_title->setLineBreakMode(ui::LineBreakMode::WordWrap);
    m_title->setFont(ui::Label::systemFont(14));
    m_title->setTextColor(ui::grayColor());
    content->addSubview(m_title);

    m_descLabel = new ui::Label();
    m_descLabel->setBackgroundColor(Qt::transparent);
    m_descLabel->setNumberOfLines(0);
    m_descLabel->setFont(ui::Label::systemFont(14));
    m_descLabel->setTextColor(ui::grayColor());
    content->addSubview(m_descLabel);
}

// A delegate that is null or not a CameraCellDelegate makes the cast fail, and the action is
// dropped.
void CameraCell::send(int actionType)
{
    if (auto* d = dynamic_cast<CameraCellDelegate*>(m_delegate))
        d->didSelectCameraCell(*this, actionType);
}

void CameraCell::remoteRecord()
{
    send(1);
}

void CameraCell::localRecord()
{
    send(2);
}

void CameraCell::moreInfo()
{
    send(3);
}

// Stacks the name, picture, title and description downwards with 8-point gaps and 10-point side
// margins, and returns the description's bottom plus 8. For width 320 the picture is 320 × 9 ×
// 0.0625 = 180 points high. The widths are clamped at 0 for rows narrower than 20.
double CameraCell::place(double width)
{
    const QSizeF name = m_cameraNameLabel->sizeThatFits(QSizeF(1e6, 1e6));
    m_cameraNameLabel->setFrame(QRectF(10, 8, std::max(0.0, std::min(name.width(), width - 20)), name.height()));
    // 16:9 across the whole width.
    m_thumbHeight = width * 9 * 0.0625;
    m_thumbImageView->setFrame(QRectF(0, m_cameraNameLabel->frame().bottom() + 8, width, m_thumbHeight));
    const QSizeF overlay = m_playImageView->intrinsicContentSize();
    m_playImageView->setFrame(QRectF((width - overlay.width()) / 2, (m_thumbHeight - overlay.height()) / 2,
                                     overlay.width(), overlay.height()));
    const double textWidth = std::max(0.0, width - 20);
    m_descLabel->setPreferredMaxLayoutWidth(textWidth);
    // An empty text gets zero height, but its 8-point gap above stays.
    const double titleHeight = m_title->text().isEmpty() ? 0 : m_title->textSizeForWidth(textWidth).height();
    m_title->setFrame(QRectF(10, m_thumbImageView->frame().bottom() + 8, textWidth, titleHeight));
    const double descHeight = m_descLabel->text().isEmpty() ? 0 : m_descLabel->textSizeForWidth(textWidth).height();
    m_descLabel->setFrame(QRectF(10, m_title->frame().bottom() + 8, textWidth, descHeight));
    return m_descLabel->frame().bottom() + 8;
}

// Sets every subview's frame for this width as a side effect.
double CameraCell::rowHeightForWidth(double width)
{
    return place(width);
}

void CameraCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    // Lays out at the content view's width rather than the cell's.
    place(contentView()->bounds().width());
}

} // namespace kv::video
