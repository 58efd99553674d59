// Qt's HTTP server holds a TLS configuration even when it serves plain HTTP, and its
// first use initialises OpenSSL, whose global state is never freed: LeakSanitizer
// reports it at exit (a system library's one-time allocation, not a leak of ours). Test
// programs that run the server choose Qt's TLS layer without OpenSSL before it starts.
#pragma once

#include <QSslSocket>
#include <QString>

namespace nettest {

inline void useTlsWithoutOpenSsl()
{
    static const bool chosen = QSslSocket::setActiveBackend(QStringLiteral("cert-only"));
    (void)chosen;
}

} // namespace nettest
