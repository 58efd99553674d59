/*
 * Builds a label's styled text, draws it with face pictures and link highlights, and drives face
 * animation by timer. A text setter (setText, setTextWithEmoji or a style setter) stores a new
 * attributed text, drops the custom links and link lists and marks links for recomputing. Each
 * drawing then runs in a fixed order: setImages collects the face pictures and advances animated
 * frames, links are recomputed unless a tick caused the drawing, drawActiveLinks lays the text out
 * only when no frame is cached, and the frame and its shadow are painted. MCGifEmojiTimerProcessor
 * keeps one timer per label key; each tick posts that key, and only the label whose key matches
 * redraws, keeping its layout.
 */
#include "Classes/views/MCGifEmojiLabel.h"

#include "Classes/session/Notifications.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Services.h"

#include <QPainter>

#include <any>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kv {

namespace {

constexpr const char* kMCGifEmojiLabelTag = "MCGifEmojiLabel";
// The tick, 0.3 s as a single-precision number.
const platform::Clock::Duration kTick =
    std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(0.3f));

// The checks run from Justify down to Left, so the first set flag decides: AlignRight|AlignHCenter
// gives Center, and purely vertical flags such as AlignTop give Natural.
ui::TextAlignment engineAlignment(Qt::Alignment a)
{
    // The label's values (left 0, centre 1, right 2, justified 3) swap centre and right
    // on their way to the text engine.
    if (a & Qt::AlignJustify)
        return ui::TextAlignment::Justified;
    if (a & Qt::AlignHCenter)
        return ui::TextAlignment::Center;
    if (a & Qt::AlignRight)
        return ui::TextAlignment::Right;
    if (a & Qt::AlignLeft)
        return ui::TextAlignment::Left;
    return ui::TextAlignment::Natural;
}

} // namespace

std::optional<std::optional<QColor>>
MCGifEmojiLabelDelegate::emojiLabelColorForLink(MCGifEmojiLabel&, const TextCheckingResult&, uint32_t&)
{
    return std::nullopt;
}

std::optional<bool> MCGifEmojiLabelDelegate::emojiLabelShouldFollowLink(MCGifEmojiLabel&, const TextCheckingResult&)
{
    return std::nullopt;
}

// drawActiveLinks changes the height only when the answer is present and true, so this nullopt
// keeps the bounds' height.
std::optional<bool> MCGifEmojiLabelDelegate::emojiLabelShouldAdjustToSuggestedHeight(MCGifEmojiLabel&, double)
{
    return std::nullopt;
}

MCGifEmojiLabel::MCGifEmojiLabel(const QRectF& frame, ui::View* parent) : ui::Label(frame, parent)
{
    commonInit();
}

MCGifEmojiLabel::~MCGifEmojiLabel()
{
    // Observers are dropped before anything else is torn down, so no notification reaches a label
    // in the middle of being destroyed.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The key is the label's address, so a timer left behind would tick for any later label made
    // at the same address.
    MCGifEmojiTimerProcessor::sharedClient().killTimerForLabel(*this);
    _delegate = nullptr;
    m_images.clear();
    resetTextFrame();
}

void MCGifEmojiLabel::commonInit()
{
    // Every label receives every tick; setNeedsDisplayByAddr drops those meant for other labels.
    platform::NotificationCenter::defaultCenter().addObserver(
        kMCGifEmojiLabelSetNeedDisplay, this, [this](const platform::Notification& n) { setNeedsDisplayByAddr(n); });
    // A face's frames decoded meanwhile: the label shows them at its next drawing.
    platform::NotificationCenter::defaultCenter().addObserver(kFaceFramesDecoded, this,
                                                              [this](const platform::Notification&) {
                                                                  // Only a label still waiting for frames redraws, so
                                                                  // decoded faces elsewhere cause no redraw here.
                                                                  if (m_hasPendingFaces)
                                                                      update();
                                                              });
    _linkColor = QColor(0, 0, 255);
    _highlightedLinkColor = QColor::fromRgbF(0.4f, 0.4f, 0.4f, 0.3f);
    _linkUnderlineStyle = 1;
    // Phone numbers are detected only where the platform can open a "tel:" address; otherwise only
    // web addresses are.
    setAutomaticallyAddLinksForType(ui::UrlOpener::canOpenUrl(QStringLiteral("tel:0"))
                                        ? TextCheckingResult::Link | TextCheckingResult::PhoneNumber
                                        : TextCheckingResult::Link);
    _onlyCatchTouchesOnLinks = true;
    setUserInteractionEnabled(true);
}

std::string MCGifEmojiLabel::labelKey() const
{
    char key[32];
    // "%p" of a pointer fits well within 32 bytes, and snprintf truncates rather than overflows if
    // it did not.
    std::snprintf(key, sizeof key, "%p", static_cast<const void*>(this));
    return key;
}

ui::ParagraphStyle MCGifEmojiLabel::mappedParagraph(Qt::Alignment alignment, ui::LineBreakMode mode) const
{
    ui::ParagraphStyle p;
    p.alignment = engineAlignment(alignment);
    p.lineBreakMode = mode;
    return p;
}

// Any text change, including one from setFont, setTextColor, setTextAlignment or setLineBreakMode,
// clears the custom links, so addCustomLink has to follow those calls.
void MCGifEmojiLabel::setAttributedTextAndLinks(ui::AttributedString text)
{
    setAccessibleName(text.string());
    _attributedText = std::move(text);
    m_textLinks.reset();
    _customLinks.clear();
    setNeedsRecomputeLinksInText();
}

void MCGifEmojiLabel::setTextWithEmoji(const QString& text, const QFont& font)
{
    const QString markup = emojiTagsToMarkup(laidOutPartOf(text));
    bool containEmoji = false;
    ui::AttributedString s = MCGifEmojiParser::attributedStringByProcessingMarkupInString(markup, font, &containEmoji);
    ui::ParagraphStyle p;
    p.alignment = ui::TextAlignment::Left;
    // Fixed here, whatever the label's own alignment and line break mode; a later setTextAlignment
    // or setLineBreakMode replaces this whole paragraph style.
    p.lineBreakMode = ui::LineBreakMode::CharWrap;
    // In one pass, the runs of each face and those of the text sharing one set of
    // attributes each, rather than one set a run.
    s.addAttributesEach({{ui::TextRange{0, s.length()},
                          {{ui::attr::Font, font},
                           {ui::attr::ForegroundColor, textColor()},
                           {ui::attr::Paragraph, QVariant::fromValue(p)}}}});
    setAttributedTextAndLinks(std::move(s));
    // The timer is started here only; setNeedsDisplayByAddr stops it at a tick once the label has
    // no animated or waiting face.
    if (containEmoji)
        MCGifEmojiTimerProcessor::sharedClient().addTimerForLabel(*this);
}

void MCGifEmojiLabel::setText(const QString& text)
{
    QString t = text;
    // For example " a\r\nb " becomes "a\nb"; with the flag set the text is kept as given.
    if (!_notTrimHeadAndTail) {
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t = t.trimmed();
    }
    ui::Label::setText(t);
    resetAttributedText();
}

void MCGifEmojiLabel::resetAttributedText()
{
    // Without an attributed text drawTextInRect falls back to the base label's drawing, and
    // attributedText() tries again each time it is read.
    if (text().isEmpty()) {
        _attributedText.reset();
        m_textLinks.reset();
        _customLinks.clear();
        setNeedsRecomputeLinksInText();
        return;
    }
    ui::AttributedString s(text());
    const ui::TextRange all{0, s.length()};
    s.addAttribute(ui::attr::Font, font(), all);
    s.addAttribute(ui::attr::ForegroundColor, textColor(), all);
    s.addAttribute(ui::attr::Paragraph, QVariant::fromValue(mappedParagraph(textAlignment(), lineBreakMode())), all);
    setAttributedTextAndLinks(std::move(s));
}

const std::optional<ui::AttributedString>& MCGifEmojiLabel::attributedText()
{
    // Lazily rebuilt from the base label's text, font, colour, alignment and line break mode.
    if (!_attributedText)
        resetAttributedText();
    return _attributedText;
}

void MCGifEmojiLabel::setWholeTextAttribute(const QString& name, const QVariant& value)
{
    // With no text only the base label's property changes; resetAttributedText reads it from there
    // later.
    if (!_attributedText)
        return;
    // The whole-text attribute overrides every run's own value, including one set by the emoji
    // parser.
    ui::AttributedString copy = *_attributedText;
    copy.addAttribute(name, value, {0, copy.length()});
    setAttributedTextAndLinks(std::move(copy));
}

void MCGifEmojiLabel::setFont(const QFont& f)
{
    setWholeTextAttribute(ui::attr::Font, f);
    ui::Label::setFont(f);
}

void MCGifEmojiLabel::setTextColor(const QColor& c)
{
    setWholeTextAttribute(ui::attr::ForegroundColor, c);
    ui::Label::setTextColor(c);
}

void MCGifEmojiLabel::setTextAlignment(Qt::Alignment a)
{
    // The paragraph style is replaced as a whole, built from the new alignment and the label's
    // current line break mode.
    setWholeTextAttribute(ui::attr::Paragraph, QVariant::fromValue(mappedParagraph(a, lineBreakMode())));
    ui::Label::setTextAlignment(a);
}

void MCGifEmojiLabel::setLineBreakMode(ui::LineBreakMode mode)
{
    setWholeTextAttribute(ui::attr::Paragraph, QVariant::fromValue(mappedParagraph(textAlignment(), mode)));
    ui::Label::setLineBreakMode(mode);
    warnAboutKnownIssues_CheckLineBreakMode_FromXIB(false);
}

void MCGifEmojiLabel::setNumberOfLines(int lines)
{
    // Only a positive limit warns; 0, meaning no limit, is silent.
    if (lines > 0) {
        platform::logWarning(kMCGifEmojiLabelTag,
                             "[MCGifEmojiLabel] Warning: the \"numberOfLines\" property is not yet supported by "
                             "CoreText. It will be ignored by MCGifEmojiLabel.");
        platform::logWarning(kMCGifEmojiLabelTag, "  (To avoid this warning, set the numberOfLines property to 0)");
    }
    ui::Label::setNumberOfLines(lines);
}

void MCGifEmojiLabel::setAdjustsFontSizeToFitWidth(bool on)
{
    ui::Label::setAdjustsFontSizeToFitWidth(on);
    warnAboutKnownIssues_CheckAdjustsFontSizeToFitWidth_FromXIB(false);
}

void MCGifEmojiLabel::warnAboutKnownIssues_CheckLineBreakMode_FromXIB(bool fromXib)
{
    const auto mode = lineBreakMode();
    // Only the three truncation modes warn; wrapping modes return quietly.
    if (mode != ui::LineBreakMode::TruncateHead && mode != ui::LineBreakMode::TruncateTail &&
        mode != ui::LineBreakMode::TruncateMiddle)
        return;
    platform::logWarning(kMCGifEmojiLabelTag,
                         "[MCGifEmojiLabel] Warning: \"UILineBreakMode...Truncation\" lineBreakModes are not yet "
                         "fully supportedby CoreText and MCGifEmojiLabel.");
    if (fromXib)
        platform::logWarning(
            kMCGifEmojiLabelTag,
            "  (To avoid this warning, change this property in your XIB file to another lineBreakMode value)");
}

void MCGifEmojiLabel::warnAboutKnownIssues_CheckAdjustsFontSizeToFitWidth_FromXIB(bool fromXib)
{
    if (!adjustsFontSizeToFitWidth())
        return;
    platform::logWarning(kMCGifEmojiLabelTag,
                         "[MCGifEmojiLabel] Warning: the \"adjustsFontSizeToFitWidth\" property is not supported "
                         "by CoreText. It will be ignored by MCGifEmojiLabel.");
    if (fromXib)
        platform::logWarning(kMCGifEmojiLabelTag,
                             "  (To avoid this warning, uncheck the 'Autoshrink' property in your XIB file)");
}

void MCGifEmojiLabel::setCenterVertically(bool on)
{
    _centerVertically = on;
    // Both settings change the rectangle the text is laid out in, so the cached frame has to go.
    setNeedsDisplay();
}

void MCGifEmojiLabel::setExtendBottomToFit(bool on)
{
    _extendBottomToFit = on;
    setNeedsDisplay();
}

void MCGifEmojiLabel::setNeedsDisplay()
{
    // Dropping the frame makes the next drawing lay the text out again in drawActiveLinks.
    resetTextFrame();
    // Within a drawing the text is laid out again before it is drawn; another pass
    // would only advance the animated faces once more.
    if (!m_drawing)
        update();
}

void MCGifEmojiLabel::resetTextFrame()
{
    m_textFrame.reset();
}

void MCGifEmojiLabel::resizeEvent(QResizeEvent* e)
{
    ui::Label::resizeEvent(e);
    setNeedsDisplay(); // content mode redraw: a new size lays the text out again
}

void MCGifEmojiLabel::setNeedsDisplayByAddr(const platform::Notification& n)
{
    // any_cast on a pointer gives null when the notification's object is not a string, so foreign
    // posts are ignored.
    const auto* key = std::any_cast<std::string>(&n.object);
    if (!key || *key != labelKey())
        return;
    if (m_isContainGif || m_hasPendingFaces) {
        m_isNeedUpdateGif = true;
        update(); // keeps the laid-out text
    } else {
        // A label whose text no longer has an animated or waiting face stops ticking at its next
        // tick.
        MCGifEmojiTimerProcessor::sharedClient().killTimerForLabel(*this);
    }
}

void MCGifEmojiLabel::setImages()
{
    // Rebuilt at every drawing; m_hasPendingFaces is set again below if a face's frames are still
    // missing.
    m_images.clear();
    m_hasPendingFaces = false;
    if (!_attributedText)
        return;
    ui::AttributedString copy = *_attributedText;
    // Every animated face's next frame goes in in one pass when all are found: one at a
    // time, each would walk and rebuild every run of the text, at every tick.
    std::vector<std::pair<ui::TextRange, ui::Attributes>> nextFrames;
    // The walk is in reverse, so entries are pushed from the last character back; the final
    // std::reverse gives ascending locations, which attachImagesWithFrame relies on.
    copy.enumerateAttribute(
        kEmojiAttributeName, {0, copy.length()},
        [&](const QVariant& value, ui::TextRange range, bool&) {
            if (!value.isValid())
                return;
            EmojiAttribute emoji = value.value<EmojiAttribute>();
            if (!emoji.framesPath.isEmpty()) {
                // No value means the frames are not decoded yet; an empty list means they could
                // not be read, and the cleared path is written back so they are not looked up
                // again.
                if (auto frames = cachedImagesFromGif(emoji.framesPath)) {
                    emoji.framesPath.clear();
                    if (!frames->empty()) {
                        emoji.images = std::move(*frames);
                        emoji.animated = true;
                        emoji.currentImageIndex = QStringLiteral("0");
                    } else { // could not be read: the still picture stays
                        nextFrames.emplace_back(range,
                                                ui::Attributes{{kEmojiAttributeName, QVariant::fromValue(emoji)}});
                    }
                } else {
                    m_hasPendingFaces = true;
                }
            }
            // A face lacking pictures, a size or a frame index adds no entry and is drawn as its
            // placeholder only.
            if (emoji.images.empty() || emoji.width.isNull() || emoji.height.isNull() ||
                emoji.currentImageIndex.isNull())
                return;
            if (emoji.animated) {
                m_isContainGif = true;
                // The frame index is kept as a string: with 3 frames, "1" becomes "2" and "2"
                // wraps to "0"; an index out of range draws nothing but still advances, 5 becoming
                // "0".
                const int k = emoji.currentImageIndex.toInt();
                const int n = static_cast<int>(emoji.images.size());
                // One entry per character of the face's range, each showing the same frame.
                for (int i = range.end() - 1; i >= range.location; --i) {
                    if (k >= 0 && k < n)
                        m_images.push_back({emoji.width, emoji.height, emoji.images[static_cast<std::size_t>(k)], i});
                }
                emoji.currentImageIndex = k + 1 >= n ? QStringLiteral("0") : QString::number(k + 1);
                nextFrames.emplace_back(range, ui::Attributes{{kEmojiAttributeName, QVariant::fromValue(emoji)}});
            } else {
                for (int i = range.end() - 1; i >= range.location; --i)
                    m_images.push_back({emoji.width, emoji.height, emoji.images.front(), i});
            }
        },
        /*reverse=*/true);
    // All the faces' next frames are written in one call, so each drawing shows the following
    // frame.
    copy.addAttributesEach(nextFrames);
    // Stored as it stands: the next frames are no change of text.
    _attributedText = std::move(copy);
    std::reverse(m_images.begin(), m_images.end());
}

void MCGifEmojiLabel::drawTextInRect(QPainter& painter, const QRectF& rect)
{
    if (!_attributedText) {
        ui::Label::drawTextInRect(painter, rect);
        return;
    }
    painter.save();
    // Keeps setNeedsDisplay from scheduling another update while this drawing is under way.
    m_drawing = true;
    // Runs before layout, so any drawing advances the animation, not only a tick.
    setImages();
    // A tick's drawing skips recomputing links; other drawings recompute them when marked.
    if (m_isNeedUpdateGif) {
        m_isNeedUpdateGif = false;
    } else {
        recomputeLinksInTextIfNeeded();
    }
    const ui::AttributedString& text = _attributedTextWithLinks ? *_attributedTextWithLinks : *_attributedText;
    drawActiveLinks(text, painter);
    if (m_textFrame) {
        // The shadow is painted first, offset, so the text lies on top of it.
        if (shadowColor().isValid() && shadowColor().alpha() > 0) {
            painter.save();
            painter.translate(shadowOffset().width(), shadowOffset().height());
            m_textFrame->draw(painter, shadowColor());
            painter.restore();
        }
        m_textFrame->draw(painter);
    }
    m_drawing = false;
    painter.restore();
}

void MCGifEmojiLabel::drawActiveLinks(const ui::AttributedString& text, QPainter& painter)
{
    // The frame is laid out once and reused until resetTextFrame drops it; the face pictures are
    // still attached at every drawing.
    if (!m_textFrame) {
        m_drawingRect = bounds();
        // The whole text's height, when the delegate or a setting asks for it: measuring
        // lays the whole text out once more.
        QSizeF suggested;
        // Without the delegate or either setting, suggested stays 0 by 0 and is never read.
        if (_delegate || _extendBottomToFit || _centerVertically)
            suggested = ui::TextFrame::suggestFrameSize(
                text, QSizeF(m_drawingRect.width(), std::numeric_limits<double>::max()), textDefaults());
        if (_delegate) {
            if (auto adjust = _delegate->emojiLabelShouldAdjustToSuggestedHeight(*this, suggested.height());
                adjust && *adjust)
                m_drawingRect.setHeight(suggested.height());
        }
        if (_extendBottomToFit) {
            // Grows downwards, by at least 10 points.
            double delta = std::ceil(static_cast<float>(suggested.height() - m_drawingRect.height()));
            delta = delta > 0 ? delta + 10 : 10;
            m_drawingRect.setHeight(m_drawingRect.height() + delta);
        }
        // Applied after any change above: a rect 100 high with suggested 60 moves down by 20;
        // after extendBottomToFit it always moves.
        if (_centerVertically && m_drawingRect.height() > suggested.height())
            m_drawingRect.translate(0, (m_drawingRect.height() - suggested.height()) / 2);
        m_textFrame = std::make_unique<ui::TextFrame>(text, m_drawingRect, textDefaults());
        ++m_layoutCount;
    }
    if (!m_images.empty())
        attachImagesWithFrame(*m_textFrame, m_images, painter);
    if (_activeLink)
        drawActiveLinkHighlightForRect(painter, m_drawingRect);
}

void MCGifEmojiLabel::attachImagesWithFrame(const ui::TextFrame& frame, const std::vector<ImageEntry>& images,
                                            QPainter& painter)
{
    std::size_t next = 0;
    const int visibleStart = frame.visibleStringRange().location;
    // Entries before the first visible character belong to text outside the frame and are skipped.
    while (next < images.size() && images[next].location < visibleStart)
        ++next;
    std::vector<std::pair<ui::Image, QRectF>> placed;
    for (const ui::TextLine& line : frame.lines()) {
        for (const ui::TextRun& run : line.runs) {
            if (next >= images.size())
                break;
            // Runs are walked in line order and each takes at most the next entry, matched by the
            // run containing its location.
            if (!run.range.contains(images[next].location))
                continue;
            // The line origin's y is the baseline, so the cell runs from baseline minus ascent
            // down to baseline plus descent.
            const QRectF r(line.origin.x() + run.x, line.origin.y() - run.ascent, run.width, run.ascent + run.descent);
            placed.emplace_back(images[next].image, r);
            ++next;
        }
    }
    for (const auto& [image, r] : placed)
        image.draw(painter, r);
}

MCGifEmojiTimerProcessor& MCGifEmojiTimerProcessor::sharedClient()
{
    // Lives as long as the process, like the labels' main queue.
    static MCGifEmojiTimerProcessor* shared = new MCGifEmojiTimerProcessor;
    return *shared;
}

void MCGifEmojiTimerProcessor::addTimerForLabel(const MCGifEmojiLabel& label)
{
    const std::string key = label.labelKey();
    // The old timer is destroyed before the new one is made, so one key never has two live timers.
    timerDict.erase(key);
    // The callback holds only the key, not the label, so a tick after the label is gone matches no
    // observer.
    timerDict[key] = std::make_unique<platform::Timer>(kTick, true, [key] { gifAnimate(key); });
}

void MCGifEmojiTimerProcessor::killTimerForLabel(const MCGifEmojiLabel& label)
{
    timerDict.erase(label.labelKey());
}

void MCGifEmojiTimerProcessor::gifAnimate(const std::string& labelKey)
{
    // Broadcast to every observer; each label compares the key with its own.
    platform::NotificationCenter::defaultCenter().post(kMCGifEmojiLabelSetNeedDisplay, labelKey);
}

bool MCGifEmojiTimerProcessor::hasTimerForLabel(const MCGifEmojiLabel& label) const
{
    return timerDict.count(label.labelKey()) != 0;
}

} // namespace kv
