#include "Classes/views/MoreLabelCell.h"

#include "Classes/views/EmojiText.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Platform/UI/Colors.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {

namespace {
// The title's right edge stays this far from the row's: the time's place.
constexpr double kTitleRightMargin = 120;
constexpr double kTimeWidth = 75;
// The least room between the title and a time grown to the left.
constexpr double kTitleToTime = 5;
} // namespace

MoreLabelCell::MoreLabelCell(Style style, const QString& reuseIdentifier, const QSizeF& imgeSize, const QSizeF& rowSize)
    : ui::TableViewCell(style, reuseIdentifier)
{
    if (!rowSize.isEmpty())
        setFrame(QRectF(QPointF(0, 0), rowSize));
    setupWithSize(imgeSize);
}

void MoreLabelCell::setupWithSize(const QSizeF& size)
{
    const QRectF b = bounds();
    const QRectF f = frame();
    textLabel()->setBackgroundColor(Qt::transparent);
    if (ui::Label* detail = detailTextLabel())
        detail->setBackgroundColor(Qt::transparent);

    m_avatar =
        new ui::ImageView(QRectF(15, (b.height() - size.width()) / 2, size.width(), size.height()), contentView());
    m_avatar->setContentMode(ui::ContentMode::ScaleAspectFill);
    m_avatar->setBackgroundColor(Qt::transparent);
    m_avatar->setMasksToBounds(true);
    m_avatar->setCornerRadius(8);
    m_avatar->setAutoresizingMask(ui::FlexibleTopMargin | ui::FlexibleBottomMargin);
    m_avatar->setTag(kAvatarTag);

    const double e = m_avatar->frame().right() + 10;
    _titleLabel = new ui::Label(QRectF(e, 7, f.width() - e - kTitleRightMargin, 18), contentView());
    _titleLabel->setFont(ui::Label::systemFont(16));
    _titleLabel->setLineBreakMode(ui::LineBreakMode::TruncateTail);
    _titleLabel->setTag(kTitleTag);
    m_titleMinWidth = _titleLabel->frame().width();

    _timeLabel = new ui::Label(QRectF(b.width() - 85, 5, kTimeWidth, 15), contentView());
    _timeLabel->setFont(ui::Label::systemFont(13));
    _timeLabel->setTextColor(ui::grayColor());
    _timeLabel->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _timeLabel->setAutoresizingMask(ui::FlexibleLeftMargin);
    _timeLabel->setTag(kTimeTag);

    const double secondY = _titleLabel->frame().height() + 7 + 6;
    _secLabel = new CoreLabel(QRectF(e, secondY, f.width() - e - 20, 15), contentView());
    _secLabel->setFont(ui::Label::systemFont(14));
    _secLabel->setTextColor(ui::grayColor());
    _secLabel->setTag(kSecondTag);
    // The second line keeps its distance from the right edge as the row widens to its
    // list: a row made narrower than its list would cut it short. (The title is sized
    // at each layout.)
    _secLabel->setAutoresizingMask(ui::FlexibleWidth);

    const double thirdY = secondY + 15 + 5; // kMessageTop
    _thirdLabel =
        new MCGifEmojiLabel(QRectF(e, thirdY, f.width() - e - 20, f.height() - thirdY - kMessageBottom), contentView());
    _thirdLabel->setFont(ui::Label::systemFont(14));
    _thirdLabel->setTextColor(ui::grayColor());
    // The emoji label's own drawing does not truncate; the mode only draws its warning.
    _thirdLabel->setLineBreakMode(ui::LineBreakMode::TruncateTail);
    _thirdLabel->setAutoresizingMask(ui::FlexibleHeight);

    const ui::Image badge = ui::Image::named("aio_popMenu_countNotice.png");
    m_bubble = new ui::ImageView(badge.stretchable(badge.size().width() / 2, badge.size().height() / 2), contentView());
    m_tipTextLabel = new ui::Label(QRectF(), m_bubble);
    m_tipTextLabel->setTextAlignment(Qt::AlignCenter);
    m_tipTextLabel->setTextColor(Qt::white);
    m_tipTextLabel->setFont(ui::Label::systemFont(12));
    m_tipTextLabel->setBackgroundColor(Qt::transparent);
    m_bubble->setAlpha(0);
}

double MoreLabelCell::calculateHeight(const QString& text)
{
    // The text's bounding rectangle in the bold system font of 14 points, 260 wide, for
    // the part of it that the message label lays out (a peer's text may be megabytes).
    const ui::AttributedString s(laidOutPartOf(text), {{ui::attr::Font, ui::Label::systemFont(14, true)},
                                                       {ui::attr::ForegroundColor, QColor(Qt::black)}});
    return ui::TextFrame::suggestFrameSize(s, QSizeF(260, std::numeric_limits<double>::max())).height() + 58;
}

void MoreLabelCell::setImageUrl(const std::string& url, const ui::Image& placeHolder, WebImageManager* manager)
{
    auto* avatar = dynamic_cast<ui::ImageView*>(contentView()->viewWithTag(kAvatarTag));
    if (avatar)
        setImageWithURL(*avatar, url, placeHolder, 0, {}, manager);
}

void MoreLabelCell::setBubbleText(const QString& text)
{
    _tipText = text;
    if (!text.isEmpty())
        m_bubble->setAlpha(1);
    setNeedsLayout();
}

void MoreLabelCell::setMsgContent(const QString& text)
{
    _thirdLabel->setTextWithEmoji(text, ui::Label::systemFont(16));
}

void MoreLabelCell::setSecondLabel(const QString& text)
{
    inlineFaces(text, *_secLabel);
}

void MoreLabelCell::prepareForReuse()
{
    // The base cell's own preparation is not run.
    _titleLabel->setText(QString());
    _timeLabel->setText(QString());
    // An empty text, not none: the second label then drops the styles and pictures still
    // queued for the last row's text, which would otherwise bring that text back.
    _secLabel->setText(QStringLiteral(""));
    _thirdLabel->setText(QString());
    m_bubble->setAlpha(0);
    // The next row's time decides the time's and the title's widths.
    setNeedsLayout();
}

void MoreLabelCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    QSizeF s(0, 0);
    if (!_tipText.isEmpty()) {
        const QRectF r =
            QFontMetricsF(ui::Label::systemFont(12)).boundingRect(QRectF(0, 0, 100, 20), Qt::TextWordWrap, _tipText);
        s = QSizeF(std::min(r.width(), 100.0), std::min(r.height(), 20.0));
    }
    m_tipTextLabel->setText(_tipText);
    const double bw = s.width() + 12;
    const double bh = s.height() + 4;
    m_tipTextLabel->setFrame(QRectF(0, 0, bw, bh).adjusted(4, 2, -4, -2));
    const double column = m_avatar->frame().right() + 10;
    m_bubble->setFrame(QRectF(column - bw, 2, bw, bh));
    const QRectF third = _thirdLabel->frame();
    const double thirdWidth = frame().width() - column - 20;
    // The message shows at least its first line: a line that does not fit its label is
    // not drawn at all, and a short row (70 points, or one made at the default 44) leaves
    // the label less than a line high. It grows to a line, moving up where the row ends
    // below it.
    double thirdY = third.y();
    double thirdHeight = third.height();
    if (const auto& message = _thirdLabel->attributedText(); message && message->length() > 0) {
        const double line =
            std::ceil(ui::TextFrame::suggestFrameSize(*message, QSizeF(thirdWidth, 1e6), _thirdLabel->textDefaults(), 1)
                          .height());
        if (line > thirdHeight) {
            thirdHeight = line;
            thirdY = std::min(thirdY, contentView()->bounds().height() - line);
        }
    }
    _thirdLabel->setFrame(QRectF(third.x(), thirdY, thirdWidth, thirdHeight));

    // A time longer than its place (a whole date and time) grows to the left, so that it
    // shows whole; its right edge stays.
    const QRectF time = _timeLabel->frame();
    const double timeWidth =
        std::max(kTimeWidth, std::ceil(QFontMetricsF(_timeLabel->font()).horizontalAdvance(_timeLabel->text())));
    _timeLabel->setFrame(QRectF(time.right() - timeWidth, time.y(), timeWidth, time.height()));

    // The title ends 120 points before the row's right edge, where the time's place
    // begins, and is never narrower than it was made. It is sized from the row, not from
    // the content beside an accessory: stretched with that content alone it would be cut
    // short with room left. Only a time grown past its place makes it give way.
    const QRectF title = _titleLabel->frame();
    double end = std::max(title.x() + m_titleMinWidth, frame().width() - kTitleRightMargin);
    if (!_timeLabel->text().isEmpty())
        end = std::min(end, _timeLabel->frame().x() - kTitleToTime);
    _titleLabel->setFrame(QRectF(title.x(), title.y(), std::max(0.0, end - title.x()), title.height()));
}

} // namespace kv
