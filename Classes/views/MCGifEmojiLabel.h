// A label for texts with faces: emoji tags become face placeholders laid out in the
// label, face pictures are drawn into their cells, animated faces advance one frame per
// drawing, links are coloured and open when tapped. Main thread only.
//
// MCGifEmojiTimerProcessor drives the animation: one repeating 0.3 s timer per label on
// the core clock, each tick posting "MCGifEmojiLabelSetNeedDisplay" with the label's key
// ("%p" of its address); the label redraws without laying its text out again. A face whose
// frames are still being decoded shows its still picture, keeps the timer going and is
// drawn animated once they come.
#pragma once

#include "Classes/views/EmojiText.h"
#include "Classes/views/LinkDetector.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Timer.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TextFrame.h"

#include <QColor>
#include <QPointF>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class MCGifEmojiLabel;

// Every method is optional: the default answers nothing, and the label goes on as if
// there were no delegate.
class MCGifEmojiLabelDelegate {
public:
    virtual ~MCGifEmojiLabelDelegate() = default;
    // The link's colour (none: no colour change); may change the underline style.
    // Answering nothing at all (nullopt) leaves the label's link colour.
    virtual std::optional<std::optional<QColor>>
    emojiLabelColorForLink(MCGifEmojiLabel& label, const TextCheckingResult& link, uint32_t& underlineStyle);
    // Whether a tapped link is opened.
    virtual std::optional<bool> emojiLabelShouldFollowLink(MCGifEmojiLabel& label, const TextCheckingResult& link);
    // Whether the text is laid out in its suggested height instead of the bounds'.
    virtual std::optional<bool> emojiLabelShouldAdjustToSuggestedHeight(MCGifEmojiLabel& label, double height);
};

class MCGifEmojiLabel : public ui::Label {
public:
    // A face picture of the current drawing and the placeholder it belongs to.
    struct ImageEntry {
        QString width;
        QString height;
        ui::Image image;
        int location = 0;
    };

    explicit MCGifEmojiLabel(const QRectF& frame = {}, ui::View* parent = nullptr);
    ~MCGifEmojiLabel() override;

    // The text with emoji tags, shown in `font`, as far as a peer's text is laid out
    // (laidOutPartOf); a text with faces starts the label's animation timer.
    void setTextWithEmoji(const QString& text, const QFont& font);
    // A plain text: "\r\n" becomes "\n" and white space is trimmed at both ends, unless
    // notTrimHeadAndTail is set.
    void setText(const QString& text) override;
    void resetAttributedText();
    // The text shown (faces as placeholders); made from the plain text when there is none.
    const std::optional<ui::AttributedString>& attributedText();

    void setFont(const QFont& font) override;
    void setTextColor(const QColor& color) override;
    void setTextAlignment(Qt::Alignment alignment) override;
    void setLineBreakMode(ui::LineBreakMode mode) override;
    // Logs that a line limit is ignored; the drawing has no line limit.
    void setNumberOfLines(int lines) override;
    void setAdjustsFontSizeToFitWidth(bool on) override;
    void warnAboutKnownIssues_CheckLineBreakMode_FromXIB(bool fromXib);
    void warnAboutKnownIssues_CheckAdjustsFontSizeToFitWidth_FromXIB(bool fromXib);

    bool centerVertically() const { return _centerVertically; }
    void setCenterVertically(bool on);
    bool extendBottomToFit() const { return _extendBottomToFit; }
    void setExtendBottomToFit(bool on);
    bool notTrimHeadAndTail() const { return _notTrimHeadAndTail; }
    void setNotTrimHeadAndTail(bool on) { _notTrimHeadAndTail = on; }

    // Drops the laid-out text and redraws.
    void setNeedsDisplay();
    void resetTextFrame();

    // Links.
    uint64_t automaticallyAddLinksForType() const { return _automaticallyAddLinksForType; }
    void setAutomaticallyAddLinksForType(uint64_t types);
    std::shared_ptr<const DataDetector> linksDataDetector() const { return _linksDetector; }
    QColor linkColor() const { return _linkColor; }
    void setLinkColor(const QColor& color);
    QColor highlightedLinkColor() const { return _highlightedLinkColor; }
    void setHighlightedLinkColor(const QColor& color) { _highlightedLinkColor = color; }
    // Low 16 bits: underline style (0 none, 1 single); bits 16 and 17 both set: bold
    // links, one of them: not bold.
    uint32_t linkUnderlineStyle() const { return _linkUnderlineStyle; }
    void setLinkUnderlineStyle(uint32_t style);
    void setUnderlineLinks(bool on);
    bool onlyCatchTouchesOnLinks() const { return _onlyCatchTouchesOnLinks; }
    void setOnlyCatchTouchesOnLinks(bool on) { _onlyCatchTouchesOnLinks = on; }
    MCGifEmojiLabelDelegate* delegate() const { return _delegate; }
    void setDelegate(MCGifEmojiLabelDelegate* delegate) { _delegate = delegate; } // not owned
    const std::optional<TextCheckingResult>& activeLink() const { return _activeLink; }
    void setActiveLink(std::optional<TextCheckingResult> link) { _activeLink = std::move(link); }

    void addCustomLink(const QString& url, ui::TextRange range);
    void removeAllCustomLinks();
    void setNeedsRecomputeLinksInText();
    void recomputeLinksInTextIfNeeded();
    std::optional<TextCheckingResult> linkAtCharacterIndex(int index) const;
    // A point in the label's coordinates.
    std::optional<TextCheckingResult> linkAtPoint(const QPointF& point) const;
    // Whether a touch at the point is the label's: off every link it is not (when only
    // links catch touches), and goes to the views behind.
    bool takesTouchAt(const QPointF& point) const;
    void touchesBegan(const QPointF& point);
    void touchesEnded(const QPointF& point);
    void touchesCancelled();

    // What the last drawing left, for the screens' tests.
    const ui::TextFrame* textFrame() const { return m_textFrame.get(); }
    QRectF drawingRect() const { return m_drawingRect; }
    const std::vector<ImageEntry>& images() const { return m_images; }
    bool isContainGif() const { return m_isContainGif; }
    const std::optional<ui::AttributedString>& attributedTextWithLinks() const { return _attributedTextWithLinks; }
    // Times the text was laid out.
    int layoutCount() const { return m_layoutCount; }
    // The highlight of the active link: one rectangle per line it covers.
    std::vector<QRectF> activeLinkHighlightRects() const;
    // The key of the label's timer and ticks.
    std::string labelKey() const;

protected:
    void drawTextInRect(QPainter& painter, const QRectF& rect) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void commonInit();
    void setAttributedTextAndLinks(ui::AttributedString text);
    // A copy of the text with the attribute over all of it, when there is a text.
    void setWholeTextAttribute(const QString& name, const QVariant& value);
    void setNeedsDisplayByAddr(const platform::Notification& n);
    void setImages();
    void drawActiveLinks(const ui::AttributedString& text, QPainter& painter);
    void attachImagesWithFrame(const ui::TextFrame& frame, const std::vector<ImageEntry>& images, QPainter& painter);
    void drawActiveLinkHighlightForRect(QPainter& painter, const QRectF& rect);
    // The attributes that style a link (none: it keeps its look).
    ui::Attributes linkStyle(const TextCheckingResult& link);
    // The links written into the text and those the detector finds in it, each in text
    // order: found once per text, read at every press.
    struct TextLinks {
        std::vector<TextCheckingResult> inText;
        std::vector<TextCheckingResult> detected;
    };
    const TextLinks& linksOfText() const;
    void openLink(const TextCheckingResult& link);
    ui::ParagraphStyle mappedParagraph(Qt::Alignment alignment, ui::LineBreakMode mode) const;

    std::optional<ui::AttributedString> _attributedText;
    std::optional<ui::AttributedString> _attributedTextWithLinks;
    bool _needsRecomputeLinksInText = false;
    std::shared_ptr<const DataDetector> _linksDetector;
    std::unique_ptr<ui::TextFrame> m_textFrame;
    QRectF m_drawingRect;
    std::vector<TextCheckingResult> _customLinks;
    // Dropped whenever the text or the detector changes.
    mutable std::optional<TextLinks> m_textLinks;
    QPointF _touchStartPoint;
    bool m_isContainGif = false;
    bool m_isNeedUpdateGif = false;
    bool m_hasPendingFaces = false; // the last drawing showed a face whose frames were still being decoded
    std::vector<ImageEntry> m_images;
    bool _centerVertically = false;
    bool _onlyCatchTouchesOnLinks = true;
    bool _extendBottomToFit = false;
    bool _notTrimHeadAndTail = false;
    uint32_t _linkUnderlineStyle = 1;
    QColor _linkColor;
    QColor _highlightedLinkColor;
    uint64_t _automaticallyAddLinksForType = 0;
    MCGifEmojiLabelDelegate* _delegate = nullptr;
    std::optional<TextCheckingResult> _activeLink;
    int m_layoutCount = 0;
    bool m_drawing = false;
    bool m_touchTaken = false; // the press of the current touch was the label's
};

class MCGifEmojiTimerProcessor {
public:
    static MCGifEmojiTimerProcessor& sharedClient();

    // A repeating 0.3 s timer for the label, replacing one it had.
    void addTimerForLabel(const MCGifEmojiLabel& label);
    void killTimerForLabel(const MCGifEmojiLabel& label);
    // A tick: tells the label with that key to redraw.
    static void gifAnimate(const std::string& labelKey);

    bool hasTimerForLabel(const MCGifEmojiLabel& label) const;
    std::size_t timerCount() const { return timerDict.size(); }

private:
    std::map<std::string, std::unique_ptr<platform::Timer>> timerDict; // label key -> its timer
};

} // namespace kv
