#include "Classes/views/LinkDetector.h"

#include <QRegularExpression>

#include <algorithm>

namespace kv {

namespace {

// A web address: a scheme or "www.", then the characters an address may hold (a CJK
// comma or full stop ends it). Trailing punctuation belongs to the sentence.
const QRegularExpression& webPattern()
{
    static const QRegularExpression re(QStringLiteral(
        "(?<![A-Za-z0-9])(?:[Hh][Tt][Tt][Pp][Ss]?://|[Ww][Ww][Ww]\\.)[A-Za-z0-9\\-._~:/?#\\[\\]@!$&'()*+,;=%]+"));
    return re;
}

// A phone number: an optional "+", then at least seven digits in groups joined by one
// space or hyphen.
const QRegularExpression& phonePattern()
{
    static const QRegularExpression re(QStringLiteral("(?<![A-Za-z0-9+\\-])\\+?\\d+(?:[ \\-]\\d+)*(?![A-Za-z0-9])"));
    return re;
}

// Dates and times read as numbers too; they are not phone numbers.
const QRegularExpression& datePattern()
{
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{1,2}-\\d{1,2}|^\\d{1,2}-\\d{1,2}-\\d{4}$"));
    return re;
}

int trimmedLength(const QString& text)
{
    int n = static_cast<int>(text.size());
    while (n > 0 && QStringLiteral(".,;:!?'\")]").contains(text[n - 1]))
        --n;
    return n;
}

} // namespace

TextCheckingResult TextCheckingResult::link(ui::TextRange range, QString url)
{
    return TextCheckingResult{Link, range, std::move(url), {}};
}

TextCheckingResult TextCheckingResult::phone(ui::TextRange range, QString number)
{
    return TextCheckingResult{PhoneNumber, range, {}, std::move(number)};
}

DataDetector::DataDetector(uint64_t types) : m_types(types) {}

std::vector<TextCheckingResult> DataDetector::matches(const QString& text) const
{
    ++m_runs;
    std::vector<TextCheckingResult> links;
    if (m_types & TextCheckingResult::Link) {
        auto it = webPattern().globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            QString found = m.captured(0);
            found.truncate(trimmedLength(found));
            const bool www = found.startsWith(QStringLiteral("www."), Qt::CaseInsensitive);
            const qsizetype head = www ? 4 : found.indexOf(QStringLiteral("://")) + 3;
            if (found.size() <= head)
                continue; // nothing after the scheme
            const ui::TextRange range{static_cast<int>(m.capturedStart(0)), static_cast<int>(found.size())};
            links.push_back(TextCheckingResult::link(range, www ? QStringLiteral("http://") + found : found));
        }
    }
    // Both lists come in text order and neither overlaps itself: one walk through the
    // addresses drops the numbers inside them and merges the two.
    std::vector<TextCheckingResult> out;
    out.reserve(links.size());
    std::size_t next = 0; // the first address that does not end before the number
    if (m_types & TextCheckingResult::PhoneNumber) {
        auto it = phonePattern().globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            const QString found = m.captured(0);
            const auto digits = std::count_if(found.begin(), found.end(), [](QChar c) { return c.isDigit(); });
            if (digits < 7 || digits > 15 || datePattern().match(found).hasMatch())
                continue;
            const ui::TextRange range{static_cast<int>(m.capturedStart(0)), static_cast<int>(m.capturedLength(0))};
            for (; next < links.size(); ++next) {
                ++m_comparisons;
                if (links[next].range.end() > range.location)
                    break;
                out.push_back(std::move(links[next]));
            }
            if (next < links.size() && links[next].range.intersects(range))
                continue;
            out.push_back(TextCheckingResult::phone(range, found));
        }
    }
    for (; next < links.size(); ++next)
        out.push_back(std::move(links[next]));
    return out;
}

DataDetectorCache& DataDetectorCache::shared()
{
    static DataDetectorCache* cache = new DataDetectorCache;
    return *cache;
}

std::shared_ptr<const DataDetector> DataDetectorCache::detectorForTypes(uint64_t types)
{
    if (types == 0)
        return nullptr;
    std::lock_guard<std::mutex> g(m_mutex);
    auto& slot = m_detectors[types];
    if (!slot)
        slot = std::make_shared<DataDetector>(types);
    return slot;
}

} // namespace kv
