// One row of the chat screen: an optional time stamp across the top, the sender's
// avatar and name on one side and the text in a bubble on the other (sent messages on
// the right, received ones on the left). A long press offers copying the stored text.
#pragma once

#include "Classes/social/ChatBubbleView.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/TableView.h"

namespace kv::social {

class ChatMessageCell : public ui::TableViewCell {
public:
    static constexpr double kAvatarSide = 40;

    ChatMessageCell(Style style, const QString& reuseIdentifier, WebImageManager* images = nullptr);
    // The copy menu goes with the cell.
    ~ChatMessageCell() override;

    void configMessage(const model::ChatMessage& message, bool hasTimeStamp);
    // 66 with a stamp or 41 without, plus the larger of the bubble's height + 10 and 40.
    static double calculateCellHeightWithMessage(const model::ChatMessage& message, bool displaysTimestamp);
    int64_t bubbleMessageType() const { return m_bubbleView->message().bubbleMessageType; }
    // The stamp's text of a send time (seconds since 1970) in the phone's locale.
    static QString timeStampText(const std::string& sendTime);

    // The copy menu: its one item puts the stored text of the message the menu was opened
    // on on the pasteboard. The menu hides when the cell is reused or goes.
    void copyeAction();
    void HandelLongPress(ui::GestureRecognizer& recognizer);
    void tapGestureRecognizerHandle(ui::GestureRecognizer& recognizer);

    void prepareForReuse() override;

    ui::Label* timeStampLabel() const { return m_timeStampLabel; }
    ui::Button* avatarButton() const { return m_avatarButton; }
    ui::ImageView* avatarImageView() const { return m_avatarImage; }
    ui::Label* userLabel() const { return m_userLabel; }
    ChatBubbleView* bubbleView() const { return m_bubbleView; }
    bool showTimeStamp() const { return m_showTimeStamp; }

protected:
    void layoutSubviews() override;

private:
    void hideOwnMenu();
    void setup();
    static ui::Image placeholderAvatar();

    ui::Label* m_timeStampLabel = nullptr;
    ui::Button* m_avatarButton = nullptr;
    ui::ImageView* m_avatarImage = nullptr;
    ui::Label* m_userLabel = nullptr;
    ChatBubbleView* m_bubbleView = nullptr;
    bool m_showTimeStamp = false;
    WebImageManager* m_images = nullptr;
};

} // namespace kv::social
