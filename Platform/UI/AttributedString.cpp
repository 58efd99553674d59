/*
 * Keeps a string's styling as a vector of runs, each a length and an attribute map, whose lengths
 * add up to the text's length. Single-range edits split runs at the range's ends, change the runs
 * between and merge equal neighbours. The batch edits, addAttributesEach and insertEach, instead
 * rebuild the list in one front-to-back pass with Builder. Each run looked at bumps a thread-local
 * counter returned by runsVisited(), a measure of the work an operation did. Caller ranges are
 * clipped to the text first.
 */
#include "Platform/UI/AttributedString.h"

#include <algorithm>
#include <optional>

namespace ui {

namespace {

// Per thread, so counts from different threads do not mix.
thread_local uint64_t t_runsVisited = 0;

} // namespace

uint64_t AttributedString::runsVisited()
{
    return t_runsVisited;
}

// A new run list built front to back from a source string's runs: stretches copied as they
// are or with attributes added, other strings' runs between them. Each source run is
// visited once, and neighbours alike merge as they meet, so the list comes out merged.
class AttributedString::Builder {
public:
    explicit Builder(const AttributedString& source) : m_source(source) { m_runs.reserve(source.m_runs.size()); }

    // The source's characters up to `end`, with `added` over them when given.
    void copyTo(int end, const Attributes* added = nullptr)
    {
        // Resumes at the source run where the last call stopped: with runs of 5 and 5, copyTo(7)
        // pushes 5, then 2 from the second run, and leaves m_run at 1 with m_runStart 5.
        while (m_copied < end) {
            const Run& run = m_source.m_runs[m_run];
            const int runEnd = m_runStart + run.length;
            const int upTo = std::min(runEnd, end);
            if (added) {
                // Runs styled alike share one set of attributes: a text of a hundred
                // thousand links holds a few sets, not a hundred thousand.
                if (!m_styled || !(m_styledFrom == run.attributes) || !(m_styledWith == *added)) {
                    Attributes a = run.attributes;
                    for (auto it = added->begin(); it != added->end(); ++it)
                        a.insert(it.key(), it.value());
                    m_styledFrom = run.attributes;
                    m_styledWith = *added;
                    m_styled = std::move(a);
                }
                push(upTo - m_copied, *m_styled);
            } else {
                push(upTo - m_copied, run.attributes);
            }
            m_copied = upTo;
            // The source run is left only once all of it is copied, so the next call continues
            // inside it.
            if (m_copied == runEnd) {
                m_runStart = runEnd;
                ++m_run;
            }
        }
    }

    void push(int length, const Attributes& attributes)
    {
        ++t_runsVisited;
        // Empty pieces are counted as visited but add no run.
        if (length <= 0)
            return;
        if (!m_runs.empty() && m_runs.back().attributes == attributes)
            m_runs.back().length += length;
        else
            m_runs.push_back(Run{length, attributes});
    }

    int copied() const { return m_copied; }

    // The whole list: the rest of the source copied as it is.
    std::vector<Run> take()
    {
        // Anything not yet copied keeps its attributes unchanged.
        copyTo(m_source.length());
        return std::move(m_runs);
    }

private:
    const AttributedString& m_source;
    std::vector<Run> m_runs;
    std::size_t m_run = 0; // the source run that holds m_copied
    int m_runStart = 0;    // where that run starts
    int m_copied = 0;      // source characters copied so far
    // The last run styled: what it had, what was added, and the result.
    Attributes m_styledFrom;
    Attributes m_styledWith;
    std::optional<Attributes> m_styled;
};

TextAttachment::TextAttachment(Image image, const QRectF& bounds) : m_image(std::move(image)), m_bounds(bounds) {}

QRectF TextAttachment::attachmentBounds() const
{
    // Explicit bounds win; empty bounds fall back to the image's size at the origin.
    if (!m_bounds.isEmpty())
        return m_bounds;
    return QRectF(QPointF(0, 0), m_image.size());
}

AttributedString::AttributedString(const QString& text, const Attributes& attributes) : m_text(text)
{
    // An empty text has no runs, which keeps the lengths' sum equal to the text's length.
    if (!text.isEmpty())
        m_runs.push_back(Run{length(), attributes});
}

TextRange AttributedString::clipped(TextRange range) const
{
    // Done in long long so location plus length cannot overflow: with length 10, {8, 5} becomes
    // {8, 2}, and {-3, 4} becomes {0, 1}; a negative length counts as 0.
    const long long start = std::clamp<long long>(range.location, 0, length());
    const long long end =
        std::clamp<long long>(static_cast<long long>(range.location) + std::max(0, range.length), start, length());
    return TextRange{static_cast<int>(start), static_cast<int>(end - start)};
}

Attributes AttributedString::attributes(int index, TextRange* effective) const
{
    int pos = 0;
    for (const Run& run : m_runs) {
        ++t_runsVisited;
        // A linear walk; an index outside the text yields no attributes and an empty effective
        // range.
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
    // Checked first, since otherwise no run would match and the index below would stay -1.
    if (index < 0 || index >= length()) {
        if (effective)
            *effective = TextRange{};
        return {};
    }
    // Runs by position, then widen over neighbours with the same value.
    std::vector<int> starts;
    int pos = 0, at = -1;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        ++t_runsVisited;
        starts.push_back(pos);
        if (index >= pos && index < pos + m_runs[i].length)
            at = static_cast<int>(i);
        pos += m_runs[i].length;
    }
    // A missing attribute reads as an invalid QVariant, and neighbours that also lack it compare
    // equal, so the effective range spans them.
    const QVariant value = m_runs[at].attributes.value(name);
    if (effective) {
        int first = at, last = at;
        // Widens over whole runs either side while the value matches, so the range can cover
        // several runs with different other attributes.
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
        ++t_runsVisited;
        // An index on a run boundary returns that run without splitting.
        if (index == pos)
            return i;
        if (index < pos + m_runs[i].length) {
            // The run is cut in two: the head keeps index - pos characters and the tail the rest,
            // with the same attributes.
            Run tail{pos + m_runs[i].length - index, m_runs[i].attributes};
            m_runs[i].length = index - pos;
            m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        pos += m_runs[i].length;
    }
    // An index at the end gives the position past the last run.
    return m_runs.size();
}

void AttributedString::merge()
{
    std::vector<Run> out;
    for (Run& run : m_runs) {
        ++t_runsVisited;
        // Runs emptied by an edit are dropped here.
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
    // Splitting at the start leaves the end's position unchanged, so runs first up to last cover
    // the range exactly.
    std::size_t first = splitAt(range.location);
    std::size_t last = splitAt(range.end());
    for (std::size_t i = first; i < last; ++i)
        fn(m_runs[i].attributes);
    // Restores the merged form that the two splits broke.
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

void AttributedString::addAttributesEach(const std::vector<std::pair<TextRange, Attributes>>& edits)
{
    // Pointers into edits, so attribute maps are not copied.
    std::vector<std::pair<TextRange, const Attributes*>> sorted;
    sorted.reserve(edits.size());
    for (const auto& [range, attributes] : edits) {
        const TextRange r = clipped(range);
        // Empty ranges and empty maps would change nothing and are skipped.
        if (r.length > 0 && !attributes.isEmpty())
            sorted.emplace_back(r, &attributes);
    }
    if (sorted.empty())
        return;
    const auto byLocation = [](const auto& a, const auto& b) { return a.first.location < b.first.location; };
    // Already ordered input skips the sort.
    if (!std::is_sorted(sorted.begin(), sorted.end(), byLocation))
        std::stable_sort(sorted.begin(), sorted.end(), byLocation);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // Overlapping ranges such as {0, 5} and {3, 4} fall back to one edit at a time in the
        // caller's order, so later edits win where they overlap.
        if (sorted[i].first.location < sorted[i - 1].first.end()) {
            for (const auto& [range, attributes] : edits)
                addAttributes(attributes, range);
            return;
        }
    }
    Builder runs(*this);
    for (const auto& [range, attributes] : sorted) {
        // The gap before the range is copied as it is, then the range with the attributes added.
        runs.copyTo(range.location);
        runs.copyTo(range.end(), attributes);
    }
    m_runs = runs.take();
}

void AttributedString::insertEach(std::vector<std::pair<int, AttributedString>> texts)
{
    if (texts.empty())
        return;
    qsizetype added = 0;
    for (auto& [at, text] : texts) {
        // Positions out of the text are clamped to its ends.
        at = std::clamp(at, 0, length());
        added += text.m_text.size();
    }
    const auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
    // A stable sort keeps texts given for the same index in the caller's order.
    if (!std::is_sorted(texts.begin(), texts.end(), byIndex))
        std::stable_sort(texts.begin(), texts.end(), byIndex);
    QString out;
    out.reserve(m_text.size() + added);
    const QStringView source(m_text);
    Builder runs(*this);
    for (const auto& [at, text] : texts) {
        // The plain characters up to the insertion point are taken from where the run builder has
        // got to, keeping text and runs in step.
        out += source.mid(runs.copied(), at - runs.copied());
        runs.copyTo(at);
        out += text.m_text;
        // The inserted text's runs are pushed directly, merging with their neighbours where
        // attributes match.
        for (const Run& run : text.m_runs)
            runs.push(run.length, run.attributes);
    }
    out += source.mid(runs.copied());
    m_runs = runs.take();
    m_text = std::move(out);
}

void AttributedString::replaceCharacters(TextRange range, const QString& text)
{
    range = clipped(range);
    Attributes inherited;
    // Replaced text takes the attributes of its first character; an insertion takes those of the
    // character before it, or at position 0 those of the first character.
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
    // Replacing with itself goes through a copy, as splitting runs would change the text being
    // inserted.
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
    // The characters change after the runs, both by the clipped range.
    m_text.replace(range.location, range.length, text.m_text);
    // The inserted runs may match their new neighbours.
    merge();
}

void AttributedString::insert(int index, const AttributedString& text)
{
    replaceCharacters(TextRange{index, 0}, text);
}

void AttributedString::append(const AttributedString& text)
{
    // Appending itself goes through a copy, since pushing runs while iterating them could
    // invalidate the loop.
    if (&text == this) {
        const AttributedString copy = text;
        append(copy);
        return;
    }
    // Only the runs that meet at the join can merge: the cost is that of the text added,
    // so a string built by appending grows in linear time.
    m_text += text.m_text;
    for (const Run& run : text.m_runs) {
        ++t_runsVisited;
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
    // The clipped pieces of each run become the substring's runs, with lengths summing to the
    // range's length.
    enumerateAttributes(range, [&](const Attributes& a, TextRange r) { out.m_runs.push_back(Run{r.length, a}); });
    return out;
}

void AttributedString::enumerateAttributes(TextRange range,
                                           const std::function<void(const Attributes&, TextRange)>& fn) const
{
    range = clipped(range);
    int pos = 0;
    for (const Run& run : m_runs) {
        ++t_runsVisited;
        const int start = std::max(pos, range.location);
        const int end = std::min(pos + run.length, range.end());
        if (start < end)
            fn(run.attributes, TextRange{start, end - start});
        pos += run.length;
        // Stops at the first run reaching the range's end instead of walking the rest.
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
        // Adjacent runs with the same value for this one attribute are joined into one stretch.
        if (!stretches.empty() && stretches.back().value == v && stretches.back().range.end() == r.location)
            stretches.back().range.length += r.length;
        else
            stretches.push_back(Stretch{v, r});
    });
    // Reversing swaps the order of the stretches, not their ranges.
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
    // Compares run by run, so two strings styled alike are equal only when both run lists are in
    // the same merged form.
    if (m_text != o.m_text || m_runs.size() != o.m_runs.size())
        return false;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        if (m_runs[i].length != o.m_runs[i].length || m_runs[i].attributes != o.m_runs[i].attributes)
            return false;
    }
    return true;
}

} // namespace ui
