// Lines of an attributed text laid out in a rectangle, over QTextLayout.
//
// Coordinates grow downwards, in the rectangle's own terms: a line's origin is where its
// baseline starts. Lines that do not fit in the rectangle's height are left out, as are
// those past a line limit. Inline cells (a run delegate or an attachment) reserve their
// width and raise the line to their ascent and descent; the layout puts an invisible
// stand-in character there, so indices match the text one to one. Descents are
// positive, below the baseline.
//
// A frame of a long text keeps the layouts of the paragraphs it met last and makes the
// others again when it draws them or looks into them: a frame is used by one thread at a
// time, even through its const functions.
#pragma once

#include "Platform/UI/AttributedString.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextLayout;

namespace ui {

// What a range without its own font, colour or paragraph style gets.
struct TextDefaults {
    QFont font;
    QColor color = Qt::black;
    ParagraphStyle paragraph;
};

struct TextRun {
    TextRange range;
    double x = 0; // from the line's origin
    double width = 0;
    double ascent = 0;
    double descent = 0;
    Attributes attributes;
};

struct TextLine {
    TextRange range;  // a paragraph's last line holds its line break
    QPointF origin;   // start of the baseline
    double width = 0; // advance of the line without trailing white space
    double ascent = 0;
    double descent = 0;
    double height = 0; // the line's share of the frame (line height rules applied)
    std::vector<TextRun> runs;
};

class TextFrame {
public:
    // `maxLines` 0: no limit.
    TextFrame(const AttributedString& text, const QRectF& rect, const TextDefaults& defaults = {}, int maxLines = 0);
    ~TextFrame();
    TextFrame(const TextFrame&) = delete;
    TextFrame& operator=(const TextFrame&) = delete;

    // The size the text needs within `constraints` (a width, and a height beyond which
    // lines are left out).
    static QSizeF suggestFrameSize(const AttributedString& text, const QSizeF& constraints,
                                   const TextDefaults& defaults = {}, int maxLines = 0);

    // The UTF-16 units of the texts given to the frames made on the calling thread so far
    // (each frame walks its whole text): a measure of layout work, for tests and benches.
    static std::uint64_t unitsGivenOnThisThread();

    const QRectF& rect() const { return m_rect; }
    const std::vector<TextLine>& lines() const { return m_lines; }
    // The characters of the lines laid out.
    TextRange visibleStringRange() const;
    // Width and height the laid-out lines take.
    QSizeF usedSize() const;

    // The x of a character's leading edge in a line, from the line's origin.
    double offsetForStringIndex(int line, int index) const;
    // The character boundary nearest to `x` (from the line's origin) in a line.
    int stringIndexForPosition(int line, double x) const;

    // Draws text, decorations and attachments; run-delegate cells stay empty. With a
    // tint, only the text and its decorations, all in that colour (a shadow).
    void draw(QPainter& painter, std::optional<QColor> tint = std::nullopt) const;

private:
    // Size: the lines' places and heights alone, no runs and no layouts kept, for a size.
    enum class Keep { Everything, Size };
    TextFrame(const AttributedString& text, const QRectF& rect, const TextDefaults& defaults, int maxLines, Keep keep);

    struct Paragraph;
    struct LineRef {
        int paragraph;
        int line;
    };
    // Layouts kept at once: a screenful of paragraphs and more.
    static constexpr std::size_t kKeptLayouts = 128;

    std::unique_ptr<QTextLayout> makeLayout(const Paragraph& p) const;
    // The paragraph's layout, made again when it was let go; lets the oldest go.
    const QTextLayout& layoutOf(int paragraph) const;

    std::vector<std::unique_ptr<Paragraph>> m_paragraphs;
    mutable std::deque<int> m_made; // paragraphs whose layouts are kept, oldest first
    std::vector<TextLine> m_lines;
    std::vector<LineRef> m_refs;
    QRectF m_rect;
    TextDefaults m_defaults;
};

} // namespace ui
