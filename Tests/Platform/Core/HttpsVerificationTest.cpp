// The client must refuse a server whose certificate it cannot verify: here a certificate
// made on the spot and signed by itself.
#include "Platform/Core/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// Builds a throwaway EC key and a certificate for it that names itself as issuer, so no trust
// store can vouch for it; if generation fails the members stay as they are (possibly null) and the
// test stops at its first assertion.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    SelfSigned()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert)
            return;
        // The version field counts from zero, so 2 makes an X.509 v3 certificate.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago to an hour ahead, and the CN below matches the host the client
        // dials, so neither date nor name gives the client a reason to refuse; only the untrusted
        // issuer does.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equals subject and the signature below uses the certificate's own key: this is
        // what makes it self-signed.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    // X509_free and EVP_PKEY_free do nothing on null, so this also runs cleanly after a failed
    // generation.
    ~SelfSigned()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

} // namespace

TEST(HttpsVerificationTest, SelfSignedServerIsRefused)
{
    SelfSigned id;
    ASSERT_NE(id.key, nullptr);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(SSL_CTX_use_certificate(ctx, id.cert), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx, id.key), 1);

    // The address is zeroed, so port 0 lets the kernel pick a free loopback port; getsockname then
    // writes the chosen port back into addr for the URL.
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);

    std::atomic<int> handshakes{0};
    std::atomic<int> requestBytes{0};
    // Accepts at most one connection within 5 s. handshakes counts TCP connections that reached
    // the server, before any TLS work, so it proves the client really dialled.
    std::thread server([&] {
        pollfd p{lfd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return;
        const int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0)
            return;
        ++handshakes;
        // The receive timeout keeps SSL_accept and SSL_read from blocking forever if the client
        // goes silent without closing.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // requestBytes grows only when a handshake completed and the client then sent data; a
        // client that rejects the certificate aborts the handshake and nothing is read.
        if (SSL_accept(ssl) == 1) {
            char buf[256];
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0)
                requestBytes += n;
        }
        SSL_free(ssl);
        ::close(fd);
    });

    HttpRequest req;
    // sin_port is in network byte order, hence ntohs.
    req.url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/secret";
    req.timeout = std::chrono::seconds(5);
    const HttpResponse r = HttpClient().send(req);
    // Joined before lfd is closed and ctx freed, because the server thread uses both.
    server.join();
    ::close(lfd);
    SSL_CTX_free(ctx);

    // Status 0 means no HTTP response at all, not an error status from the server.
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(handshakes.load(), 1); // it did reach the server...
    EXPECT_EQ(requestBytes.load(), 0); // ...and sent it nothing
}
