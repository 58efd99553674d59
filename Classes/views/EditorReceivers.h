// What an editor reports to the screen that opened it. The opener answers a report by
// deriving from its interface; an editor sends a report only to an opener that answers
// it, and only while the opener is still there (editors hold it weakly).
#pragma once

#include <QString>

namespace kv {

// A text edited in OneParaViewController or chosen in SourceViewController.
class ChangedTextReceiver {
public:
    virtual ~ChangedTextReceiver() = default;
    virtual void setChangedText(const QString& text) = 0;
};

// The value of the period chosen in DatePickerViewController (its entry of dateArray).
class ChangedDateReceiver {
public:
    virtual ~ChangedDateReceiver() = default;
    virtual void setChangedDate(const QString& value) = 0;
};

} // namespace kv
