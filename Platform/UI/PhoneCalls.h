// Phone calls and text messages, handed to the desktop through UrlOpener. Numbers come
// from the web service, so only the characters of a dialled number pass: digits, "+",
// "*" and "#"; every other character (spaces, dashes, anything a peer put there) is
// left out, and a number with none of them left is not dialled.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ui {

// The number as it may be dialled ("138 0000-0000" gives "13800000000"), or none when
// nothing of it is left.
std::optional<QString> dialableNumber(const QString& number);

// Hands "tel://<number>" over ("tel:<number>" with "#" as %23 when it holds "*" or "#");
// false for a refused number or when nothing takes it.
bool callNumber(const QString& number);

enum class MessageComposeResult { Cancelled = 0, Sent = 1, Failed = 2 };

class MessageComposer;

class MessageComposerDelegate {
public:
    virtual ~MessageComposerDelegate() = default;
    virtual void messageComposerDidFinish(MessageComposer& composer, MessageComposeResult result) = 0;
};

// A text message to one or more recipients: "sms:<n1>,<n2>" goes to the desktop's
// handler. Sent means the message was handed over; Failed that a recipient was refused
// or nothing took the address.
class MessageComposer {
public:
    static bool canSendText() { return true; }

    void setRecipients(const QStringList& recipients) { m_recipients = recipients; }
    QStringList recipients() const { return m_recipients; }
    void setBody(const QString& body) { m_body = body; }
    QString body() const { return m_body; }
    // Not owned.
    void setDelegate(MessageComposerDelegate* d) { m_delegate = d; }

    // Opens the message; the delegate hears the result before this returns.
    MessageComposeResult present();
    // The address present() opens, or none when a recipient is refused.
    std::optional<QString> address() const;

private:
    QStringList m_recipients;
    QString m_body;
    MessageComposerDelegate* m_delegate = nullptr;
};

} // namespace ui
