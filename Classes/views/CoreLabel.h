// A label for list rows that style parts of one text differently, carry inline pictures
// (faces), space their lines and align the text block vertically. Attribute additions
// and updateLabelStyle run later on the main queue, in the order they were asked for,
// so that calls made while a row is configured apply after it. Main thread only.
#pragma once

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Label.h"

#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

namespace kv {

// One inline picture waiting for updateLabelStyle.
class CoreLabelModel {
public:
    // A one-character text holding the attachment, and where it goes.
    static CoreLabelModel labelModelWithAttachment(ui::TextAttachmentRef attachment, uint64_t index);
    // Ascending by index; models with the same index keep their order.
    static std::vector<CoreLabelModel> sortLabelModels(std::vector<CoreLabelModel> models);
    // Inserts each model's picture into `text` in front of the character at its index
    // (counted in the text as it was before any insertion; one beyond it goes at its end),
    // all in one pass: a text of many faces costs its length, not its length times its
    // faces.
    static void insertPictures(ui::AttributedString& text, std::vector<CoreLabelModel> models);

    const ui::AttributedString& attrString() const { return _attrString; }
    uint64_t index() const { return _index; }

private:
    ui::AttributedString _attrString;
    uint64_t _index = 0;
};

class CoreLabel : public ui::Label {
public:
    explicit CoreLabel(const QRectF& frame = {}, ui::View* parent = nullptr);
    ~CoreLabel() override;

    // Vertical alignment 1 (middle), no line limit.
    void coreLabelPrepare();

    // Shows the text; a text (not a null one) also becomes the working text the
    // attributes and pictures go into.
    void setText(const QString& text) override;

    // 0 top, 1 middle, 2 bottom; any other value acts as middle.
    int32_t cl_verticalAlignment() const { return _cl_verticalAlignment; }
    void setCl_verticalAlignment(int32_t alignment);
    double cl_firstLineHeadIndent() const { return _cl_firstLineHeadIndent; }
    void setCl_firstLineHeadIndent(double indent);
    double cl_lineSpacing() const { return _cl_lineSpacing; }
    void setCl_lineSpacing(double spacing);
    double cl_paragraphSpacing() const { return _cl_paragraphSpacing; }
    void setCl_paragraphSpacing(double spacing);

    // Kinds: 0 colour, 1 font, 2 obliqueness, 3 kern, 4 strike-through with its colour,
    // 5 underline with its colour; another kind does nothing.
    void addAttr(int kind, const QVariant& value, ui::TextRange range);
    void setColor(const QColor& color, ui::TextRange range);
    void setFont(const QFont& font, ui::TextRange range);
    void setKern(double kern, ui::TextRange range);
    void setObliqueness(double obliqueness, ui::TextRange range);
    void setUnderLineWithColor(const QColor& color, ui::TextRange range);
    void setDeleteLineWithColor(const QColor& color, ui::TextRange range);
    // Later on the main queue: the attribute over the range of the working text (clipped
    // to it), then the working text is shown.
    void addAttrWithName(const QString& name, const QVariant& value, ui::TextRange range);

    // Records a picture to insert in front of the character at `location` (counted in
    // the text without pictures). A zero size is 0.9 x the font's line height square; a
    // negative vertical offset lowers the picture below the baseline.
    void addImage(const ui::Image& image, const QSizeF& size, const QPointF& offset, uint64_t location);
    // The picture addImage records for a label of `font`.
    static CoreLabelModel pictureFor(const ui::Image& image, const QSizeF& size, const QPointF& offset,
                                     uint64_t location, const QFont& font);
    // The paragraph style a label of `font` gives its text (its lines at most the font's
    // size high). A row measured in advance lays its text out with it and with its
    // pictures (CoreLabelModel::insertPictures), as the label draws it.
    static ui::ParagraphStyle styleForFont(const QFont& font);
    // Later on the main queue: the paragraph style over the working text, the recorded
    // pictures inserted, the result shown.
    void updateLabelStyle();

    using ui::Label::setFont;
    const std::optional<ui::AttributedString>& attrStringM() const { return _attrStringM; }
    ui::ParagraphStyle style();
    const std::vector<CoreLabelModel>& attatchmentsM() const { return _attatchmentsM; }

    QRectF textRectForBounds(const QRectF& bounds, int lines) const override;

protected:
    void drawTextInRect(QPainter& painter, const QRectF& rect) override;

private:
    ui::ParagraphStyle& ensureStyle();
    // Runs `fn` later on the main queue while the working text is still the one it was
    // asked for.
    void later(std::function<void()> fn);

    int32_t _cl_verticalAlignment = 1;
    double _cl_firstLineHeadIndent = 0;
    double _cl_lineSpacing = 0;
    double _cl_paragraphSpacing = 0;
    std::optional<ui::AttributedString> _attrStringM;
    std::optional<ui::ParagraphStyle> _style;
    std::vector<CoreLabelModel> _attatchmentsM;
    // Counts the working texts: ranges and pictures asked for one text never reach the
    // next (a reused row given its new line in the same turn).
    uint64_t _textGeneration = 0;
};

} // namespace kv
