/*
 * Builds a comment row's three labels and lays them out from one width. place sets every frame;
 * layoutSubviews calls it with the content view's width, and fittingHeight calls it with a given
 * width before reading the height off the text label's bottom edge. So fittingHeight depends on
 * place having just set the text label's frame for the same width.
 */
#include "Classes/video/VideoCommentCell.h"

#include "Classes/views/ColorAdditions.h"
#include "Platform/UI/Colors.h"

#include <algorithm>
#include <cmath>

namespace kv::video {

VideoCommentCell::VideoCommentCell(Style style, const QString& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier)
{
    ui::View* content = contentView();
    m_nameLabel = new ui::Label();
    m_nameLabel->setBackgroundColor(Qt::transparent);
    m_nameLabel->setTextColor(kv::colorFromHex(0x1B90E9));
    m_nameLabel->setFont(ui::Label::systemFont(17));
    content->addSubview(m_nameLabel);

    m_timeLabel = new ui::Label();
    m_timeLabel->setFont(ui::Label::systemFont(12));
    m_timeLabel->setTextColor(ui::lightGrayColor());
    content->addSubview(m_timeLabel);

    m_contentLabel = new ui::Label();
    m_contentLabel->setNumberOfLines(0);
    m_contentLabel->setFont(ui::Label::systemFont(15));
    content->addSubview(m_contentLabel);
}

void VideoCommentCell::place(double width)
{
    const QSizeF name = m_nameLabel->sizeThatFits(QSizeF(width, 1000));
    const QSizeF time = m_timeLabel->sizeThatFits(QSizeF(width, 1000));
    // The name keeps its size; the time sits at the right edge, at least 10 after it.
    const double nameWidth = std::min(name.width(), std::max(0.0, width - 30 - time.width()));
    m_nameLabel->setFrame(QRectF(10, 10, nameWidth, name.height()));
    // Because nameWidth is capped at width - 30 - time width, the right-edge position wins
    // whenever that cap is not negative. For width 320 and time 60 the time starts at 250. Only a
    // time wider than width - 30 falls back to x 20.
    const double timeX = std::max(10 + nameWidth + 10, width - 10 - time.width());
    // The time is centred vertically on the name's row.
    m_timeLabel->setFrame(QRectF(timeX, 10 + (name.height() - time.height()) / 2, time.width(), time.height()));
    const double contentWidth = std::max(0.0, width - 20);
    // The text label wraps at this width, so its fitted height counts every wrapped line.
    m_contentLabel->setPreferredMaxLayoutWidth(contentWidth);
    const QSizeF text = m_contentLabel->sizeThatFits(QSizeF(contentWidth, 100000));
    m_contentLabel->setFrame(QRectF(10, 10 + name.height() + 8, contentWidth, text.height()));
}

void VideoCommentCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    place(contentView()->bounds().width());
}

double VideoCommentCell::fittingHeight(double width)
{
    place(width);
    // The text's bottom plus the lower margin of 10, rounded up. For a name 20 high and text 36.2
    // high: 10 + 20 + 8 + 36.2 + 10 = 84.2, which becomes 85.
    return std::ceil(m_contentLabel->frame().bottom() + 10);
}

} // namespace kv::video
