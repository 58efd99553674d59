/*
 * setText makes the working attributed text and puts the paragraph style over it; the spacing and
 * indent setters change that style at once, while attribute setters and updateLabelStyle queue
 * closures through later. Each queued closure carries the text generation it was asked for and
 * does nothing once setText has started a newer one. addImage only records pictures;
 * updateLabelStyle inserts all of them in one pass and shows the result. Drawing moves the
 * laid-out text rect to the top, middle or bottom of the bounds.
 */
#include "Classes/views/CoreLabel.h"

#include "Platform/Core/MainQueue.h"

#include <QFontMetricsF>

#include <algorithm>

namespace kv {

CoreLabelModel CoreLabelModel::labelModelWithAttachment(ui::TextAttachmentRef attachment, uint64_t index)
{
    CoreLabelModel m;
    // The attachment attribute spans exactly the one replacement character.
    m._attrString = ui::AttributedString(QString(QChar::ObjectReplacementCharacter),
                                         {{ui::attr::Attachment, QVariant::fromValue(attachment)}});
    m._index = index;
    return m;
}

std::vector<CoreLabelModel> CoreLabelModel::sortLabelModels(std::vector<CoreLabelModel> models)
{
    // A stable sort keeps models of equal index in the order they were added.
    std::stable_sort(models.begin(), models.end(),
                     [](const CoreLabelModel& a, const CoreLabelModel& b) { return a.index() < b.index(); });
    return models;
}

void CoreLabelModel::insertPictures(ui::AttributedString& text, std::vector<CoreLabelModel> models)
{
    if (models.empty())
        return;
    const auto sorted = sortLabelModels(std::move(models));
    std::vector<std::pair<int, ui::AttributedString>> pictures;
    pictures.reserve(sorted.size());
    for (const CoreLabelModel& m : sorted) {
        // Any index past the end is clamped to it, so index 10 in a four-character text goes at 4.
        const uint64_t at = std::min<uint64_t>(m.index(), static_cast<uint64_t>(text.length()));
        pictures.emplace_back(static_cast<int>(at), m.attrString());
    }
    text.insertEach(std::move(pictures));
}

CoreLabel::CoreLabel(const QRectF& frame, ui::View* parent) : ui::Label(frame, parent)
{
    coreLabelPrepare();
}

CoreLabel::~CoreLabel()
{
    // Pending main-queue calls posted with this label as owner are dropped, so none runs on a
    // destroyed label.
    platform::MainQueue::cancel(this);
}

void CoreLabel::coreLabelPrepare()
{
    _cl_verticalAlignment = 1;
    setNumberOfLines(0);
}

void CoreLabel::later(std::function<void()> fn)
{
    // Delayed calls of one owner due at once run in the order they were posted, and go
    // with the label.
    platform::MainQueue::postAfter(platform::Clock::Duration::zero(), this,
                                   [this, generation = _textGeneration, fn = std::move(fn)] {
                                       // For setText("a"), then a colour queued, then setText("b")
                                       // in the same turn, the colour closure finds generation 2
                                       // instead of 1 and does nothing.
                                       if (generation == _textGeneration)
                                           fn();
                                   });
}

void CoreLabel::setText(const QString& text)
{
    // Pictures given for the old text and not placed yet go with it: a row laid out twice
    // in one turn would otherwise show each of its faces twice.
    _attatchmentsM.clear();
    ui::Label::setText(text);
    // A null text clears the label but keeps the working text and generation, so queued calls
    // still apply to the old working text.
    if (text.isNull())
        return;
    // Colours and styles still pending were given for the old text's ranges.
    ++_textGeneration;
    _attrStringM = ui::AttributedString(text);
    // The paragraph style goes with the text: drawn before updateLabelStyle runs, a line
    // without it takes its font's full height and is left out of a label sized for the
    // style's line height.
    _attrStringM->addAttribute(ui::attr::Paragraph, QVariant::fromValue(ensureStyle()),
                               ui::TextRange{0, _attrStringM->length()});
    setAttributedText(*_attrStringM);
}

void CoreLabel::setCl_verticalAlignment(int32_t alignment)
{
    _cl_verticalAlignment = alignment;
    // The redraw is queued behind any pending attributes.
    later([this] { update(); });
}

ui::ParagraphStyle CoreLabel::styleForFont(const QFont& font)
{
    ui::ParagraphStyle style;
    // A font sized in pixels caps lines at its pixel size, otherwise at its point size: a 15-point
    // font gives 15.
    style.maximumLineHeight = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    return style;
}

ui::ParagraphStyle& CoreLabel::ensureStyle()
{
    // The style is made from the font at first use only; a later font change leaves it as it was.
    if (!_style)
        _style = styleForFont(font());
    return *_style;
}

ui::ParagraphStyle CoreLabel::style()
{
    return ensureStyle();
}

void CoreLabel::setCl_firstLineHeadIndent(double indent)
{
    _cl_firstLineHeadIndent = indent;
    // The text picks up the changed style only at the next setText or updateLabelStyle.
    ensureStyle().firstLineHeadIndent = indent;
}

void CoreLabel::setCl_lineSpacing(double spacing)
{
    _cl_lineSpacing = spacing;
    ensureStyle().lineSpacing = spacing;
}

void CoreLabel::setCl_paragraphSpacing(double spacing)
{
    _cl_paragraphSpacing = spacing;
    ensureStyle().paragraphSpacing = spacing;
}

void CoreLabel::addAttr(int kind, const QVariant& value, ui::TextRange range)
{
    switch (kind) {
    // The numbering of kinds is fixed here; values of the wrong type convert as QVariant converts
    // them.
    case 0: setColor(value.value<QColor>(), range); break;
    case 1: setFont(value.value<QFont>(), range); break;
    case 2: setObliqueness(value.toDouble(), range); break;
    case 3: setKern(value.toDouble(), range); break;
    case 4: setDeleteLineWithColor(value.value<QColor>(), range); break;
    case 5: setUnderLineWithColor(value.value<QColor>(), range); break;
    default: break;
    }
}

void CoreLabel::setColor(const QColor& color, ui::TextRange range)
{
    addAttrWithName(ui::attr::ForegroundColor, color, range);
}

void CoreLabel::setFont(const QFont& font, ui::TextRange range)
{
    addAttrWithName(ui::attr::Font, font, range);
}

void CoreLabel::setKern(double kern, ui::TextRange range)
{
    addAttrWithName(ui::attr::Kern, kern, range);
}

void CoreLabel::setObliqueness(double obliqueness, ui::TextRange range)
{
    addAttrWithName(ui::attr::Obliqueness, obliqueness, range);
}

void CoreLabel::setUnderLineWithColor(const QColor& color, ui::TextRange range)
{
    addAttrWithName(ui::attr::UnderlineStyle, 1, range);
    addAttrWithName(ui::attr::UnderlineColor, color, range);
}

void CoreLabel::setDeleteLineWithColor(const QColor& color, ui::TextRange range)
{
    addAttrWithName(ui::attr::StrikethroughStyle, 1, range);
    addAttrWithName(ui::attr::StrikethroughColor, color, range);
}

void CoreLabel::addAttrWithName(const QString& name, const QVariant& value, ui::TextRange range)
{
    later([this, name, value, range] {
        // No non-null text has been set yet, so there is nothing to style.
        if (!_attrStringM)
            return;
        _attrStringM->addAttribute(name, value, range); // clipped to the text
        setAttributedText(*_attrStringM);
    });
}

CoreLabelModel CoreLabel::pictureFor(const ui::Image& image, const QSizeF& size, const QPointF& offset,
                                     uint64_t location, const QFont& font)
{
    QSizeF s = size;
    // Only a size of zero in both sides takes the default: a line spacing of 20 gives an 18 by 18
    // picture.
    if (s.width() == 0 && s.height() == 0) {
        const double side = 0.9 * QFontMetricsF(font).lineSpacing();
        s = QSizeF(side, side);
    }
    auto attachment = std::make_shared<ui::TextAttachment>(image, QRectF(offset, s));
    return CoreLabelModel::labelModelWithAttachment(attachment, location);
}

void CoreLabel::addImage(const ui::Image& image, const QSizeF& size, const QPointF& offset, uint64_t location)
{
    // The picture is sized from the label's font at the time of this call.
    _attatchmentsM.push_back(pictureFor(image, size, offset, location, font()));
}

void CoreLabel::updateLabelStyle()
{
    // Without a working text nothing is queued and the recorded pictures stay for a later call.
    if (!_attrStringM)
        return;
    later([this] {
        if (!_attrStringM)
            return;
        ui::AttributedString& text = *_attrStringM;
        text.addAttribute(ui::attr::Paragraph, QVariant::fromValue(ensureStyle()), ui::TextRange{0, text.length()});
        // The list is moved out and cleared afterwards, so it is certainly empty for the next
        // pictures.
        CoreLabelModel::insertPictures(text, std::move(_attatchmentsM));
        setAttributedText(text);
        _attatchmentsM.clear();
    });
}

QRectF CoreLabel::textRectForBounds(const QRectF& bounds, int lines) const
{
    QRectF r = ui::Label::textRectForBounds(bounds, lines);
    // With bounds 100 high and text 40 high, top puts the text at y, bottom at y + 60 and middle
    // at y + 30.
    switch (_cl_verticalAlignment) {
    case 0: r.moveTop(bounds.y()); break;
    case 2: r.moveTop(bounds.y() + bounds.height() - r.height()); break;
    default: r.moveTop(bounds.y() + (bounds.height() - r.height()) / 2); break;
    }
    return r;
}

void CoreLabel::drawTextInRect(QPainter& painter, const QRectF& rect)
{
    // The label draws into the rect moved by the vertical alignment rather than into the one it
    // was given.
    ui::Label::drawTextInRect(painter, textRectForBounds(rect, numberOfLines()));
}

} // namespace kv
