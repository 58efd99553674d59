#include "Platform/Core/HttpClient.h"

#include "Platform/Core/Log.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <curl/header.h>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string* body;
    std::size_t limit;
    bool overflow = false;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user)
{
    Sink* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (n > sink->limit - sink->body->size()) {
        sink->overflow = true;
        return 0; // aborts the transfer
    }
    sink->body->append(data, n);
    return n;
}

bool hasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

bool validHeaderName(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || c == ':')
            return false;
    }
    return true;
}

bool schemeAllowed(const std::string& url)
{
    const auto colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

bool equalsIgnoreCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

int abortWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* flag = static_cast<const HttpCancelFlag*>(user);
    return flag && flag->cancelled() ? 1 : 0;
}

// One thread's transfer: an easy handle driven through a multi handle of its own, whose
// connection cache keeps the connections open between exchanges, and whose poll
// another thread can wake (curl_multi_wakeup) when it cancels the exchange.
struct Transfer {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    // The sockets of its connections open now (opened and closed through the callbacks
    // below, on the transfer's thread): the one an exchange runs on is among them.
    std::vector<curl_socket_t> sockets;
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi); // closes the cached connections
    }
};

// The thread's transfer, made on first use; none once the thread's own objects are
// being destroyed (a send from a destructor then uses a transfer of its own).
thread_local bool t_transferGone = false;
struct ThreadTransfer {
    std::unique_ptr<Transfer> transfer;
    ~ThreadTransfer() { t_transferGone = true; }
};
thread_local ThreadTransfer t_transfer;

Transfer* threadTransfer()
{
    if (t_transferGone)
        return nullptr;
    if (!t_transfer.transfer)
        t_transfer.transfer = std::make_unique<Transfer>();
    return t_transfer.transfer.get();
}

curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    const curl_socket_t fd =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD)
        static_cast<Transfer*>(user)->sockets.push_back(fd);
    return fd;
}

int closeSocket(void* user, curl_socket_t fd)
{
    auto& sockets = static_cast<Transfer*>(user)->sockets;
    sockets.erase(std::remove(sockets.begin(), sockets.end(), fd), sockets.end());
    return ::close(fd);
}

// The bytes the transfer's connections still hold of what it handed them: not yet taken by
// the other side (unsent, or sent and not acknowledged; an idle connection holds none). -1
// when it has no connection to ask. A body that fits the socket's send buffer (tens of
// kilobytes on a new connection) is handed over in a moment; the other side takes it at
// the link's rate.
long heldBySocket(const Transfer& transfer)
{
    long held = -1;
    for (const curl_socket_t fd : transfer.sockets) {
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) == 0)
            held = std::max(held, 0L) + queued;
    }
    return held;
}

// How a transfer ended, for the reply.
struct Performed {
    CURLcode result = CURLE_OK;
    // What its socket last held of the request (heldBySocket; -1 unknown).
    long heldBySocket = -1;
};

// Runs the prepared easy handle to its end on the transfer's multi handle. A cancel
// wakes the poll; the progress callback then aborts the transfer, and a transfer that
// does not get there is taken off the multi handle here, which closes its connection.
// With `silence` set, a transfer that has moved no byte either way for that long ends
// here too, as timed out. A byte moves when the transfer hands it to the socket, when the
// other side takes one of those the socket holds, and when one comes in: a body going out
// over a slow link moves while the socket's queue drains, however soon it was handed over.
Performed perform(Transfer& transfer, HttpCancelFlag* cancel, std::chrono::milliseconds silence)
{
    using Steady = std::chrono::steady_clock;
    CURLM* multi = transfer.multi;
    Performed out;
    if (curl_multi_add_handle(multi, transfer.easy) != CURLM_OK) {
        out.result = CURLE_FAILED_INIT;
        return out;
    }
    const bool watching = cancel && cancel->watch(&transfer, [multi] { curl_multi_wakeup(multi); });
    // A silence is seen within a quarter of its length (a second at most).
    const int pollMs = silence.count() > 0
                           ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                 silence.count() / 4, 10, 1000))
                           : 1000;
    curl_off_t up = 0;
    curl_off_t down = 0;
    Steady::time_point lastMoved = Steady::now();
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == transfer.easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // Before anything can end the transfer here: its connection is still open.
        const long held = heldBySocket(transfer);
        if (cancel && cancel->cancelled()) {
            out.heldBySocket = held;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (silence.count() > 0) {
            curl_off_t upNow = 0;
            curl_off_t downNow = 0;
            curl_easy_getinfo(transfer.easy, CURLINFO_SIZE_UPLOAD_T, &upNow);
            curl_easy_getinfo(transfer.easy, CURLINFO_SIZE_DOWNLOAD_T, &downNow);
            const Steady::time_point now = Steady::now();
            if (upNow != up || downNow != down || held != out.heldBySocket) {
                up = upNow;
                down = downNow;
                lastMoved = now;
            } else if (now - lastMoved >= silence) {
                out.heldBySocket = held;
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
        }
        out.heldBySocket = held;
        if (curl_multi_poll(multi, nullptr, 0, pollMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    if (watching)
        cancel->unwatch(&transfer);
    curl_multi_remove_handle(multi, transfer.easy);
    out.result = result;
    return out;
}

} // namespace

void HttpCancelFlag::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    for (auto& [key, wake] : watchers_)
        wake();
    watchers_.clear();
}

bool HttpCancelFlag::watch(const void* key, std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_)
        return false;
    watchers_.emplace_back(key, std::move(wake));
    return true;
}

void HttpCancelFlag::unwatch(const void* key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = watchers_.begin(); it != watchers_.end(); ++it) {
        if (it->first == key) {
            watchers_.erase(it);
            return;
        }
    }
}

HttpResponse HttpClient::send(const HttpRequest& request) const
{
    HttpResponse response;
    auto fail = [&](std::string why) {
        response.error = std::move(why);
        logWarning("Http", request.method + " " + request.url + ": " + response.error);
        return response;
    };

    if (request.method != "GET" && request.method != "POST")
        return fail("unsupported method");
    if (!schemeAllowed(request.url))
        return fail("only http and https addresses are allowed");
    if (hasLineBreak(request.url))
        return fail("line break in the address");
    // A name or value with a line break would inject further header lines.
    for (const auto& [name, value] : request.headers)
        if (!validHeaderName(name) || hasLineBreak(value))
            return fail("malformed header field");
    if (request.cancel && request.cancel->cancelled())
        return fail(kHttpCancelled);

    globalInit();
    std::unique_ptr<Transfer> own; // only on a thread that is ending
    Transfer* transfer = threadTransfer();
    if (!transfer) {
        own = std::make_unique<Transfer>();
        transfer = own.get();
    }
    if (!transfer->easy || !transfer->multi)
        return fail("cannot create a transfer");
    CURL* h = transfer->easy;
    // Back to the defaults; the connections, DNS and TLS session caches stay.
    curl_easy_reset(h);

    curl_slist* list = nullptr;
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is how libcurl sends a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
        hasExpect = hasExpect || equalsIgnoreCase(name, "Expect");
    }
    if (!hasExpect)
        list = curl_slist_append(list, "Expect:"); // no 100-continue round trip
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);

    Sink sink{&response.body, request.maxResponseBytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    const long timeoutMs = request.timeout.count() > 0 ? static_cast<long>(request.timeout.count()) : 1;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    // A connection that does not come is silence too.
    const long connectMs = request.silence.count() > 0
                               ? std::min(timeoutMs, static_cast<long>(request.silence.count()))
                               : timeoutMs;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.cancel.get());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, transfer);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, transfer);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const Performed performed = perform(*transfer, request.cancel.get(), request.silence);
    const CURLcode rc = performed.result;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    long requestBytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
    response.requestSent = requestBytes > 0 || status > 0;
    curl_off_t bodyBytes = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &bodyBytes);
    // Out whole once the transfer handed over the whole body and the other side took what
    // the socket held of it: a reply came, or the socket's queue was last seen empty.
    response.requestWhole =
        status > 0 ||
        (requestBytes > 0 && static_cast<std::size_t>(bodyBytes) >= request.body.size() &&
         performed.heldBySocket == 0);
    const char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        response.contentType = type;
    // The last response's fields (-1: the last request, after any redirect).
    for (curl_header* field = nullptr; response.headers.size() < kMaxReplyHeaderFields &&
                                       (field = curl_easy_nextheader(h, CURLH_HEADER, -1, field));)
        response.headers.emplace_back(field->name, field->value);
    // The handle outlives this call: nothing may point into it any more.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    if (sink.overflow) {
        response.body.clear();
        return fail("reply body larger than " + std::to_string(request.maxResponseBytes) + " bytes");
    }
    if (rc != CURLE_OK) {
        response.body.clear();
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            return fail(kHttpCancelled);
        if (rc == CURLE_OPERATION_TIMEDOUT)
            return fail(kHttpTimedOut);
        return fail(std::string(curl_easy_strerror(rc)) + (errbuf[0] ? std::string(": ") + errbuf : ""));
    }
    return response;
}

CancellableHttpClient::CancellableHttpClient(std::shared_ptr<const HttpClient> inner)
    : inner_(std::move(inner)), flag_(std::make_shared<HttpCancelFlag>())
{
}

namespace {
// The innermost cancel scope of the calling thread (a chain through outer_).
thread_local CancellableHttpClient::Scope* t_cancelScope = nullptr;
} // namespace

CancellableHttpClient::Scope::Scope(const CancellableHttpClient& client)
    : client_(&client), outer_(t_cancelScope)
{
    {
        std::lock_guard<std::mutex> lock(client.mutex_);
        flag_ = client.flag_;
    }
    t_cancelScope = this;
}

CancellableHttpClient::Scope::~Scope()
{
    t_cancelScope = outer_;
}

HttpResponse CancellableHttpClient::send(const HttpRequest& request) const
{
    std::shared_ptr<HttpCancelFlag> mine;
    for (const Scope* s = t_cancelScope; s && !mine; s = s->outer_) {
        if (s->client_ == this)
            mine = s->flag_;
    }
    if (!mine) {
        std::lock_guard<std::mutex> lock(mutex_);
        mine = flag_;
    }
    HttpRequest tagged = request;
    if (!request.cancel || request.cancel == mine) {
        tagged.cancel = mine;
        return inner_->send(tagged);
    }
    // It came with a flag of its own (a client over this one): either flag ends it. The
    // wakes run under each flag's lock and take only the new flag's, which wakes nothing
    // but the transfer.
    auto either = std::make_shared<HttpCancelFlag>();
    const std::weak_ptr<HttpCancelFlag> weak = either;
    const auto link = [weak] {
        if (auto flag = weak.lock())
            flag->cancel();
    };
    const bool outer = request.cancel->watch(either.get(), link);
    const bool own = mine->watch(either.get(), link);
    if (!outer || !own)
        either->cancel();
    tagged.cancel = either;
    HttpResponse response = inner_->send(tagged);
    request.cancel->unwatch(either.get());
    mine->unwatch(either.get());
    return response;
}

void CancellableHttpClient::cancelAll()
{
    std::shared_ptr<HttpCancelFlag> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = ended_ ? flag_ : std::exchange(flag_, std::make_shared<HttpCancelFlag>());
    }
    old->cancel();
}

// Every scope holds flag_ or a flag an earlier cancelAll cancelled, so the ended flag
// (kept cancelled from now on) reaches the exchanges of scopes made before too.
void CancellableHttpClient::endAll()
{
    std::shared_ptr<HttpCancelFlag> flag;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        flag = flag_;
    }
    flag->cancel();
}

std::string percentEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        }
    }
    return out;
}

} // namespace platform
