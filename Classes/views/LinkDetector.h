// Links found in a text: web addresses (http, https and "www.") and phone numbers, by
// regular expressions of our own.
#pragma once

#include "Platform/UI/AttributedString.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kv {

struct TextCheckingResult {
    enum Type : uint64_t { Link = 32, PhoneNumber = 2048 };

    Type type = Link;
    ui::TextRange range;
    QString url;         // a link's address ("http://" added in front of "www.")
    QString phoneNumber; // a phone number as written

    static TextCheckingResult link(ui::TextRange range, QString url);
    static TextCheckingResult phone(ui::TextRange range, QString number);
};

class DataDetector {
public:
    // `types`: TextCheckingResult::Link and/or PhoneNumber bits; others are ignored.
    explicit DataDetector(uint64_t types);
    uint64_t types() const { return m_types; }
    // Every match, in text order; a phone number inside a web address is not one.
    std::vector<TextCheckingResult> matches(const QString& text) const;

    // What the detector has done since it was made, for the tests that hold a label's
    // link work linear in its text: texts read, and web addresses a number was checked
    // against.
    struct Work {
        uint64_t runs = 0;
        uint64_t comparisons = 0;
    };
    Work work() const { return {m_runs.load(), m_comparisons.load()}; }

private:
    uint64_t m_types;
    mutable std::atomic<uint64_t> m_runs{0};
    mutable std::atomic<uint64_t> m_comparisons{0};
};

// One detector per type mask, shared by every label of the process.
class DataDetectorCache {
public:
    static DataDetectorCache& shared();
    static QString name() { return QStringLiteral("MCGifEmojiLabel::DataDetectorCache"); }
    // None for a mask of 0.
    std::shared_ptr<const DataDetector> detectorForTypes(uint64_t types);

private:
    std::mutex m_mutex; // guards m_detectors
    std::map<uint64_t, std::shared_ptr<const DataDetector>> m_detectors;
};

} // namespace kv
