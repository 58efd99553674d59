#include "Platform/UI/TextFrame.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace ui {

namespace {

// Inline cells are laid out as this character, drawn by nobody: an ideograph, so the
// line may break on either side of it as around a picture, and never white space, which
// QTextLayout would let hang past the line's end.
constexpr char16_t kCellStandIn = 0x3007;
// A line whose bottom passes the rectangle by less than this still fits (rounding).
constexpr double kFitTolerance = 0.01;

bool isParagraphSeparator(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

struct ParagraphSpan {
    int start;
    int length;    // without the separator
    int separator; // 0, 1, or 2 for "\r\n"
};

std::vector<ParagraphSpan> splitParagraphs(const QString& text)
{
    std::vector<ParagraphSpan> out;
    int start = 0;
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        if (!isParagraphSeparator(text[i]))
            continue;
        const int sep = (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
        out.push_back(ParagraphSpan{start, i - start, sep});
        i += sep - 1;
        start = i + 1;
    }
    if (start < n)
        out.push_back(ParagraphSpan{start, n - start, 0});
    return out;
}

QFont fontFor(const Attributes& a, const TextDefaults& d)
{
    QFont f = a.contains(attr::Font) ? a.value(attr::Font).value<QFont>() : d.font;
    if (a.contains(attr::Bold))
        f.setBold(a.value(attr::Bold).toBool());
    f.setUnderline(false);
    f.setStrikeOut(false);
    return f;
}

bool isCell(const Attributes& a)
{
    return a.contains(attr::Delegate) || a.contains(attr::Attachment);
}

// The reserved rectangle of an attachment: x, y up from the baseline, width, height.
QRectF attachmentBox(const Attributes& a)
{
    auto ref = a.value(attr::Attachment).value<TextAttachmentRef>();
    return ref ? ref->attachmentBounds() : QRectF();
}

double cellWidth(const Attributes& a)
{
    if (a.contains(attr::Delegate))
        return std::max(0.0, a.value(attr::Delegate).value<RunDelegate>().width);
    return std::max(0.0, attachmentBox(a).width());
}

// Ascent and descent a run gives its line.
std::pair<double, double> runMetrics(const Attributes& a, const TextDefaults& d)
{
    if (a.contains(attr::Delegate)) {
        RunDelegate rd = a.value(attr::Delegate).value<RunDelegate>();
        return {std::max(0.0, rd.ascent), std::max(0.0, rd.descent)};
    }
    if (a.contains(attr::Attachment)) {
        QRectF b = attachmentBox(a);
        return {std::max(0.0, b.y() + b.height()), std::max(0.0, -b.y())};
    }
    QFontMetricsF fm(fontFor(a, d));
    return {fm.ascent(), fm.descent()};
}

// What the stand-in character advances in `font`, as QTextLayout shapes it.
double standInAdvance(const QFont& font)
{
    static std::mutex mutex; // guards cache
    static std::map<QString, double> cache;
    const QString key = font.key();
    {
        std::lock_guard<std::mutex> g(mutex);
        auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
    }
    QTextLayout probe(QString(QChar(kCellStandIn)), font);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLineWidth(1e6);
    probe.endLayout();
    const double advance = line.horizontalAdvance();
    std::lock_guard<std::mutex> g(mutex);
    cache[key] = advance;
    return advance;
}

// What a painter paints on, in its own terms: its clip, and the part of its device being
// painted (a widget's exposed part). None: no bound known.
std::optional<QRectF> paintedArea(const QPainter& painter)
{
    std::optional<QRectF> area;
    if (painter.hasClipping())
        area = painter.clipBoundingRect();
    const QPaintEngine* engine = painter.paintEngine();
    const QRegion system = engine ? engine->systemClip() : QRegion();
    if (!system.isEmpty()) {
        bool invertible = false;
        const QTransform toPainter = painter.deviceTransform().inverted(&invertible);
        if (invertible) {
            const QRectF exposed = toPainter.mapRect(QRectF(system.boundingRect()));
            area = area ? (*area & exposed) : exposed;
        }
    }
    return area;
}

Qt::Alignment qtAlignment(TextAlignment a)
{
    switch (a) {
    case TextAlignment::Right: return Qt::AlignRight;
    case TextAlignment::Center: return Qt::AlignHCenter;
    case TextAlignment::Justified: return Qt::AlignJustify;
    case TextAlignment::Left:
    case TextAlignment::Natural: break;
    }
    return Qt::AlignLeft;
}

QTextOption::WrapMode qtWrap(LineBreakMode m)
{
    switch (m) {
    case LineBreakMode::WordWrap: return QTextOption::WrapAtWordBoundaryOrAnywhere;
    case LineBreakMode::CharWrap: return QTextOption::WrapAnywhere;
    default: break;
    }
    return QTextOption::NoWrap; // clipping and the truncating modes: one line per paragraph
}

// What a run's attributes make of it in the layout: the format its characters take there,
// and the ascent and descent it gives its line.
struct Look {
    QTextCharFormat format;
    double ascent = 0;
    double descent = 0;
};

// The looks a frame has met, each worked out once: a text of thousands of faces and
// names has a handful of looks, and working one out (a font resolved, a format filled in,
// its metrics) costs far more than finding it again. Only what a look depends on is
// compared, so the faces' pictures and the colours do not make looks of their own. Holds
// the few met last: a text of more looks works the others out again.
class Looks {
public:
    // A look found stays where it is until kKept more are worked out: the list never grows
    // past what was reserved.
    explicit Looks(const TextDefaults& defaults) : m_defaults(defaults) { m_looks.reserve(kKept); }

    const Look& of(const Attributes& a)
    {
        Key key{a.value(attr::Font), a.value(attr::Bold), a.value(attr::Kern), a.value(attr::Delegate), {}};
        if (a.contains(attr::Attachment)) {
            const QRectF box = attachmentBox(a);
            key.box = {box.x(), box.y(), box.width(), box.height()};
        }
        for (const auto& [known, look] : m_looks) {
            if (known == key)
                return look;
        }
        Look look;
        QFont font = fontFor(a, m_defaults);
        if (isCell(a))
            font.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth(a) - standInAdvance(font));
        else if (a.contains(attr::Kern))
            font.setLetterSpacing(QFont::AbsoluteSpacing, a.value(attr::Kern).toDouble());
        look.format.setFont(font);
        std::tie(look.ascent, look.descent) = runMetrics(a, m_defaults);
        if (m_looks.size() < kKept) {
            m_looks.emplace_back(std::move(key), std::move(look));
            return m_looks.back().second;
        }
        auto& slot = m_looks[m_replace++ % kKept];
        slot = {std::move(key), std::move(look)};
        return slot.second;
    }

private:
    static constexpr std::size_t kKept = 16;
    struct Key {
        QVariant font, bold, kern, delegate;
        std::array<double, 4> box; // an attachment's reserved box, when it has one
        bool operator==(const Key&) const = default;
    };
    const TextDefaults& m_defaults;
    std::vector<std::pair<Key, Look>> m_looks;
    std::size_t m_replace = 0;
};

} // namespace

// A paragraph as it was laid out: what its layout is made of and where its lines were
// put. The layout itself is made again when a drawing or a look-up needs it: a frame of a
// long text keeps the layouts of the paragraphs it met last, not one for each of them.
struct TextFrame::Paragraph {
    int start = 0;
    QString content; // cells as their stand-ins
    QList<QTextLayout::FormatRange> formats;
    QTextOption option;
    double firstLineHeadIndent = 0;
    std::vector<double> tops; // where each line kept was put: its baseline less its ascent
    std::unique_ptr<QTextLayout> layout;
};

std::unique_ptr<QTextLayout> TextFrame::makeLayout(const Paragraph& p) const
{
    auto layout = std::make_unique<QTextLayout>();
    layout->setText(p.content);
    layout->setFont(m_defaults.font);
    layout->setFormats(p.formats);
    layout->setTextOption(p.option);
    layout->beginLayout();
    for (bool first = true;; first = false) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        const double indent = first ? p.firstLineHeadIndent : 0;
        line.setLineWidth(std::max(0.0, m_rect.width() - indent));
        line.setPosition(QPointF(m_rect.left() + indent, 0));
    }
    layout->endLayout();
    for (std::size_t i = 0; i < p.tops.size(); ++i) {
        QTextLine line = layout->lineAt(static_cast<int>(i));
        line.setPosition(QPointF(line.position().x(), p.tops[i]));
    }
    return layout;
}

const QTextLayout& TextFrame::layoutOf(int paragraph) const
{
    Paragraph& p = *m_paragraphs[static_cast<std::size_t>(paragraph)];
    if (!p.layout) {
        p.layout = makeLayout(p);
        m_made.push_back(paragraph);
        if (m_made.size() > kKeptLayouts) {
            m_paragraphs[static_cast<std::size_t>(m_made.front())]->layout.reset();
            m_made.pop_front();
        }
    }
    return *p.layout;
}

TextFrame::TextFrame(const AttributedString& text, const QRectF& rect, const TextDefaults& defaults, int maxLines)
    : TextFrame(text, rect, defaults, maxLines, Keep::Everything)
{}

namespace {
thread_local std::uint64_t t_unitsGiven = 0;
}

std::uint64_t TextFrame::unitsGivenOnThisThread()
{
    return t_unitsGiven;
}

TextFrame::TextFrame(const AttributedString& text, const QRectF& rect, const TextDefaults& defaults, int maxLines,
                     Keep keep)
    : m_rect(rect), m_defaults(defaults)
{
    const QString& s = text.string();
    t_unitsGiven += static_cast<std::uint64_t>(s.size());
    double top = rect.top();
    bool full = false;
    // Paragraphs and their lines come in order: each cursor walks the text's runs once.
    AttributedString::Cursor paragraphRuns(text);
    AttributedString::Cursor lineRuns(text);
    Looks looks(defaults);
    for (const ParagraphSpan& span : splitParagraphs(s)) {
        if (full)
            break;
        QVariant styleValue = paragraphRuns.attributes(span.start).value(attr::Paragraph);
        const ParagraphStyle style = styleValue.isValid() ? styleValue.value<ParagraphStyle>() : defaults.paragraph;

        auto para = std::make_unique<Paragraph>();
        para->start = span.start;
        para->content = s.mid(span.start, span.length);
        paragraphRuns.enumerate(TextRange{span.start, span.length}, [&](const Attributes& a, TextRange r) {
            QTextLayout::FormatRange fr;
            fr.start = r.location - span.start;
            fr.length = r.length;
            if (isCell(a)) {
                for (int i = 0; i < r.length; ++i)
                    para->content[fr.start + i] = QChar(kCellStandIn);
            }
            fr.format = looks.of(a).format;
            para->formats.append(fr);
        });
        para->option.setAlignment(qtAlignment(style.alignment));
        para->option.setWrapMode(qtWrap(style.lineBreakMode));
        para->firstLineHeadIndent = style.firstLineHeadIndent;
        std::unique_ptr<QTextLayout> layout = makeLayout(*para);

        const int paraIndex = static_cast<int>(m_paragraphs.size());
        const std::size_t lineCount = static_cast<std::size_t>(layout->lineCount());
        for (std::size_t li = 0; li < lineCount; ++li) {
            if (maxLines > 0 && static_cast<int>(m_lines.size()) >= maxLines) {
                full = true;
                break;
            }
            QTextLine line = layout->lineAt(static_cast<int>(li));
            const bool last = li + 1 == lineCount;
            TextLine info;
            const int lineStart = span.start + line.textStart();
            const int lineEnd = span.start + line.textStart() + line.textLength();
            info.range = TextRange{lineStart, lineEnd - lineStart + (last ? span.separator : 0)};
            const double originX = line.cursorToX(line.textStart());
            // Runs meet end to end: where one ends is where the next begins.
            int knownAt = line.textStart();
            double knownX = originX;
            const auto xAt = [&](int local) {
                if (local != knownAt) {
                    knownX = line.cursorToX(local);
                    knownAt = local;
                }
                return knownX;
            };
            double ascent = 0, descent = 0;
            bool anyRun = false;
            auto addRun = [&](const Attributes& a, const Look& look, TextRange r) {
                TextRun run;
                run.range = r;
                const double x0 = xAt(r.location - span.start);
                const double x1 = xAt(r.end() - span.start);
                run.x = std::min(x0, x1) - originX;
                run.width = std::abs(x1 - x0);
                run.ascent = look.ascent;
                run.descent = look.descent;
                run.attributes = a;
                info.runs.push_back(std::move(run));
            };
            lineRuns.enumerate(TextRange{lineStart, lineEnd - lineStart}, [&](const Attributes& a, TextRange r) {
                const Look& look = looks.of(a);
                ascent = std::max(ascent, look.ascent);
                descent = std::max(descent, look.descent);
                anyRun = true;
                if (keep == Keep::Size)
                    return; // a size needs the line's height alone
                if (!isCell(a)) {
                    addRun(a, look, r);
                    return;
                }
                for (int k = 0; k < r.length; ++k) // every cell is a run of its own
                    addRun(a, look, TextRange{r.location + k, 1});
            });
            if (!anyRun) {
                // An empty line takes the metrics of its line break, or of the defaults.
                std::tie(ascent, descent) = runMetrics(lineRuns.attributes(lineStart), defaults);
            }
            double height = ascent + descent;
            if (style.lineHeightMultiple > 0)
                height *= style.lineHeightMultiple;
            if (style.minimumLineHeight > 0)
                height = std::max(height, style.minimumLineHeight);
            if (style.maximumLineHeight > 0)
                height = std::min(height, style.maximumLineHeight);
            if (top + height > rect.bottom() + kFitTolerance) {
                full = true;
                break;
            }
            const double baseline = top + height - descent;
            para->tops.push_back(baseline - line.ascent());
            line.setPosition(QPointF(line.position().x(), para->tops.back()));
            info.origin = QPointF(originX, baseline);
            info.width = line.naturalTextWidth();
            info.ascent = ascent;
            info.descent = descent;
            info.height = height;
            m_lines.push_back(std::move(info));
            if (keep == Keep::Everything)
                m_refs.push_back(LineRef{paraIndex, static_cast<int>(li)});
            top += height + style.lineSpacing;
            if (last)
                top += style.paragraphSpacing;
        }
        // A size needs nothing more of a paragraph once its lines are measured. The
        // layouts of the first paragraphs, those a label draws first, are kept.
        if (keep == Keep::Everything) {
            if (m_made.size() < kKeptLayouts) {
                para->layout = std::move(layout);
                m_made.push_back(paraIndex);
            }
            m_paragraphs.push_back(std::move(para));
        }
    }
}

TextFrame::~TextFrame() = default;

QSizeF TextFrame::suggestFrameSize(const AttributedString& text, const QSizeF& constraints,
                                   const TextDefaults& defaults, int maxLines)
{
    const TextFrame frame(text, QRectF(QPointF(0, 0), constraints), defaults, maxLines, Keep::Size);
    return frame.usedSize();
}

TextRange TextFrame::visibleStringRange() const
{
    if (m_lines.empty())
        return TextRange{};
    const int start = m_lines.front().range.location;
    return TextRange{start, m_lines.back().range.end() - start};
}

QSizeF TextFrame::usedSize() const
{
    if (m_lines.empty())
        return QSizeF(0, 0);
    double width = 0;
    for (const TextLine& l : m_lines)
        width = std::max(width, l.origin.x() - m_rect.left() + l.width);
    const TextLine& last = m_lines.back();
    const double bottom = last.origin.y() + last.descent;
    return QSizeF(width, bottom - m_rect.top());
}

double TextFrame::offsetForStringIndex(int line, int index) const
{
    if (line < 0 || line >= static_cast<int>(m_lines.size()))
        return 0;
    const LineRef& ref = m_refs[line];
    const Paragraph& p = *m_paragraphs[ref.paragraph];
    QTextLine ql = layoutOf(ref.paragraph).lineAt(ref.line);
    const int local = std::clamp(index - p.start, ql.textStart(), ql.textStart() + ql.textLength());
    return ql.cursorToX(local) - m_lines[line].origin.x();
}

int TextFrame::stringIndexForPosition(int line, double x) const
{
    if (line < 0 || line >= static_cast<int>(m_lines.size()))
        return -1;
    const LineRef& ref = m_refs[line];
    const Paragraph& p = *m_paragraphs[ref.paragraph];
    QTextLine ql = layoutOf(ref.paragraph).lineAt(ref.line);
    return p.start + ql.xToCursor(x + m_lines[line].origin.x(), QTextLine::CursorBetweenCharacters);
}

void TextFrame::draw(QPainter& painter, std::optional<QColor> tint) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const std::optional<QRectF> area = paintedArea(painter);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const TextLine& line = m_lines[i];
        // A line wholly above or below what is painted is neither laid out again nor
        // drawn; a line's height either side covers what its glyphs may overhang.
        if (area && (line.origin.y() + line.descent + line.height < area->top() ||
                     line.origin.y() - line.ascent - line.height > area->bottom()))
            continue;
        const Paragraph& p = *m_paragraphs[m_refs[i].paragraph];
        QTextLine ql = layoutOf(m_refs[i].paragraph).lineAt(m_refs[i].line);
        const double baseline = line.origin.y();
        for (const TextRun& run : line.runs) {
            const Attributes& a = run.attributes;
            if (a.contains(attr::Delegate))
                continue; // the owner draws into the cell
            if (a.contains(attr::Attachment)) {
                if (tint)
                    continue;
                auto ref = a.value(attr::Attachment).value<TextAttachmentRef>();
                if (!ref)
                    continue;
                const QRectF b = ref->attachmentBounds();
                for (int k = 0; k < run.range.length; ++k) {
                    const double x =
                        line.origin.x() + offsetForStringIndex(static_cast<int>(i), run.range.location + k);
                    ref->image().draw(painter, QRectF(x + b.x(), baseline - b.y() - b.height(), b.width(), b.height()));
                }
                continue;
            }
            const QColor color = tint                                ? *tint
                                 : a.contains(attr::ForegroundColor) ? a.value(attr::ForegroundColor).value<QColor>()
                                                                     : m_defaults.color;
            const double obliqueness = a.value(attr::Obliqueness).toDouble();
            painter.save();
            if (obliqueness != 0) {
                // Slant about the baseline: points above it move right for a positive value.
                QTransform t;
                t.translate(0, baseline);
                t.shear(-obliqueness, 0);
                t.translate(0, -baseline);
                painter.setTransform(t, true);
            }
            painter.setPen(color);
            for (const QGlyphRun& g : ql.glyphRuns(run.range.location - p.start, run.range.length))
                painter.drawGlyphRun(QPointF(0, 0), g);
            painter.restore();

            const bool underline = a.value(attr::UnderlineStyle).toInt() != 0;
            const bool strikethrough = a.value(attr::StrikethroughStyle).toInt() != 0;
            if (!underline && !strikethrough)
                continue;
            QFontMetricsF fm(fontFor(a, m_defaults));
            const double thickness = std::max(1.0, fm.lineWidth());
            const double x = line.origin.x() + run.x;
            if (underline) {
                QColor c =
                    !tint && a.contains(attr::UnderlineColor) ? a.value(attr::UnderlineColor).value<QColor>() : color;
                painter.fillRect(QRectF(x, baseline + fm.underlinePos() - thickness / 2, run.width, thickness), c);
            }
            if (strikethrough) {
                QColor c = !tint && a.contains(attr::StrikethroughColor)
                               ? a.value(attr::StrikethroughColor).value<QColor>()
                               : color;
                painter.fillRect(QRectF(x, baseline - fm.strikeOutPos() - thickness / 2, run.width, thickness), c);
            }
        }
    }
    painter.restore();
}

} // namespace ui
