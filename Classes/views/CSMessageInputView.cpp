/*
 * The bar builds its children in setup, turns face-board taps and text view callbacks into edits
 * of the text view, and after each change adjustTextView compares the fitted text height with the
 * recorded one to grow or shrink the bar. Sending goes through send, which asks the delegate only
 * if it derives from SendKeyClickedReceiver; the text is cleared when that receiver accepts it or
 * when no receiver answers, and clearing runs the height adjustment again. The three board flags,
 * the recorded content height and the running animation's handle are the state these steps share.
 */
#include "Classes/views/CSMessageInputView.h"

#include "Classes/views/EmojiText.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"

#include <QPointer>

#include <algorithm>

namespace kv {

namespace {
constexpr const char* kTag = "CSMessageInputView";
constexpr double kEmojiSize = 22;
constexpr double kFaceFontSize = 20;
} // namespace

CSMessageInputView::CSMessageInputView(const QRectF& frame, ui::View* parent) : ui::ImageView(frame, parent)
{
    setup();
}

CSMessageInputView::~CSMessageInputView()
{
    // The keyboard may be showing the face board, which goes with the bar.
    ui::Keyboard::shared().forget(m_textView);
    m_textView->setDelegate(nullptr);
    if (m_faceBoard)
        m_faceBoard->setDelegate(nullptr);
}

void CSMessageInputView::setup()
{
    // B is the bar's width and S the screen's: the text view follows the bar, while the send
    // button is placed from the screen edge.
    const double B = frame().width();
    const double S = ui::Application::shared().device().screenSize.width();

    setImage(ui::Image::named(QStringLiteral("input-bar-flat")).stretchable(0, 2));
    setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
    setUserInteractionEnabled(true);

    m_faceChangedButton = new ui::Button(QRectF(10, 10, 25, 25), this);
    m_faceChangedButton->setImage(ui::Image::named(QStringLiteral("board_emoji.png")));
    m_faceChangedButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { faceChangeAction(); });

    // The text view leaves 45 points at each side for the buttons; a 320-wide bar gives it 230.
    m_textView = new ui::TextView(QRectF(45, 6, B - 90, 36), this);
    m_textView->setAutoresizingMask(ui::FlexibleWidth);
    m_textView->setBackgroundColor(Qt::transparent);
    m_textView->setFont(ui::Label::systemFont(16));
    m_textView->setBorderColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
    m_textView->setBorderWidth(0.65f);
    m_textView->setCornerRadius(6);
    m_textView->setDelegate(this);

    m_sendButton = new ui::Button(QRectF(S - 45, 10, 45, 25), this);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setTitle(QStringLiteral("发送"));
    m_sendButton->setTitleColor(ui::grayColor());
    m_sendButton->setTitleColor(Qt::blue, ui::StateHighlighted);
    m_sendButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { sendMsgControl(); });

    // The system keyboard is the chosen board at first, while neither board is marked as showing.
    m_isSystemBoardShow = true;
    m_isSystemKeyBoardShowing = false;
    m_isFaceBoardShowing = false;
    resetTextStyle();
    // The empty text's height, recorded now rather than at the first editing: a send
    // before any editing (an empty text) then finds the bar as tall as its text needs,
    // where a height of 0 would grow it by a line for good.
    m_previousTextViewContentHeight = m_textView->contentSize().height();
}

void CSMessageInputView::faceChangeAction()
{
    const bool wasSystem = m_isSystemBoardShow;
    m_isSystemBoardShow = !m_isSystemBoardShow;
    // The icon shows the board the next tap switches to: leaving the system keyboard shows the
    // system icon.
    m_faceChangedButton->setImage(
        ui::Image::named(wasSystem ? QStringLiteral("board_system.png") : QStringLiteral("board_emoji.png")));

    // The face board is made once, sized from the screen width, and kept with the bar; the
    // destructor unhooks it.
    if (!m_faceBoard) {
        const double S = ui::Application::shared().device().screenSize.width();
        const double h = FaceBoard::heightForScreenWidth(S);
        m_faceBoard = std::make_unique<FaceBoard>(QRectF(0, frame().height() - h - 10, frame().width(), h));
        m_faceBoard->setDelegate(this);
    }
    // Resigning before the input view changes and becoming first responder after it brings the
    // keyboard back with the board just set.
    m_textView->resignFirstResponder();
    // Three cases: neither flag set (first use) or the system keyboard showing go to the face
    // board; only the face board showing goes back to the system keyboard.
    if (m_isSystemKeyBoardShowing || !m_isFaceBoardShowing) {
        // The first use shows the face board even while the user is typing.
        m_textView->setInputView(m_faceBoard.get());
        m_isFaceBoardShowing = true;
        m_isSystemKeyBoardShowing = false;
    } else {
        m_textView->setInputView(nullptr);
        m_isFaceBoardShowing = false;
        m_isSystemKeyBoardShowing = true;
    }
    m_textView->becomeFirstResponder();
}

void CSMessageInputView::faceButtonMean(const QString& faceImageName)
{
    m_textView->setPlaceholder({});
    // The attachment carries the tag that stands for the face in the text handed to the send
    // receiver.
    auto attachment = std::make_shared<EmojiTextAttachment>(QStringLiteral("#[face/png/%1]#").arg(faceImageName),
                                                            ui::Image::named(faceImageName), kEmojiSize);
    // The attachment attribute sits on this single object replacement character.
    ui::AttributedString face(QString(QChar(0xFFFC)));
    face.addAttribute(ui::attr::Attachment, QVariant::fromValue(ui::TextAttachmentRef(attachment)), {0, 1});
    const ui::TextRange selection = m_textView->selectedRange();
    // Inserting with length 0 keeps any selected text; the cursor then moves past the face, so a
    // cursor at 3 ends at 4 with its selection length kept.
    m_textView->replaceRange({selection.location, 0}, face);
    m_textView->setSelectedRange({selection.location + 1, selection.length});
    // The inserted face has no font of its own, so the whole text gets the 20-point face font
    // again.
    resetTextStyle();
}

void CSMessageInputView::deleteButtonMean()
{
    const ui::TextRange selection = m_textView->selectedRange();
    // Nothing stands before the cursor, so there is nothing to delete.
    if (selection.location <= 0)
        return;
    // The whole character before the cursor: a face is one unit, an emoji outside the
    // basic plane two (a surrogate pair); half a pair would leave a broken text to send.
    const QString text = m_textView->text();
    // A location past the text is clamped to its end.
    const int at = std::min<int>(selection.location, static_cast<int>(text.size()));
    int length = 1;
    // For "ab" followed by an emoji made of two units and the cursor at 4, both units 2 and 3 go.
    if (at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate())
        length = 2;
    m_textView->replaceRange({at - length, length}, {});
    m_textView->setSelectedRange(m_textView->selectedRange());
}

void CSMessageInputView::send(bool log)
{
    if (auto* receiver = dynamic_cast<SendKeyClickedReceiver*>(m_delegate)) {
        const ui::AttributedString storage = m_textView->attributedText();
        // Only the send button logs; the return key sends with false.
        if (log)
            platform::logInfo(kTag, storage.string().toStdString());
        if (!receiver->sendKeyClicked(getPlainString(storage)))
            return; // not taken: it stays for another try
    }
    // The change handler is called directly so the bar shrinks back to the empty text's height.
    m_textView->setText({});
    textViewDidChange(*m_textView);
}

void CSMessageInputView::sendMsgControl()
{
    send(true);
}

void CSMessageInputView::resetTextStyle()
{
    ui::AttributedString storage = m_textView->attributedText();
    // An empty text has nothing to restyle.
    if (storage.isEmpty())
        return;
    // The selection is taken before setAttributedText and put back after it, so the cursor stays
    // where it was.
    const ui::TextRange selection = m_textView->selectedRange();
    storage.removeAttribute(ui::attr::Font, {0, storage.length()});
    storage.addAttribute(ui::attr::Font, QVariant::fromValue(ui::Label::systemFont(kFaceFontSize)),
                         {0, storage.length()});
    m_textView->setAttributedText(storage);
    m_textView->setSelectedRange(selection);
}

void CSMessageInputView::textViewDidBeginEditing(ui::TextView& textView)
{
    textView.becomeFirstResponder();
    // A zero height, whether found at setup or set from outside, is taken from the text view here.
    if (m_previousTextViewContentHeight == 0)
        m_previousTextViewContentHeight = textView.contentSize().height();
    if (auto* receiver = dynamic_cast<TextViewStartEditingReceiver*>(m_delegate))
        receiver->textViewStartEditing(textView);
}

void CSMessageInputView::textViewDidEndEditing(ui::TextView& textView)
{
    textView.resignFirstResponder();
}

void CSMessageInputView::textViewDidChange(ui::TextView&)
{
    adjustTextView();
}

bool CSMessageInputView::shouldChangeTextInRange(ui::TextView&, ui::TextRange, const QString& text)
{
    // Only a lone newline, the return key, sends; it is never inserted. A paste that holds
    // newlines among other text goes in as it is.
    if (text == QStringLiteral("\n")) {
        send(false);
        return false;
    }
    return true;
}

void CSMessageInputView::adjustTextView()
{
    // The cap is (4 + 1) x 36 = 180. With p = 36 and n = 72 the bar grows by 36; with p = 150 and
    // n = 200 it grows by min(50, 30) = 30; with p = 180 and n = 72 it shrinks by 108.
    const double max = maxHeight();
    const double n = m_textView->sizeThatFits(QSizeF(m_textView->frame().width(), max)).height();
    const double p = m_previousTextViewContentHeight;
    // Already at the cap with text that still needs as much or more: nothing changes.
    if (n >= p && p == max)
        return;
    const double change = std::min(n - p, max - p);
    if (change == 0)
        return;
    // A change still animating lands where it was going first.
    ui::Animation::cancel(m_heightAnimation);
    const double barFrom = frame().height();
    const double textFrom = m_textView->frame().height();
    // The screen hears of it first, at the start of the animation. The new heights and the
    // text view's insets and scrolling are worked out at once; the bar and its text view
    // then grow (upwards) or shrink to them over 0.25 s.
    if (auto* receiver = dynamic_cast<TextViewHeightChangedReceiver*>(m_delegate))
        receiver->textViewHeightChanged(*m_textView);
    // The text view is resized while the bar has the larger of its two heights: before the bar
    // when shrinking, after it when growing.
    if (n < p)
        adjustTextViewHeightBy(change);
    const QRectF f = frame();
    // The top moves by the change so the bottom stays put: y 500 and height 46, grown by 36, give
    // y 464 and height 82.
    setFrame(QRectF(0, f.y() - change, f.width(), f.height() + change));
    if (n >= p)
        adjustTextViewHeightBy(change);
    // The recorded height is capped, so text past the cap is measured against 180 next time.
    m_previousTextViewContentHeight = std::min(n, max);

    const double barTo = frame().height();
    const double textTo = m_textView->frame().height();
    // The step and completion hold a guarded pointer and do nothing once the bar is gone.
    QPointer<CSMessageInputView> self = this;
    auto step = [self, barFrom, barTo, textFrom, textTo](double t) {
        if (!self)
            return;
        // The bottom stays where it is (the keyboard may move the bar meanwhile).
        const QRectF bar = self->frame();
        const double h = barFrom + (barTo - barFrom) * t;
        self->setFrame(QRectF(bar.x(), bar.bottom() - h, bar.width(), h));
        QRectF text = self->m_textView->frame();
        text.setHeight(textFrom + (textTo - textFrom) * t);
        self->m_textView->setFrame(text);
    };
    m_heightAnimation =
        ui::Animation::run(kHeightAnimationSeconds, ui::AnimationCurve::EaseInOut, step, [step](bool finished) {
            // A cancelled run jumps straight to its end frames.
            if (!finished)
                step(1.0);
        });
}

void CSMessageInputView::adjustTextViewHeightBy(double change)
{
    const QString text = m_textView->text();
    // The line count guesses 33 characters a line (70 characters give 3) and also counts
    // newline-separated pieces plus one ("a\nb" gives 3); the larger wins.
    const int estimate = static_cast<int>(text.size()) / 33 + 1;
    const int pieces = static_cast<int>(text.split(QLatin1Char('\n')).size()) + 1;
    const int lines = std::max(estimate, pieces);

    QRectF f = m_textView->frame();
    f.setHeight(f.height() + change);
    m_textView->setFrame(f);
    // From 6 lines the text gets 4 points of inset above and below and scrolls, animated, to its
    // bottom; from 4 lines it can scroll.
    const double inset = lines >= 6 ? 4 : 0;
    m_textView->setContentInset({inset, 0, inset, 0});
    m_textView->setScrollEnabled(lines >= 4);
    if (lines >= 6) {
        // The bottom offset is the content height less the visible height.
        const double bottom = m_textView->contentSize().height() - m_textView->bounds().height();
        m_textView->setContentOffset(QPointF(0, bottom), true);
    }
}

} // namespace kv
