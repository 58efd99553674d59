// The link layer of the emoji label: styling, finding the link under a finger,
// highlighting and opening it.
#include "Classes/views/MCGifEmojiLabel.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/Services.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kv {

namespace {

// The slop is applied twice in linkAtPoint: once to the whole drawing rectangle, so a touch up to
// 5 points above the first line or below the last still gets through, and once to each line's own
// touch rectangle.
constexpr double kLinkSlop = 5;  // points a line's touch area grows above and below
// touchesEnded compares each axis separately, after truncating the difference to an int and
// requiring it to be strictly less: a move of 9.9 points truncates to 9 and is a tap, while a move
// of 10.0 is not.
constexpr int kTapDistance = 10; // a release this close to the press is still a tap

// Integral (outwards), then grown by one point on every side.
QRectF highlightRect(const QRectF& r)
{
    // For example, a rectangle at (2.3, 4.6) that is 10.2 wide and 3 high has right 12.5 and
    // bottom 7.6. That gives left 2, top 4, right 13 and bottom 8, and so the returned rectangle
    // (1, 3, 13, 6).
    const double left = std::floor(r.left()), top = std::floor(r.top());
    const double right = std::ceil(r.right()), bottom = std::ceil(r.bottom());
    return QRectF(left - 1, top - 1, right - left + 2, bottom - top + 2);
}

} // namespace

// The detector comes from the shared cache for this set of types. Dropping m_textLinks makes the
// next lookup collect the links again and run the new detector, and the flag has the text
// restyled.
void MCGifEmojiLabel::setAutomaticallyAddLinksForType(uint64_t types)
{
    _automaticallyAddLinksForType = types;
    _linksDetector = DataDetectorCache::shared().detectorForTypes(types);
    m_textLinks.reset();
    setNeedsRecomputeLinksInText();
}

void MCGifEmojiLabel::setLinkColor(const QColor& color)
{
    // Colour and underline changes only restyle the text; the cached link lists stay as they are.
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
    // Only the low byte, the underline style, is replaced by 1 or 0; the bits above it, including
    // the bold bits at 16 and 17, are kept. For example, 0x30002 with on becomes 0x30001.
    _linkUnderlineStyle = (_linkUnderlineStyle & ~0xFFu) | (on ? 1u : 0u);
}

void MCGifEmojiLabel::addCustomLink(const QString& url, ui::TextRange range)
{
    // Custom links keep the order they were added in. They are styled after every other group, so
    // their look wins where they overlap, but a touch finds them last.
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
    // The flag is consumed by recomputeLinksInTextIfNeeded, which does the styling.
    _needsRecomputeLinksInText = true;
    setNeedsDisplay();
}

ui::Attributes MCGifEmojiLabel::linkStyle(const TextCheckingResult& link)
{
    // The low 16 bits are an underline style, and bits 16 to 17 choose bold: 0 leaves the text as
    // it is, 3 sets bold and 1 or 2 sets it off. For example, 0x30001 gives underline 1 and bold.
    // A colour from the delegate replaces the label's link colour, and an invalid colour adds no
    // foreground at all.
    uint32_t style = _linkUnderlineStyle;
    std::optional<QColor> colour = _linkColor;
    if (_delegate) {
        if (auto answer = _delegate->emojiLabelColorForLink(*this, link, style))
            colour = *answer;
    }
    ui::Attributes out;
    if (colour && colour->isValid())
        out.insert(ui::attr::ForegroundColor, *colour);
    if (style & 0xFFFFu)
        out.insert(ui::attr::UnderlineStyle, static_cast<int>(style & 0xFFFFu));
    const uint32_t bold = (style >> 16) & 3u;
    if (bold != 0)
        out.insert(ui::attr::Bold, bold == 3u);
    return out;
}

const MCGifEmojiLabel::TextLinks& MCGifEmojiLabel::linksOfText() const
{
    // The lists are built once and kept in m_textLinks until setAutomaticallyAddLinksForType drops
    // them. With no text, empty lists are kept.
    if (m_textLinks)
        return *m_textLinks;
    TextLinks& links = m_textLinks.emplace();
    if (!_attributedText)
        return links;
    // linkAtCharacterIndex binary-searches these lists by start, so it relies on them being in
    // ascending order of location.
    _attributedText->enumerateAttribute(
        ui::attr::Link, {0, _attributedText->length()}, [&](const QVariant& value, ui::TextRange range, bool&) {
            if (value.isValid())
                links.inText.push_back(TextCheckingResult::link(range, value.toString()));
        });
    // An empty string never goes to the detector, and nothing is detected while no link types are
    // set.
    if (!_attributedText->isEmpty() && _automaticallyAddLinksForType != 0 && _linksDetector)
        links.detected = _linksDetector->matches(_attributedText->string());
    return links;
}

void MCGifEmojiLabel::recomputeLinksInTextIfNeeded()
{
    if (!_needsRecomputeLinksInText)
        return;
    _needsRecomputeLinksInText = false;
    // Without text there is nothing to style. With neither automatic types nor custom links, the
    // plain text is used as it is, so links written into the text alone are not recoloured.
    if (!_attributedText) {
        _attributedTextWithLinks.reset();
        return;
    }
    if (_automaticallyAddLinksForType == 0 && _customLinks.empty()) {
        _attributedTextWithLinks = _attributedText;
        return;
    }
    // The delegate is asked link by link in the order the links are styled (those written
    // into the text from its end, the detector's, the custom ones); each group is then
    // styled in one pass over the runs, a later group winning where two meet.
    ui::AttributedString styled = *_attributedText;
    const TextLinks& links = linksOfText();
    std::vector<std::pair<ui::TextRange, ui::Attributes>> edits;
    // Links styled alike share one set of attributes.
    const auto add = [&](const TextCheckingResult& link) {
        ui::Attributes style = linkStyle(link);
        if (!edits.empty() && edits.back().second == style)
            style = edits.back().second;
        edits.emplace_back(link.range, std::move(style));
    };
    edits.reserve(links.inText.size());
    // The text's own links are added from the last to the first, so the delegate is asked about
    // them in that order.
    for (auto it = links.inText.rbegin(); it != links.inText.rend(); ++it)
        add(*it);
    styled.addAttributesEach(edits);
    edits.clear();
    edits.reserve(links.detected.size());
    for (const TextCheckingResult& l : links.detected)
        add(l);
    styled.addAttributesEach(edits);
    edits.clear();
    // No reserve here, since the custom list's size is not needed beforehand.
    for (const TextCheckingResult& l : _customLinks)
        add(l);
    styled.addAttributesEach(edits);
    _attributedTextWithLinks = std::move(styled);
    setNeedsDisplay();
}

std::optional<TextCheckingResult> MCGifEmojiLabel::linkAtCharacterIndex(int index) const
{
    if (!_attributedText)
        return std::nullopt;
    // Neither list overlaps itself: the last link that starts at or before the index is
    // the only one that can hold it.
    const auto holding = [index](const std::vector<TextCheckingResult>& list) -> const TextCheckingResult* {
        // For example, with links at 0–4 and 10–15, index 12 finds no later start, so the link at
        // 10–15 is checked and holds it. Index 7 stops before the link at 10, and the link at 0–4
        // does not contain 7, so nothing is found.
        auto after = std::upper_bound(list.begin(), list.end(), index,
                                      [](int i, const TextCheckingResult& l) { return i < l.range.location; });
        if (after == list.begin() || !std::prev(after)->range.contains(index))
            return nullptr;
        return &*std::prev(after);
    };
    const TextLinks& links = linksOfText();
    if (const TextCheckingResult* l = holding(links.inText))
        return *l;
    if (const TextCheckingResult* l = holding(links.detected))
        return *l;
    // Custom links may overlap, so they are scanned in order and the first one that holds the
    // index wins. The search priority (text, detected, custom) is the reverse of the styling
    // order.
    for (const TextCheckingResult& l : _customLinks) {
        if (l.range.contains(index))
            return l;
    }
    return std::nullopt;
}

std::optional<TextCheckingResult> MCGifEmojiLabel::linkAtPoint(const QPointF& point) const
{
    // A missing text frame means nothing is laid out yet, so no point hits a link.
    if (!m_textFrame || !m_drawingRect.adjusted(0, -kLinkSlop, 0, kLinkSlop).contains(point))
        return std::nullopt;
    const auto& lines = m_textFrame->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ui::TextLine& line = lines[i];
        // A line's width is the furthest right end of any of its runs. The line rectangle starts
        // at the line's origin, so relativeX is measured from there.
        double width = 0;
        for (const ui::TextRun& run : line.runs)
            width = std::max(width, run.x + run.width);
        const QRectF r(line.origin.x(), line.origin.y() - line.ascent - kLinkSlop, width,
                       line.ascent + line.descent + 2 * kLinkSlop);
        if (!r.contains(point))
            continue;
        const double relativeX = point.x() - r.left();
        int index = m_textFrame->stringIndexForPosition(static_cast<int>(i), relativeX);
        // The index returned can be the character boundary on the far side of the point. When the
        // point lies left of that character's offset, the index steps back one to the character
        // actually under the finger, but never below 0.
        if (relativeX < m_textFrame->offsetForStringIndex(static_cast<int>(i), index) && index > 0)
            --index;
        // Grown by the slop, neighbouring lines' rectangles can overlap. A line whose rectangle
        // holds the point but has no link there lets the search go on to the next line.
        if (auto link = linkAtCharacterIndex(index))
            return link;
    }
    return std::nullopt;
}

bool MCGifEmojiLabel::takesTouchAt(const QPointF& point) const
{
    if (!isUserInteractionEnabled())
        return false;
    // With _onlyCatchTouchesOnLinks set, a touch away from any link is refused, and
    // mousePressEvent passes it on.
    return !_onlyCatchTouchesOnLinks || linkAtPoint(point).has_value();
}

void MCGifEmojiLabel::touchesBegan(const QPointF& point)
{
    // The link is recorded even when it is none, which clears any earlier one.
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
    // The press must have landed on a link. The release then opens it if it stays within tap
    // distance, or if it lands on a link with the same range however far it moved.
    if (_activeLink && (close || (endLink && endLink->range == _activeLink->range))) {
        const TextCheckingResult link = *_activeLink;
        std::optional<bool> follow;
        if (_delegate)
            follow = _delegate->emojiLabelShouldFollowLink(*this, link);
        // A delegate that gives no answer, or answers true, lets the link open; only an explicit
        // false stops it.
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
    // Phone numbers become a tel: address with the spaces removed, so "12 34" becomes "tel:1234".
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

// Each line gives one rectangle per unbroken stretch of runs that touch the link. For example,
// with runs A, B and C where only A and C touch it, that line gives two rectangles.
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
    // Without a valid highlight colour, nothing is drawn for the active link.
    if (!_highlightedLinkColor.isValid())
        return;
    painter.save();
    for (const QRectF& r : activeLinkHighlightRects())
        painter.fillRect(r, _highlightedLinkColor);
    painter.restore();
}

void MCGifEmojiLabel::mousePressEvent(QMouseEvent* e)
{
    // Only the left button counts. m_touchTaken pairs the release with a press this label took.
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
    // A release whose press was refused, or that comes from another button, goes on to the views
    // behind.
    if (e->button() != Qt::LeftButton || !m_touchTaken) {
        e->ignore();
        return;
    }
    m_touchTaken = false;
    touchesEnded(e->position());
}

} // namespace kv
