#include "Platform/UI/AttributedString.h"

#include <algorithm>

namespace ui {

TextAttachment::TextAttachment(Image image, const QRectF& bounds) : m_image(std::move(image)), m_bounds(bounds) {}

QRectF TextAttachment::attachmentBounds() const
{
    if (!m_bounds.isEmpty())
        return m_bounds;
    return QRectF(QPointF(0, 0), m_image.size());
}

AttributedString::AttributedString(const QString& text, const Attributes& attributes) : m_text(text)
{
    if (!text.isEmpty())
        m_runs.push_back(Run{length(), attributes});
}

TextRange AttributedString::clipped(TextRange range) const
{
    const long long start = std::clamp<long long>(range.location, 0, length());
    const long long end =
        std::clamp<long long>(static_cast<long long>(range.location) + std::max(0, range.length), start, length());
    return TextRange{static_cast<int>(start), static_cast<int>(end - start)};
}

Attributes AttributedString::attributes(int index, TextRange* effective) const
{
    int pos = 0;
    for (const Run& run : m_runs) {
        if (index >= pos && index < pos + run.length) {
            if (effective)
                *effective = TextRange{pos, run.length};
            return run.attributes;
        }
        pos += run.length;
    }
    if (effective)
        *effective = TextRange{};
    return {};
}

QVariant AttributedString::attribute(const QString& name, int index, TextRange* effective) const
{
    if (index < 0 || index >= length()) {
        if (effective)
            *effective = TextRange{};
        return {};
    }
    // Runs by position, then widen over neighbours with the same value.
    std::vector<int> starts;
    int pos = 0, at = -1;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        starts.push_back(pos);
        if (index >= pos && index < pos + m_runs[i].length)
            at = static_cast<int>(i);
        pos += m_runs[i].length;
    }
    const QVariant value = m_runs[at].attributes.value(name);
    if (effective) {
        int first = at, last = at;
        while (first > 0 && m_runs[first - 1].attributes.value(name) == value)
            --first;
        while (last + 1 < static_cast<int>(m_runs.size()) && m_runs[last + 1].attributes.value(name) == value)
            ++last;
        *effective = TextRange{starts[first], starts[last] + m_runs[last].length - starts[first]};
    }
    return value;
}

std::size_t AttributedString::splitAt(int index)
{
    int pos = 0;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        if (index == pos)
            return i;
        if (index < pos + m_runs[i].length) {
            Run tail{pos + m_runs[i].length - index, m_runs[i].attributes};
            m_runs[i].length = index - pos;
            m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        pos += m_runs[i].length;
    }
    return m_runs.size();
}

void AttributedString::merge()
{
    std::vector<Run> out;
    for (Run& run : m_runs) {
        if (run.length <= 0)
            continue;
        if (!out.empty() && out.back().attributes == run.attributes)
            out.back().length += run.length;
        else
            out.push_back(std::move(run));
    }
    m_runs = std::move(out);
}

template <typename Fn>
void AttributedString::editRuns(TextRange range, Fn&& fn)
{
    range = clipped(range);
    if (range.length == 0)
        return;
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    for (std::size_t i = first; i < last; ++i)
        fn(m_runs[i].attributes);
    merge();
}

void AttributedString::addAttribute(const QString& name, const QVariant& value, TextRange range)
{
    editRuns(range, [&](Attributes& a) { a.insert(name, value); });
}

void AttributedString::addAttributes(const Attributes& attributes, TextRange range)
{
    editRuns(range, [&](Attributes& a) {
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            a.insert(it.key(), it.value());
    });
}

void AttributedString::removeAttribute(const QString& name, TextRange range)
{
    editRuns(range, [&](Attributes& a) { a.remove(name); });
}

void AttributedString::setAttributes(const Attributes& attributes, TextRange range)
{
    editRuns(range, [&](Attributes& a) { a = attributes; });
}

void AttributedString::replaceCharacters(TextRange range, const QString& text)
{
    range = clipped(range);
    Attributes inherited;
    if (range.length > 0)
        inherited = attributes(range.location);
    else if (range.location > 0)
        inherited = attributes(range.location - 1);
    else
        inherited = attributes(0);
    replaceCharacters(range, AttributedString(text, inherited));
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& text)
{
    if (&text == this) {
        const AttributedString copy = text;
        replaceCharacters(range, copy);
        return;
    }
    range = clipped(range);
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(first),
                 m_runs.begin() + static_cast<std::ptrdiff_t>(last));
    m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(first), text.m_runs.begin(), text.m_runs.end());
    m_text.replace(range.location, range.length, text.m_text);
    merge();
}

void AttributedString::insert(int index, const AttributedString& text)
{
    replaceCharacters(TextRange{index, 0}, text);
}

void AttributedString::append(const AttributedString& text)
{
    if (&text == this) {
        const AttributedString copy = text;
        append(copy);
        return;
    }
    // Only the runs that meet at the join can merge: the cost is that of the text added,
    // so a string built by appending grows in linear time.
    m_text += text.m_text;
    for (const Run& run : text.m_runs) {
        if (run.length <= 0)
            continue;
        if (!m_runs.empty() && m_runs.back().attributes == run.attributes)
            m_runs.back().length += run.length;
        else
            m_runs.push_back(run);
    }
}

AttributedString AttributedString::substring(TextRange range) const
{
    range = clipped(range);
    AttributedString out;
    out.m_text = m_text.mid(range.location, range.length);
    enumerateAttributes(range, [&](const Attributes& a, TextRange r) { out.m_runs.push_back(Run{r.length, a}); });
    return out;
}

void AttributedString::enumerateAttributes(TextRange range,
                                           const std::function<void(const Attributes&, TextRange)>& fn) const
{
    range = clipped(range);
    int pos = 0;
    for (const Run& run : m_runs) {
        const int start = std::max(pos, range.location);
        const int end = std::min(pos + run.length, range.end());
        if (start < end)
            fn(run.attributes, TextRange{start, end - start});
        pos += run.length;
        if (pos >= range.end())
            break;
    }
}

void AttributedString::enumerateAttribute(const QString& name, TextRange range, const AttributeVisitor& fn,
                                          bool reverse) const
{
    struct Stretch {
        QVariant value;
        TextRange range;
    };
    std::vector<Stretch> stretches;
    enumerateAttributes(range, [&](const Attributes& a, TextRange r) {
        QVariant v = a.value(name);
        if (!stretches.empty() && stretches.back().value == v && stretches.back().range.end() == r.location)
            stretches.back().range.length += r.length;
        else
            stretches.push_back(Stretch{v, r});
    });
    if (reverse)
        std::reverse(stretches.begin(), stretches.end());
    bool stop = false;
    for (const Stretch& s : stretches) {
        fn(s.value, s.range, stop);
        if (stop)
            break;
    }
}

bool AttributedString::operator==(const AttributedString& o) const
{
    if (m_text != o.m_text || m_runs.size() != o.m_runs.size())
        return false;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        if (m_runs[i].length != o.m_runs[i].length || m_runs[i].attributes != o.m_runs[i].attributes)
            return false;
    }
    return true;
}

} // namespace ui
