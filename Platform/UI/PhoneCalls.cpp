/*
 * Reduces phone numbers to their dialable characters and builds tel: and sms: URLs from them,
 * handing each URL to UrlOpener. dialableNumber is the one filter that both calls and messages
 * pass through. MessageComposer::present builds its address, opens it, and tells the delegate the
 * outcome before returning.
 */
#include "Platform/UI/PhoneCalls.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/Services.h"

#include <QUrl>

namespace ui {

std::optional<QString> dialableNumber(const QString& number)
{
    QString out;
    // Keeps only ASCII digits, '+', '*' and '#', in their order; "+86 (10) 1234" becomes
    // "+86101234".
    for (QChar c : number) {
        const bool allowed = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                             c == QLatin1Char('*') || c == QLatin1Char('#');
        if (allowed)
            out += c;
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

bool callNumber(const QString& number)
{
    const std::optional<QString> n = dialableNumber(number);
    if (!n)
        return false;
    // The screens' form "tel://<number>"; "*" and "#" have no place in that form's host,
    // so such a number goes as "tel:<number>" ("#" written %23).
    if (!n->contains(QLatin1Char('*')) && !n->contains(QLatin1Char('#')))
        return UrlOpener::openUrl(QStringLiteral("tel://") + *n);
    // Percent-encodes everything except unreserved characters, '+' and '*', so '#' becomes %23.
    return UrlOpener::openUrl(QStringLiteral("tel:") + QString::fromLatin1(QUrl::toPercentEncoding(*n, "+*")));
}

std::optional<QString> MessageComposer::address() const
{
    QStringList numbers;
    for (const QString& r : m_recipients) {
        const std::optional<QString> n = dialableNumber(r);
        // A single refused recipient fails the whole message; that recipient is not just dropped.
        if (!n)
            return std::nullopt;
        numbers << QString::fromLatin1(QUrl::toPercentEncoding(*n, "+*"));
    }
    // An empty recipient list gives no address.
    if (numbers.isEmpty())
        return std::nullopt;
    QString url = QStringLiteral("sms:") + numbers.join(QLatin1Char(','));
    if (!m_body.isEmpty())
        url += QStringLiteral("?body=") + QString::fromLatin1(QUrl::toPercentEncoding(m_body));
    return url;
}

MessageComposeResult MessageComposer::present()
{
    const std::optional<QString> url = address();
    const MessageComposeResult result =
        url && UrlOpener::openUrl(*url) ? MessageComposeResult::Sent : MessageComposeResult::Failed;
    if (m_delegate)
        m_delegate->messageComposerDidFinish(*this, result);
    return result;
}

} // namespace ui
