// One chat message's speech bubble: a stretchable bubble picture with the text (faces
// drawn) inside, flush right for the user's own messages and flush left for the others.
// It also owns the measurement that fixes the bubble's size and with it the row's
// height. Main thread.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/views/MCGifEmojiLabel.h"
#include "Platform/UI/ImageView.h"

#include <QSizeF>
#include <QString>

#include <functional>

namespace kv::social {

class ChatBubbleView : public ui::View {
public:
    // Measures a text wrapped at word boundaries within `width` (unlimited height).
    using Measurer = std::function<QSizeF(const QString& text, double width)>;
    // Tests put their own metrics here; empty goes back to the system font of 16 points.
    static void setMeasurer(Measurer measurer);

    // Caps of the bubble pictures, in points, on every side.
    static constexpr double kBubbleCap = 20;

    explicit ChatBubbleView(const QRectF& frame = {}, ui::View* parent = nullptr);

    const model::ChatMessage& message() const { return m_message; }
    // Restyles the bubble for the message and asks for a new layout.
    void setMessage(const model::ChatMessage& message);

    // The bubble's rectangle in this view, rounded outward to whole points.
    QRectF bubbleFrame() const;

    // The bubble's size for a message: the part of its text that is laid out
    // (laidOutPartOf) measured with each emoji tag taken as four characters, plus the
    // paddings; 1.2 times as high when that part holds an emoji.
    static QSizeF getBubbleFrameWithMessage(const model::ChatMessage& message);
    // The text's size at 0.55 of the screen width, plus 38 x 16.
    static QSizeF neededSizeForText(const QString& text);
    static bool stringContainsEmoji(const QString& text);
    // The bubble's height plus 10.
    static double calculateCellHeightWithMessage(const model::ChatMessage& message);
    // The text as measured: each emoji tag shortened to a space, the last digit of its
    // face number and two spaces. A tag cut short never reads past the text's end.
    static QString textForMeasuring(const QString& text);

    ui::ImageView* bubbleImageView() const { return m_bubbleImageView; }
    MCGifEmojiLabel* textLabel() const { return m_textLabel; }

protected:
    void layoutSubviews() override;

private:
    model::ChatMessage m_message;
    ui::ImageView* m_bubbleImageView = nullptr;
    MCGifEmojiLabel* m_textLabel = nullptr;
};

} // namespace kv::social
