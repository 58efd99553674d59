// The link layer of the emoji label: styling, finding the link under a finger,
// highlighting and opening it.
#include "Classes/views/MCGifEmojiLabel.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/Services.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace kv {

namespace {

constexpr double kLinkSlop = 5;  // points a line's touch area grows above and below
constexpr int kTapDistance = 10; // a release this close to the press is still a tap

// Integral (outwards), then grown by one point on every side.
QRectF highlightRect(const QRectF& r)
{
    const double left = std::floor(r.left()), top = std::floor(r.top());
    const double right = std::ceil(r.right()), bottom = std::ceil(r.bottom());
    return QRectF(left - 1, top - 1, right - left + 2, bottom - top + 2);
}

} // namespace

void MCGifEmojiLabel::setAutomaticallyAddLinksForType(uint64_t types)
{
    _automaticallyAddLinksForType = types;
    _linksDetector = DataDetectorCache::shared().detectorForTypes(types);
    setNeedsRecomputeLinksInText();
}

void MCGifEmojiLabel::setLinkColor(const QColor& color)
{
    _linkColor = color;
    setNeedsRecomputeLinksInText();
}

void MCGifEmojiLabel::setLinkUnderlineStyle(uint32_t style)
{
    _linkUnderlineStyle = style;
    setNeedsRecomputeLinksInText();
}

void MCGifEmojiLabel::setUnderlineLinks(bool on)
{
    _linkUnderlineStyle = (_linkUnderlineStyle & ~0xFFu) | (on ? 1u : 0u);
}

void MCGifEmojiLabel::addCustomLink(const QString& url, ui::TextRange range)
{
    _customLinks.push_back(TextCheckingResult::link(range, url));
    setNeedsRecomputeLinksInText();
    setNeedsDisplay();
}

void MCGifEmojiLabel::removeAllCustomLinks()
{
    _customLinks.clear();
    setNeedsDisplay();
}

void MCGifEmojiLabel::setNeedsRecomputeLinksInText()
{
    _needsRecomputeLinksInText = true;
    setNeedsDisplay();
}

void MCGifEmojiLabel::styleLink(ui::AttributedString& text, const TextCheckingResult& link)
{
    uint32_t style = _linkUnderlineStyle;
    std::optional<QColor> colour = _linkColor;
    if (_delegate) {
        if (auto answer = _delegate->emojiLabelColorForLink(*this, link, style))
            colour = *answer;
    }
    if (colour && colour->isValid())
        text.addAttribute(ui::attr::ForegroundColor, *colour, link.range);
    if (style & 0xFFFFu)
        text.addAttribute(ui::attr::UnderlineStyle, static_cast<int>(style & 0xFFFFu), link.range);
    const uint32_t bold = (style >> 16) & 3u;
    if (bold != 0)
        text.addAttribute(ui::attr::Bold, bold == 3u, link.range);
}

void MCGifEmojiLabel::recomputeLinksInTextIfNeeded()
{
    if (!_needsRecomputeLinksInText)
        return;
    _needsRecomputeLinksInText = false;
    if (!_attributedText) {
        _attributedTextWithLinks.reset();
        return;
    }
    if (_automaticallyAddLinksForType == 0 && _customLinks.empty()) {
        _attributedTextWithLinks = _attributedText;
        return;
    }
    ui::AttributedString styled = *_attributedText;
    std::vector<TextCheckingResult> inText;
    _attributedText->enumerateAttribute(
        ui::attr::Link, {0, _attributedText->length()},
        [&](const QVariant& value, ui::TextRange range, bool&) {
            if (value.isValid())
                inText.push_back(TextCheckingResult::link(range, value.toString()));
        },
        /*reverse=*/true);
    for (const TextCheckingResult& l : inText)
        styleLink(styled, l);
    if (!_attributedText->isEmpty() && _automaticallyAddLinksForType != 0 && _linksDetector) {
        for (const TextCheckingResult& l : _linksDetector->matches(_attributedText->string()))
            styleLink(styled, l);
    }
    for (const TextCheckingResult& l : _customLinks)
        styleLink(styled, l);
    _attributedTextWithLinks = std::move(styled);
    setNeedsDisplay();
}

std::optional<TextCheckingResult> MCGifEmojiLabel::linkAtCharacterIndex(int index) const
{
    if (!_attributedText)
        return std::nullopt;
    std::optional<TextCheckingResult> found;
    _attributedText->enumerateAttribute(ui::attr::Link, {0, _attributedText->length()},
                                        [&](const QVariant& value, ui::TextRange range, bool& stop) {
                                            if (value.isValid() && range.contains(index)) {
                                                found = TextCheckingResult::link(range, value.toString());
                                                stop = true;
                                            }
                                        });
    if (found)
        return found;
    if (!_attributedText->isEmpty() && _automaticallyAddLinksForType != 0 && _linksDetector) {
        for (const TextCheckingResult& l : _linksDetector->matches(_attributedText->string())) {
            if (l.range.contains(index))
                return l;
        }
    }
    for (const TextCheckingResult& l : _customLinks) {
        if (l.range.contains(index))
            return l;
    }
    return std::nullopt;
}

std::optional<TextCheckingResult> MCGifEmojiLabel::linkAtPoint(const QPointF& point) const
{
    if (!m_textFrame || !m_drawingRect.adjusted(0, -kLinkSlop, 0, kLinkSlop).contains(point))
        return std::nullopt;
    const auto& lines = m_textFrame->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ui::TextLine& line = lines[i];
        double width = 0;
        for (const ui::TextRun& run : line.runs)
            width = std::max(width, run.x + run.width);
        const QRectF r(line.origin.x(), line.origin.y() - line.ascent - kLinkSlop, width,
                       line.ascent + line.descent + 2 * kLinkSlop);
        if (!r.contains(point))
            continue;
        const double relativeX = point.x() - r.left();
        int index = m_textFrame->stringIndexForPosition(static_cast<int>(i), relativeX);
        if (relativeX < m_textFrame->offsetForStringIndex(static_cast<int>(i), index) && index > 0)
            --index;
        if (auto link = linkAtCharacterIndex(index))
            return link;
    }
    return std::nullopt;
}

bool MCGifEmojiLabel::takesTouchAt(const QPointF& point) const
{
    if (!isUserInteractionEnabled())
        return false;
    return !_onlyCatchTouchesOnLinks || linkAtPoint(point).has_value();
}

void MCGifEmojiLabel::touchesBegan(const QPointF& point)
{
    _activeLink = linkAtPoint(point);
    _touchStartPoint = point;
    // Redrawn to show the highlight; the laid-out text stays, so that the release
    // finds its link even before the next drawing.
    update();
}

void MCGifEmojiLabel::touchesEnded(const QPointF& point)
{
    const std::optional<TextCheckingResult> endLink = linkAtPoint(point);
    const bool close = std::abs(static_cast<int>(_touchStartPoint.x() - point.x())) < kTapDistance &&
                       std::abs(static_cast<int>(_touchStartPoint.y() - point.y())) < kTapDistance;
    if (_activeLink && (close || (endLink && endLink->range == _activeLink->range))) {
        const TextCheckingResult link = *_activeLink;
        std::optional<bool> follow;
        if (_delegate)
            follow = _delegate->emojiLabelShouldFollowLink(*this, link);
        if (!follow || *follow)
            openLink(link);
    }
    _activeLink.reset();
    update();
}

void MCGifEmojiLabel::touchesCancelled()
{
    _activeLink.reset();
    update();
}

void MCGifEmojiLabel::openLink(const TextCheckingResult& link)
{
    QString url = link.url;
    if (link.type == TextCheckingResult::PhoneNumber)
        url = QStringLiteral("tel:") + QString(link.phoneNumber).remove(u' ');
    // Only web addresses and phone numbers are opened; a link of another kind written
    // into a text is coloured and nothing more.
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("tel")) {
        platform::logWarning("MCGifEmojiLabel", "not opened: a link of scheme \"" + scheme.toStdString() + "\"");
        return;
    }
    ui::UrlOpener::openUrl(url);
}

std::vector<QRectF> MCGifEmojiLabel::activeLinkHighlightRects() const
{
    std::vector<QRectF> out;
    if (!_activeLink || !m_textFrame)
        return out;
    const ui::TextRange link = _activeLink->range;
    for (const ui::TextLine& line : m_textFrame->lines()) {
        if (!line.range.intersects(link))
            continue;
        QRectF running;
        for (const ui::TextRun& run : line.runs) {
            if (run.range.intersects(link)) {
                const QRectF r = highlightRect(
                    QRectF(line.origin.x() + run.x, line.origin.y() - run.ascent, run.width, run.ascent + run.descent));
                running = running.isNull() ? r : running.united(r);
            } else if (!running.isNull()) {
                out.push_back(running);
                running = QRectF();
            }
        }
        if (!running.isNull())
            out.push_back(running);
    }
    return out;
}

void MCGifEmojiLabel::drawActiveLinkHighlightForRect(QPainter& painter, const QRectF&)
{
    if (!_highlightedLinkColor.isValid())
        return;
    painter.save();
    for (const QRectF& r : activeLinkHighlightRects())
        painter.fillRect(r, _highlightedLinkColor);
    painter.restore();
}

void MCGifEmojiLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !takesTouchAt(e->position())) {
        m_touchTaken = false;
        e->ignore(); // the views behind take it
        return;
    }
    m_touchTaken = true;
    e->accept();
    touchesBegan(e->position());
}

void MCGifEmojiLabel::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !m_touchTaken) {
        e->ignore();
        return;
    }
    m_touchTaken = false;
    touchesEnded(e->position());
}

} // namespace kv
