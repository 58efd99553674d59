/*
 * Formats a date in a medium style chosen by the locale's language. Chinese, Japanese and English
 * get fixed patterns, and any other language uses its short date format with the year widened to
 * four digits. phoneLanguage replaces a C or any-language desktop locale with a fallback.
 */
#include "Platform/UI/DateStyle.h"

namespace ui {

namespace {

bool dayBeforeMonth(QLocale::Territory t)
{
    switch (t) {
    case QLocale::UnitedStates:
    case QLocale::Philippines:
    case QLocale::Canada:
    // AnyTerritory is treated as month-first, like the three named territories.
    case QLocale::AnyTerritory: return false;
    default: return true;
    }
}

} // namespace

QString mediumDateText(const QDate& date, const QLocale& locale)
{
    if (!date.isValid())
        return {};
    switch (locale.language()) {
    case QLocale::Chinese: return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
    case QLocale::Japanese:
        // Year, then month and day zero-padded to two digits, joined by slashes.
        return QStringLiteral("%1/%2/%3")
            .arg(date.year())
            .arg(date.month(), 2, 10, QLatin1Char('0'))
            .arg(date.day(), 2, 10, QLatin1Char('0'));
    case QLocale::English: {
        // The English month names whatever the rest of the locale says.
        const QString month = QLocale(QLocale::English).monthName(date.month(), QLocale::ShortFormat);
        // Day before month in every territory except the four listed, which write month, day and
        // then a comma before the year.
        if (dayBeforeMonth(locale.territory()))
            return QStringLiteral("%1 %2 %3").arg(date.day()).arg(month).arg(date.year());
        return QStringLiteral("%1 %2, %3").arg(month).arg(date.day()).arg(date.year());
    }
    default: {
        // The locale's short date with the year written whole.
        QString format = locale.dateFormat(QLocale::ShortFormat);
        // For example, "dd/MM/yy" becomes "dd/MM/yyyy". A format that already has "yyyy" is left
        // alone.
        if (!format.contains(QLatin1String("yyyy")))
            format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        return locale.toString(date, format);
    }
    }
}

QString mediumDateShortTimeText(const QDateTime& at, const QLocale& locale)
{
    const QString time = locale.toString(at.time(), QLocale::ShortFormat);
    // English joins the date and the time with a comma; other languages use a space.
    if (locale.language() == QLocale::English)
        return mediumDateText(at.date(), locale) + QStringLiteral(", ") + time;
    return mediumDateText(at.date(), locale) + QLatin1Char(' ') + time;
}

QLocale phoneLanguage(const QLocale& desktop, const QLocale& fallback)
{
    return desktop.language() == QLocale::C || desktop.language() == QLocale::AnyLanguage ? fallback : desktop;
}

} // namespace ui
