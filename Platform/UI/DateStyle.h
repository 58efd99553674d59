// Dates and times written in the phone's styles for a locale. Qt has short and long date
// formats; the medium one (a month's name shortened, or the Chinese year, month and day
// marks) is written here.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace ui {

// "2026年12月13日" in Chinese, "Dec 13, 2026" in American English, "13 Dec 2026" in
// British English; other languages get their short date with a four-digit year.
QString mediumDateText(const QDate& date, const QLocale& locale = QLocale());

// The medium date and the short time ("2026年12月13日 15:04", "Dec 13, 2026, 3:04 PM").
QString mediumDateShortTimeText(const QDateTime& at, const QLocale& locale = QLocale());

// The phone's language for a desktop's locale: that locale, or `fallback` when it names no
// language (the C and POSIX locales of a desktop with no language set). A phone always
// has one; the application makes the result the default locale, which the dates and
// weekdays of its screens follow.
QLocale phoneLanguage(const QLocale& desktop, const QLocale& fallback);

} // namespace ui
