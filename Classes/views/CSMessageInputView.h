// The input bar at the bottom of the screens where users write: a face toggle, a growing
// text view and a send button. Faces are inserted as attachments and sent as their emoji
// tags; the bar grows upwards with the text up to a limit.
#pragma once

#include "Classes/views/FaceBoard.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TextView.h"

#include <QString>

#include <memory>

namespace kv {

// The screen behind an input bar. It answers a callback by also deriving from that
// callback's interface below; the bar sends each callback only to a delegate that
// answers it.
class CSMessageInputViewDelegate {
public:
    virtual ~CSMessageInputViewDelegate() = default;
};

// When the text view begins editing (after the bar recorded its first content height).
class TextViewStartEditingReceiver {
public:
    virtual ~TextViewStartEditingReceiver() = default;
    virtual void textViewStartEditing(ui::TextView& textView) = 0;
};

// While the bar changes its height (its frame changes after the call).
class TextViewHeightChangedReceiver {
public:
    virtual ~TextViewHeightChangedReceiver() = default;
    virtual void textViewHeightChanged(ui::TextView& textView) = 0;
};

// The text to send: plain text with each face as its emoji tag; may be empty. True when
// the bar is done with it and empties itself; false keeps it there (a write the session
// did not take in, to be sent again once it can be).
class SendKeyClickedReceiver {
public:
    virtual ~SendKeyClickedReceiver() = default;
    virtual bool sendKeyClicked(const QString& text) = 0;
};

// Part of the delegate's contract; the bar never sends it.
class FaceBoardChangeReceiver {
public:
    virtual ~FaceBoardChangeReceiver() = default;
    virtual void faceBoardChange() = 0;
};

class CSMessageInputView : public ui::ImageView, public ui::TextViewDelegate, public FaceButtonMeanDelegate {
public:
    // Screens make it 46 points high at the bottom of their view, full width.
    explicit CSMessageInputView(const QRectF& frame, ui::View* parent = nullptr);
    ~CSMessageInputView() override;

    static double textViewLineHeight() { return 36; }
    static int maxLines() { return 4; }
    static double maxHeight() { return (maxLines() + 1) * textViewLineHeight(); }
    // The bar grows and shrinks over this time.
    static constexpr double kHeightAnimationSeconds = 0.25;

    // Not owned: the screen unhooks itself (setDelegate(nullptr)) before it goes.
    CSMessageInputViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(CSMessageInputViewDelegate* d) { m_delegate = d; }
    ui::TextView* textView() const { return m_textView; }
    double previousTextViewContentHeight() const { return m_previousTextViewContentHeight; }
    void setPreviousTextViewContentHeight(double h) { m_previousTextViewContentHeight = h; }

    ui::Button* faceChangedButton() const { return m_faceChangedButton; }
    // Made by the first use of the face toggle.
    FaceBoard* faceBoard() const { return m_faceBoard.get(); }
    bool isSystemBoardShow() const { return m_isSystemBoardShow; }
    bool isSystemKeyBoardShowing() const { return m_isSystemKeyBoardShowing; }
    bool isFaceBoardShowing() const { return m_isFaceBoardShowing; }

    void faceChangeAction();
    void adjustTextView();
    void adjustTextViewHeightBy(double change);
    void resetTextStyle();

    // Face board.
    void faceButtonMean(const QString& faceImageName) override;
    void deleteButtonMean() override;
    void sendMsgControl() override;

    // Text view.
    void textViewDidBeginEditing(ui::TextView& textView) override;
    void textViewDidEndEditing(ui::TextView& textView) override;
    void textViewDidChange(ui::TextView& textView) override;
    bool shouldChangeTextInRange(ui::TextView& textView, ui::TextRange range, const QString& text) override;

private:
    void setup();
    void send(bool log);

    ui::TextView* m_textView = nullptr;
    ui::Button* m_faceChangedButton = nullptr;
    ui::Button* m_sendButton = nullptr;
    std::unique_ptr<FaceBoard> m_faceBoard;
    bool m_isSystemBoardShow = true;
    bool m_isSystemKeyBoardShowing = false;
    bool m_isFaceBoardShowing = false;
    double m_previousTextViewContentHeight = 0;
    CSMessageInputViewDelegate* m_delegate = nullptr;
    int m_heightAnimation = 0;
};

} // namespace kv
