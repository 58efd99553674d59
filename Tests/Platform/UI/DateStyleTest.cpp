/*
 * Checks the date helpers against fixed dates. mediumDateText writes a locale's medium date,
 * mediumDateShortTimeText joins it with a short time, and phoneLanguage replaces a desktop locale
 * that names no language with a fallback. Tables pair a locale with the exact expected text, and
 * failures name the locale.
 */
#include "Platform/UI/DateStyle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DateStyle, TheMediumDateIsWrittenInTheLocalesOwnStyle)
{
    struct Case {
        QLocale locale;
        QDate date;
        QString want;
    };
    const std::vector<Case> cases{
        {QLocale(QLocale::Chinese, QLocale::China), QDate(2026, 12, 13), QStringLiteral("2026年12月13日")},
        {QLocale(QLocale::Chinese, QLocale::China), QDate(2026, 1, 5), QStringLiteral("2026年1月5日")},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), QDate(2026, 1, 5), QStringLiteral("2026年1月5日")},
        {QLocale(QLocale::English, QLocale::UnitedStates), QDate(2026, 12, 13), QStringLiteral("Dec 13, 2026")},
        {QLocale(QLocale::English, QLocale::UnitedStates), QDate(2026, 5, 1), QStringLiteral("May 1, 2026")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QDate(2026, 12, 13), QStringLiteral("13 Dec 2026")},
        {QLocale(QLocale::Japanese, QLocale::Japan), QDate(2026, 1, 5), QStringLiteral("2026/01/05")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::mediumDateText(c.date, c.locale), c.want) << c.locale.name().toStdString();
    // For German only the four-digit year is pinned, not the layout.
    EXPECT_TRUE(ui::mediumDateText(QDate(2026, 12, 13), QLocale(QLocale::German, QLocale::Germany)).contains("2026"))
        << "other languages keep the whole year";
    // An invalid date gives an empty string; this call uses the default locale argument.
    EXPECT_EQ(ui::mediumDateText(QDate()), QString());
}

TEST(DateStyle, TheTimeStampJoinsTheMediumDateAndTheShortTime)
{
    const QDateTime at(QDate(2026, 12, 13), QTime(15, 4, 59));
    EXPECT_EQ(ui::mediumDateShortTimeText(at, QLocale(QLocale::Chinese, QLocale::China)),
              QStringLiteral("2026年12月13日 15:04"));
    const QString english = ui::mediumDateShortTimeText(at, QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the start and the PM suffix are pinned, leaving the separator before PM to the locale
    // data.
    EXPECT_TRUE(english.startsWith(QStringLiteral("Dec 13, 2026, 3:04"))) << english.toStdString();
    EXPECT_TRUE(english.endsWith(QStringLiteral("PM"))) << english.toStdString();
}

TEST(DateStyle, ThePhonesLanguageIsTheDesktopsOrTheFallbackWhereItSetsNone)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    struct Case {
        QLocale desktop;
        QLocale want;
    };
    // The C locale, whether built directly or from the name C.UTF-8, counts as no language and
    // yields the fallback. Real locales pass through unchanged.
    const Case cases[] = {
        {QLocale::c(), chinese},                                   // LANG=C, C.UTF-8 or POSIX
        {QLocale(QStringLiteral("C.UTF-8")), chinese},             // as the desktop names it
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QLocale(QLocale::English, QLocale::UnitedKingdom)},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), QLocale(QLocale::Chinese, QLocale::Taiwan)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::phoneLanguage(c.desktop, chinese), c.want) << c.desktop.name().toStdString();
    // In it, the chat's time stamp of a Sunday evening and a cookbook day's weekday.
    const QLocale phone = ui::phoneLanguage(QLocale::c(), chinese);
    EXPECT_EQ(ui::mediumDateShortTimeText(QDateTime(QDate(2026, 12, 13), QTime(23, 20, 31)), phone),
              QStringLiteral("2026年12月13日 23:20"));
    // Shows that the fallback locale also names the weekday in its own language when a custom
    // format is used, not only in the helpers.
    EXPECT_EQ(phone.toString(QDate(2026, 12, 13), QStringLiteral("MM-dd ddd")), QStringLiteral("12-13 周日"));
}

} // namespace
