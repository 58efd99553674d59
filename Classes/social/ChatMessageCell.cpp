/*
 * Builds and fills one chat row. setup creates the stamp label, the avatar button with its
 * picture, the name label and the bubble view once, and attaches a long press and a tap to the
 * cell. configMessage writes one message into those views and asks for a layout. layoutSubviews
 * then puts the avatar and bubble on the side given by the message's bubbleMessageType. The shared
 * menu controller is the cell's only outside state: a long press fills it and points it at this
 * cell, a tap hides it, and reuse or destruction clear it only while it still targets this cell.
 */
#include "Classes/social/ChatMessageCell.h"

#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/DateStyle.h"
#include "Platform/UI/Pasteboard.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <charconv>

namespace kv::social {

ChatMessageCell::ChatMessageCell(Style style, const QString& reuseIdentifier, WebImageManager* images)
    : ui::TableViewCell(style, reuseIdentifier), m_images(images)
{
    setup();
}

ui::Image ChatMessageCell::placeholderAvatar()
{
    // Scaled once rather than each time a row is filled or reused. Main thread.
    static ui::Image scaled;
    // The null test is the only guard, so a null scaling result is tried again on the next call.
    if (scaled.isNull())
        scaled = imageByBestFitForSize(ui::Image::named(QStringLiteral("no_pic_contact.png")),
                                       QSizeF(kAvatarSide, kAvatarSide));
    return scaled;
}

void ChatMessageCell::setup()
{
    setBackgroundColor(Qt::transparent);
    setSelectionStyle(SelectionStyle::None);
    setAccessoryType(Accessory::None);
    setShowsSeparator(false);

    // Spans the full width at y 5 and follows the cell's width through its mask; layoutSubviews
    // never moves it.
    m_timeStampLabel = new ui::Label(QRectF(0, 5, frame().width(), 20), contentView());
    m_timeStampLabel->setAutoresizingMask(ui::FlexibleWidth);
    m_timeStampLabel->setTextAlignment(Qt::AlignCenter);
    m_timeStampLabel->setTextColor(QColor::fromRgbF(0.533, 0.573, 0.647));
    m_timeStampLabel->setBackgroundColor(Qt::transparent);
    QFont stampFont = ui::Label::systemFont(11.5, true);
    m_timeStampLabel->setFont(stampFont);

    // These are only starting frames: layoutSubviews moves the button by side and by whether a
    // stamp shows.
    m_avatarButton = new ui::Button(QRectF(8, 35, kAvatarSide, kAvatarSide), contentView());
    m_avatarImage = new ui::ImageView(QRectF(0, 0, kAvatarSide, kAvatarSide), m_avatarButton);
    m_avatarImage->setContentMode(ui::ContentMode::ScaleAspectFill);
    m_avatarImage->setImage(placeholderAvatar());
    m_avatarImage->setUserInteractionEnabled(false);
    // The rounded corners clip the picture too, because the button masks its bounds and the
    // picture is its child.
    m_avatarButton->setCornerRadius(4);
    m_avatarButton->setMasksToBounds(true);

    // 60 points wide; layoutSubviews keeps this size and only centres the label under the avatar.
    m_userLabel = new ui::Label(QRectF(0, 0, kAvatarSide + 20, 20), contentView());
    m_userLabel->setTextAlignment(Qt::AlignCenter);
    m_userLabel->setTextColor(colorFromHex(0x414141));
    m_userLabel->setBackgroundColor(Qt::transparent);
    m_userLabel->setFont(ui::Label::systemFont(10));

    // Starts with an empty frame; layoutSubviews gives it its real one.
    m_bubbleView = new ChatBubbleView(QRectF(), contentView());
    m_bubbleView->setBackgroundColor(Qt::transparent);
    m_bubbleView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);

    // Both recognizers sit on the whole cell, so a press anywhere in the row opens the copy menu.
    auto* press = new ui::LongPressGestureRecognizer(this, [this](ui::GestureRecognizer& g) { HandelLongPress(g); });
    press->setMinimumPressDuration(0.4);
    new ui::TapGestureRecognizer(this, [this](ui::GestureRecognizer& g) { tapGestureRecognizerHandle(g); });
}

QString ChatMessageCell::timeStampText(const std::string& sendTime)
{
    long long seconds = 0;
    // If there are no leading digits, or the number overflows, `seconds` stays 0 (the epoch).
    // Trailing non-digits are ignored, so "123abc" reads as 123.
    std::from_chars(sendTime.data(), sendTime.data() + sendTime.size(), seconds);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    // The phone's medium date style and its short time style.
    return ui::mediumDateShortTimeText(at, QLocale());
}

void ChatMessageCell::configMessage(const model::ChatMessage& message, bool hasTimeStamp)
{
    m_showTimeStamp = hasTimeStamp;
    m_timeStampLabel->setHiddenView(!hasTimeStamp);
    if (hasTimeStamp)
        m_timeStampLabel->setText(timeStampText(message.sendTime.value_or("0")));
    m_userLabel->setText(QString::fromStdString(message.senderName.value_or("")));
    // A stored picture wins over a URL. With neither, the view keeps its current picture, which is
    // the placeholder after setup or a reuse.
    if (message.avator) {
        m_avatarImage->setImage(
            imageByBestFitForSize(toUiImage(*message.avator, 2.0), QSizeF(kAvatarSide, kAvatarSide)));
    } else if (message.avatorUrl && !message.avatorUrl->empty()) {
        WebImageTransformManager::shareManager().setImageUrl(*message.avatorUrl, QSizeF(50, 50),
                                                             WebImageTransformManager::BestFit);
        setImageWithURL(*m_avatarImage, *message.avatorUrl, placeholderAvatar(), 0, {}, m_images,
                        drawnIn(*m_avatarImage, m_avatarImage->bounds().size()));
    }
    m_bubbleView->setMessage(message);
    setNeedsLayout();
}

double ChatMessageCell::calculateCellHeightWithMessage(const model::ChatMessage& message, bool displaysTimestamp)
{
    const double b = ChatBubbleView::calculateCellHeightWithMessage(message);
    // Example: a bubble 20 high gives 30 from the bubble view, raised to 40, so the row is 106
    // with a stamp and 81 without.
    return (displaysTimestamp ? 66 : 41) + std::max(b, 40.0);
}

void ChatMessageCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    // Only type 1 goes on the left; every other value goes on the right.
    const bool left = bubbleMessageType() == 1;
    const double width = contentView()->bounds().width();
    const double height = contentView()->bounds().height();
    // The avatar sits 8 from its edge, at y 35 below a stamp or 15 without one.
    const QRectF a(left ? 8 : width - 8 - kAvatarSide, m_showTimeStamp ? 35 : 15, kAvatarSide, kAvatarSide);
    m_avatarButton->setFrame(a);
    const QRectF n = m_userLabel->frame();
    // Example: a left avatar at x 8 has its centre at 28, so the 60-wide name label starts at -2,
    // 5 points below the avatar.
    m_userLabel->setFrame(QRectF(a.center().x() - n.width() / 2, a.bottom() + 5, n.width(), n.height()));
    // The bubble view leaves 56 points on the avatar's side: it starts at 56 on the left, or ends
    // 56 short of the right edge. Its top is 28 or 8, and 5 points stay free at the foot.
    m_bubbleView->setFrame(QRectF(left ? 56 : 0, m_showTimeStamp ? 28 : 8, width - 56,
                                  height - (m_showTimeStamp ? 33 : 13)));
    // Lays out the bubble now, in its new frame, rather than on a later pass.
    m_bubbleView->layoutIfNeeded();
}

ChatMessageCell::~ChatMessageCell()
{
    hideOwnMenu();
}

void ChatMessageCell::hideOwnMenu()
{
    // The shared menu points at this cell and its item at this cell's message: neither may
    // outlive the row.
    ui::MenuController& menu = ui::MenuController::shared();
    // A menu opened from another row is left alone.
    if (menu.targetView() != this)
        return;
    menu.setMenuVisible(false);
    menu.setMenuItems({});
    menu.setTargetRect(QRectF(), nullptr);
}

void ChatMessageCell::prepareForReuse()
{
    hideOwnMenu();
    m_bubbleView->textLabel()->setText(QString());
    m_timeStampLabel->setText(QString());
    // Stops the previous message's avatar load before the placeholder goes in, so that load does
    // not finish into this row.
    cancelCurrentImageLoad(*m_avatarImage);
    m_avatarImage->setImage(placeholderAvatar());
}

void ChatMessageCell::HandelLongPress(ui::GestureRecognizer& recognizer)
{
    // The recognizer reports more states while the finger stays down; acting only on Began opens
    // the menu once per press.
    if (recognizer.state() != ui::GestureRecognizer::State::Began)
        return;
    ui::MenuController& menu = ui::MenuController::shared();
    // The item keeps the message's text, not the cell, which a reuse gives another message.
    const QString text = QString::fromStdString(m_bubbleView->message().content.value_or(""));
    menu.setMenuItems({{QStringLiteral("复制文本消息"), [text] { ui::Pasteboard::general().setString(text); }}});
    const QRectF b = m_bubbleView->bubbleFrame();
    const QPointF origin = m_bubbleView->convertPointTo(b.topLeft(), this);
    // The target is the bubble's rectangle in cell coordinates, 4 points in at the top and bottom.
    // Example: a bubble 50 high gives a target 42 high.
    menu.setTargetRect(QRectF(origin.x(), origin.y() + 4, b.width(), b.height() - 8), this);
    menu.setMenuVisible(true, true);
}

void ChatMessageCell::copyeAction()
{
    // Copies the message the cell holds now, whereas the menu item keeps the text from when the
    // menu opened.
    ui::Pasteboard::general().setString(QString::fromStdString(m_bubbleView->message().content.value_or("")));
}

void ChatMessageCell::tapGestureRecognizerHandle(ui::GestureRecognizer&)
{
    ui::MenuController& menu = ui::MenuController::shared();
    // A tap only closes a visible menu; otherwise it does nothing.
    if (menu.isMenuVisible())
        menu.setMenuVisible(false, true);
}

} // namespace kv::social
