// Text with attributes over character ranges: what the rich labels lay out and draw.
// Indices count UTF-16 units, as QString does. Every range given to an editing call
// is clipped to the text, so a range beyond it changes only what lies inside.
#pragma once

#include "Platform/UI/Image.h"

#include <QColor>
#include <QFont>
#include <QMap>
#include <QMetaType>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ui {

struct TextRange {
    int location = 0;
    int length = 0;

    int end() const { return location + length; }
    bool contains(int index) const { return index >= location && index < end(); }
    bool intersects(const TextRange& o) const { return location < o.end() && o.location < end(); }
    bool operator==(const TextRange&) const = default;
};

// Alignment values of the text engine (not of a label).
enum class TextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };

enum class LineBreakMode {
    WordWrap = 0,
    CharWrap = 1,
    Clip = 2,
    TruncateHead = 3,
    TruncateTail = 4,
    TruncateMiddle = 5
};

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    double lineSpacing = 0;      // added between the lines of a paragraph
    double paragraphSpacing = 0; // added after a paragraph's last line
    double firstLineHeadIndent = 0;
    double minimumLineHeight = 0;  // 0: none
    double maximumLineHeight = 0;  // 0: none
    double lineHeightMultiple = 0; // 0: the natural height
    bool operator==(const ParagraphStyle&) const = default;
};

// A cell the layout keeps free for its owner to draw into (a face): ascent above the
// baseline and descent below it, both positive, and the width it takes.
struct RunDelegate {
    double ascent = 0;
    double descent = 0;
    double width = 0;
    bool operator==(const RunDelegate&) const = default;
};

// A picture standing in the text as one character.
class TextAttachment {
public:
    TextAttachment() = default;
    // `bounds`: x from the pen position, y upwards from the baseline (a negative y lowers
    // the picture below it), width and height. Empty: the picture's own size.
    explicit TextAttachment(Image image, const QRectF& bounds = {});
    virtual ~TextAttachment() = default;

    const Image& image() const { return m_image; }
    QRectF bounds() const { return m_bounds; }
    void setBounds(const QRectF& bounds) { m_bounds = bounds; }
    // The rectangle the layout reserves, in the same terms as `bounds`.
    virtual QRectF attachmentBounds() const;

protected:
    Image m_image;
    QRectF m_bounds;
};

using TextAttachmentRef = std::shared_ptr<const TextAttachment>;

// The attributes the layout understands, with the type of their values.
namespace attr {
inline const QString Font = QStringLiteral("NSFont");                             // QFont
inline const QString ForegroundColor = QStringLiteral("NSColor");                 // QColor
inline const QString Kern = QStringLiteral("NSKern");                             // double: extra advance
inline const QString Obliqueness = QStringLiteral("NSObliqueness");               // double: shear
inline const QString UnderlineStyle = QStringLiteral("NSUnderline");              // int: 0 none, 1 single
inline const QString UnderlineColor = QStringLiteral("NSUnderlineColor");         // QColor
inline const QString StrikethroughStyle = QStringLiteral("NSStrikethrough");      // int: 0 none, 1 single
inline const QString StrikethroughColor = QStringLiteral("NSStrikethroughColor"); // QColor
inline const QString Paragraph = QStringLiteral("NSParagraphStyle");              // ParagraphStyle
inline const QString Link = QStringLiteral("NSLinkAttributeName");                // QString: an address
inline const QString Attachment = QStringLiteral("NSAttachment");                 // TextAttachmentRef
inline const QString Delegate = QStringLiteral("CTRunDelegate");                  // RunDelegate
inline const QString Bold = QStringLiteral("KVBold");                             // bool: weight forced
} // namespace attr

using Attributes = QMap<QString, QVariant>;

class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(const QString& text, const Attributes& attributes = {});

    const QString& string() const { return m_text; }
    int length() const { return static_cast<int>(m_text.size()); }
    bool isEmpty() const { return m_text.isEmpty(); }

    // The attributes at `index` (none outside the text) and the run that shares them.
    Attributes attributes(int index, TextRange* effective = nullptr) const;
    // One attribute at `index` (an invalid value when absent) and the longest range
    // around it with the same value.
    QVariant attribute(const QString& name, int index, TextRange* effective = nullptr) const;

    void addAttribute(const QString& name, const QVariant& value, TextRange range);
    void addAttributes(const Attributes& attributes, TextRange range);
    void removeAttribute(const QString& name, TextRange range);
    void setAttributes(const Attributes& attributes, TextRange range);
    // addAttributes for each (range, attributes) in turn. Ranges that do not overlap (in
    // any order) are styled in one pass over the runs; overlapping ones one at a time, so
    // that a later one wins where they meet.
    void addAttributesEach(const std::vector<std::pair<TextRange, Attributes>>& edits);

    // Plain text takes the attributes of the first replaced character (of the one
    // before an insertion point; of the next at the very start).
    void replaceCharacters(TextRange range, const QString& text);
    void replaceCharacters(TextRange range, const AttributedString& text);
    void insert(int index, const AttributedString& text);
    // Inserts each text in front of the character at its index, every index counting in
    // this string as it was before any insertion (clipped to it); texts of one index keep
    // their order. One pass over the runs, however many texts: a row of a thousand faces
    // costs a thousand steps, not a million.
    void insertEach(std::vector<std::pair<int, AttributedString>> texts);
    // In the time of `text` alone, however long this string is.
    void append(const AttributedString& text);
    AttributedString substring(TextRange range) const;

    // Calls `fn` for each stretch of `range` over which the attribute keeps one value
    // (an invalid value where it is absent), from the start or from the end. `fn` may
    // set `stop`.
    using AttributeVisitor = std::function<void(const QVariant& value, TextRange range, bool& stop)>;
    void enumerateAttribute(const QString& name, TextRange range, const AttributeVisitor& fn,
                            bool reverse = false) const;
    // Calls `fn` for each run of identical attributes within `range`, from the start.
    void enumerateAttributes(TextRange range, const std::function<void(const Attributes&, TextRange)>& fn) const;

    bool operator==(const AttributedString& o) const;

    // `range` clipped to the text.
    TextRange clipped(TextRange range) const;

    // Runs walked or rebuilt by this thread's strings so far: what the tests of a layout
    // count to hold it linear in its text.
    static uint64_t runsVisited();

private:
    struct Run {
        int length;
        Attributes attributes;
    };
    // Splits runs so that a run starts at `index`; answers that run's position.
    std::size_t splitAt(int index);
    void merge();
    template <typename Fn>
    void editRuns(TextRange range, Fn&& fn);
    class Builder;

    QString m_text;
    std::vector<Run> m_runs; // cover the text exactly, no empty run
};

} // namespace ui

Q_DECLARE_METATYPE(ui::ParagraphStyle)
Q_DECLARE_METATYPE(ui::RunDelegate)
Q_DECLARE_METATYPE(ui::TextAttachmentRef)
