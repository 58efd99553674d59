/*
 * Sizes and draws one chat bubble: a stretched bubble picture with an emoji-aware label on it,
 * right-aligned for the user's own messages (type 0) and at the left for others. The size comes
 * from measuring the text at 55% of the screen width, through a replaceable measurer or the system
 * text frame, plus fixed padding. The same size function gives both the cell height and the
 * bubble's frame in layout.
 */
#include "Classes/social/ChatBubbleView.h"

#include "Classes/social/ScreenSize.h"
#include "Classes/views/EmojiText.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/TextFrame.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace kv::social {
namespace {

constexpr const char* kChatBubbleViewTag = "ChatBubbleView";
constexpr double kFontSize = 16;

// One measurer shared by all bubbles; it is empty until setMeasurer installs one, and while it is
// empty the system text frame is used.
ChatBubbleView::Measurer& measurer()
{
    static ChatBubbleView::Measurer m;
    return m;
}

QSizeF systemMeasure(const QString& text, double width)
{
    ui::TextDefaults defaults;
    defaults.font = ui::Label::systemFont(kFontSize);
    // The width is bounded and the height is practically unbounded (1e7), so the text wraps and
    // the height grows with it.
    return ui::TextFrame::suggestFrameSize(ui::AttributedString(text), QSizeF(width, 1e7), defaults);
}

QString bubblePictureName(int64_t type)
{
    // Type 0 uses the send picture; any other type uses the received one.
    return type == 0 ? QStringLiteral("chat_send_dim.png") : QStringLiteral("chat_recive_nor.png");
}

} // namespace

void ChatBubbleView::setMeasurer(Measurer m)
{
    measurer() = std::move(m);
}

ChatBubbleView::ChatBubbleView(const QRectF& frame, ui::View* parent) : ui::View(frame, parent)
{
    m_bubbleImageView = new ui::ImageView(bounds(), this);
    m_bubbleImageView->setUserInteractionEnabled(true);
    m_textLabel = new MCGifEmojiLabel(bounds(), this);
    m_textLabel->setBackgroundColor(Qt::transparent);
    m_textLabel->setFont(ui::Label::systemFont(kFontSize));
    m_textLabel->setNumberOfLines(0);
}

void ChatBubbleView::setMessage(const model::ChatMessage& message)
{
    m_message = message;
    const ui::Image picture = ui::Image::named(bubblePictureName(message.bubbleMessageType));
    m_bubbleImageView->setImage(picture.stretchable(kBubbleCap, kBubbleCap));
    m_textLabel->setTextColor(message.bubbleMessageType == 0 ? Qt::white : Qt::black);
    // The text goes to the debug sink only: it is a private message.
    platform::logDebug(kChatBubbleViewTag, "message:" + message.content.value_or(""));
    // The label shows the same laid-out part of the text that getBubbleFrameWithMessage measures,
    // so the text and the bubble agree.
    m_textLabel->setTextWithEmoji(laidOutPartOfUtf8(message.content.value_or("")), ui::Label::systemFont(kFontSize));
    setNeedsLayout();
}

QString ChatBubbleView::textForMeasuring(const QString& content)
{
    return facesShortenedForMeasuring(content);
}

QSizeF ChatBubbleView::neededSizeForText(const QString& text)
{
    // On a 320-point screen the text gets 176 points; a measured 150 × 20 becomes 188 × 36 (28 +
    // 10 added to the width, 16 to the height).
    const double width = 0.55 * screenWidth();
    const QSizeF s = measurer() ? measurer()(text, width) : systemMeasure(text, width);
    return {s.width() + 28 + 10, s.height() + 16};
}

bool ChatBubbleView::stringContainsEmoji(const QString& text)
{
    // Walks the text one grapheme cluster at a time and decides from each cluster's first code
    // units; empty text gives false.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // At the end the finder returns no position past start, so a step that does not advance is
        // taken as the end of the text, which stops the loop.
        if (end <= start)
            end = text.size();
        const QStringView seq = QStringView(text).mid(start, end - start);
        const char16_t first = seq[0].unicode();
        // A cluster starting with a surrogate pair is tested by its code point; other clusters of
        // several units by their second unit; single units against a fixed list of values.
        if (QChar::isHighSurrogate(first)) {
            if (seq.size() > 1 && QChar::isLowSurrogate(seq[1].unicode())) {
                const char32_t cp = QChar::surrogateToUcs4(first, seq[1].unicode());
                if (cp >= 0x1D000 && cp <= 0x1F77F)
                    return true;
            }
        } else if (seq.size() > 1) {
            if (seq[1].unicode() == 0x20E3)
                return true;
        } else {
            const char16_t u = first;
            if ((u >= 0x2100 && u <= 0x27FF) || u == 0x00A9 || u == 0x00AE || u == 0x2934 || u == 0x2935 ||
                (u >= 0x2B05 && u <= 0x2B07) || u == 0x2B1B || u == 0x2B1C || u == 0x2B50 || u == 0x2B55 ||
                u == 0x3030 || u == 0x303D || (u >= 0x3297 && u <= 0x3299))
                return true;
        }
        start = end;
    }
    return false;
}

QSizeF ChatBubbleView::getBubbleFrameWithMessage(const model::ChatMessage& message)
{
    // The part of the text the label lays out, so the bubble fits what it shows.
    const QString content = laidOutPartOfUtf8(message.content.value_or(""));
    const QSizeF size = neededSizeForText(textForMeasuring(content));
    // Text with emoji gets 20% more height: 36 becomes 43.2.
    const double h = stringContainsEmoji(content) ? size.height() * 1.2 : size.height();
    return {size.width(), h};
}

double ChatBubbleView::calculateCellHeightWithMessage(const model::ChatMessage& message)
{
    // The cell adds 10 points to the bubble: 36 gives 46.
    return getBubbleFrameWithMessage(message).height() + 10;
}

QRectF ChatBubbleView::bubbleFrame() const
{
    const QSizeF s = getBubbleFrameWithMessage(m_message);
    // Own messages (type 0) sit against the right edge and all others at x 0; the bubble starts 8
    // points down.
    const double x = m_message.bubbleMessageType != 0 ? 0 : bounds().width() - s.width();
    // toAlignedRect rounds outward to whole points: a bubble 43.2 high at y 8 ends at 51.2, so it
    // becomes 44 high.
    return QRectF(QRectF(x, 8, s.width(), s.height()).toAlignedRect());
}

void ChatBubbleView::layoutSubviews()
{
    const QRectF b = bubbleFrame();
    m_bubbleImageView->setFrame(b);
    // The label sits 14 points in from the bubble's left, or 24 for type 1, is 38 narrower than
    // the bubble and leaves 8 points at top and bottom.
    const double inset = 14 + (m_message.bubbleMessageType == 1 ? 10 : 0);
    m_textLabel->setFrame(QRectF(QRectF(b.x() + inset, b.y() + 8, b.width() - 38, b.height() - 16).toAlignedRect()));
}

} // namespace kv::social
