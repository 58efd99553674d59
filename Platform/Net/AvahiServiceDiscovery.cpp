// The system's service discovery over the Avahi daemon's client library. The library's
// callbacks run on its own poll thread, with the poll's lock held; each one hands its
// answer to the main queue, where it is delivered only while its operation still exists.
#include "Platform/Net/ServiceDiscovery.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <string>

namespace net {

namespace {

// Tag for this file's log warnings.
constexpr const char* kTag = "ServiceDiscovery";

// The library takes names without the final dot ("_http._tcp", "local").
std::string withoutFinalDot(std::string s)
{
    // Strips every trailing dot, so "_http._tcp." becomes "_http._tcp" and "local.." becomes
    // "local".
    while (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// A null name gives an empty string, which gets no dot; "local" becomes "local.".
std::string withFinalDot(const char* s)
{
    std::string out = s ? s : "";
    if (!out.empty() && out.back() != '.')
        out += '.';
    return out;
}

// What an operation's answers need; shared by the handle and the answers on their way
// to the main queue. `alive` is read and written on the main thread only.
struct Answers {
    // Cleared by the operation's destructor on the main thread, so answers still queued are
    // dropped on arrival.
    bool alive = true;
    // Lets at most one publication result or failure reach the callbacks.
    bool reported = false;
    // Which callbacks are set depends on the kind of operation: published for publish, found and
    // failed for browse, resolved and failed for resolve.
    ServiceDiscovery::Published published;
    ServiceDiscovery::Found found;
    ServiceDiscovery::Resolved resolved;
    ServiceDiscovery::Failed failed;
    // Poll-thread state (under the poll's lock): the publication's current name.
    std::string name;
    // Kept so that a name collision can add the same service again under the new name.
    std::string type;
    std::string domain;
    std::uint16_t port = 0;
};

class AvahiServiceDiscovery;

// Frees its library object under the poll's lock, so no callback of it runs afterwards.
class AvahiOperation final : public ServiceDiscovery::Operation {
public:
    // Holds a second shared_ptr on the heap, so its address stays fixed for use as the library's
    // user data. The destructor body frees the library objects before the members, and with them
    // this pointer, go away.
    AvahiOperation(AvahiThreadedPoll* poll, std::shared_ptr<Answers> answers)
        : m_poll(poll), m_answers(answers), m_userdata(std::make_unique<std::shared_ptr<Answers>>(answers))
    {}

    // The library's user data: the answers' shared pointer, freed after the library object.
    void* userdata() { return m_userdata.get(); }
    // The lock waits for any callback that is running, so once the objects are freed, none of
    // their callbacks can run. A null poll means no daemon was reached and there is nothing to
    // free.
    ~AvahiOperation() override
    {
        m_answers->alive = false;
        if (!m_poll)
            return;
        avahi_threaded_poll_lock(m_poll);
        if (m_group)
            avahi_entry_group_free(m_group);
        if (m_browser)
            avahi_service_browser_free(m_browser);
        if (m_resolver)
            avahi_service_resolver_free(m_resolver);
        avahi_threaded_poll_unlock(m_poll);
    }

    AvahiThreadedPoll* m_poll;
    std::shared_ptr<Answers> m_answers;
    std::unique_ptr<std::shared_ptr<Answers>> m_userdata;
    // Each operation sets only one of these three.
    AvahiEntryGroup* m_group = nullptr;
    AvahiServiceBrowser* m_browser = nullptr;
    AvahiServiceResolver* m_resolver = nullptr;
};

// The posted task holds its own shared_ptr, so the Answers outlive the operation. fn runs only if
// the operation is still alive when the task is delivered.
void post(const std::shared_ptr<Answers>& answers, std::function<void(Answers&)> fn)
{
    platform::MainQueue::post([answers, fn = std::move(fn)] {
        if (answers->alive)
            fn(*answers);
    });
}

// A publication reports failure through published with no name; the other operations report
// through failed. Once reported is set, no further failure, and for a publication no failure after
// success, is delivered.
void postFailure(const std::shared_ptr<Answers>& answers, std::string error)
{
    post(answers, [error = std::move(error)](Answers& a) {
        if (a.reported)
            return;
        a.reported = true;
        if (a.published)
            a.published(std::nullopt, error);
        else if (a.failed)
            a.failed(error);
    });
}

std::string clientError(AvahiClient* client)
{
    return avahi_strerror(avahi_client_errno(client));
}

// Adds one service on every interface and protocol, with no host and no TXT record, then commits
// it. If either call fails, the result is false.
bool addService(AvahiEntryGroup* group, Answers& a)
{
    return avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                         a.name.c_str(), a.type.c_str(), a.domain.c_str(), nullptr, a.port,
                                         nullptr) == 0 &&
           avahi_entry_group_commit(group) == 0;
}

// Runs on the poll thread with the lock held. The name is copied into the task, because the poll
// thread may change a.name again after a later collision.
void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
{
    auto& answers = *static_cast<std::shared_ptr<Answers>*>(userdata);
    Answers& a = *answers;
    AvahiClient* client = avahi_entry_group_get_client(group);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        post(answers, [name = a.name](Answers& x) {
            if (x.reported)
                return;
            x.reported = true;
            x.published(name, {});
        });
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host holds the name: take the library's next one ("Name #2").
        char* next = avahi_alternative_service_name(a.name.c_str());
        // When the library offers no alternative, " #2" is appended to the current name.
        a.name = next ? next : a.name + " #2";
        avahi_free(next);
        // The same group is reset and filled again. Its state change then reports the result under
        // the new name.
        avahi_entry_group_reset(group);
        if (!addService(group, a))
            postFailure(answers, clientError(client));
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE: postFailure(answers, clientError(client)); break;
    // Other states, such as registering or uncommitted, carry no answer.
    default: break;
    }
}

void browserEvent(AvahiServiceBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
                  const char* type, const char* domain, AvahiLookupResultFlags, void* userdata)
{
    auto& answers = *static_cast<std::shared_ptr<Answers>*>(userdata);
    // Each appearance of a service is posted. Removals and the "all for now" events are ignored.
    if (event == AVAHI_BROWSER_NEW) {
        ServiceRecord record{name ? name : "", withFinalDot(type), withFinalDot(domain)};
        post(answers, [record](Answers& a) {
            if (a.found)
                a.found(record);
        });
    } else if (event == AVAHI_BROWSER_FAILURE) {
        postFailure(answers, clientError(avahi_service_browser_get_client(browser)));
    }
}

void resolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                   const char* name, const char* type, const char* domain, const char* hostName,
                   const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata)
{
    auto& answers = *static_cast<std::shared_ptr<Answers>*>(userdata);
    // The resolver asks for IPv4 (AVAHI_PROTO_INET), so at most one such address is listed. Any
    // event other than FOUND is reported as a failure.
    if (event == AVAHI_RESOLVER_FOUND) {
        ResolvedService found;
        found.service = {name ? name : "", withFinalDot(type), withFinalDot(domain)};
        found.hostName = hostName ? hostName : "";
        found.port = port;
        if (address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            found.addresses.push_back(text);
        }
        post(answers, [found](Answers& a) {
            if (a.resolved)
                a.resolved(found);
        });
    } else {
        postFailure(answers, clientError(avahi_service_resolver_get_client(resolver)));
    }
}

class AvahiServiceDiscovery final : public ServiceDiscovery {
public:
    AvahiServiceDiscovery() = default;

    // Every operation has gone by now (their handles are dropped first).
    ~AvahiServiceDiscovery() override
    {
        // The poll thread is stopped first so that no callback runs while the client is freed. The
        // poll is freed last, because the client uses it.
        if (m_poll)
            avahi_threaded_poll_stop(m_poll);
        if (m_client)
            avahi_client_free(m_client);
        if (m_poll)
            avahi_threaded_poll_free(m_poll);
    }

    std::unique_ptr<Operation> publish(const ServiceRecord& service, std::uint16_t port, Published done) override
    {
        auto answers = std::make_shared<Answers>();
        answers->published = std::move(done);
        answers->name = service.name;
        answers->type = withoutFinalDot(service.type);
        answers->domain = withoutFinalDot(service.domain);
        answers->port = port;
        // make runs inside begin, before publish returns, so capturing answers by reference holds.
        return begin(answers, [this, &answers](AvahiOperation& op) {
            op.m_group = avahi_entry_group_new(m_client, groupChanged, op.userdata());
            return op.m_group && addService(op.m_group, *answers);
        });
    }

    std::unique_ptr<Operation> browse(const std::string& type, const std::string& domain, Found found,
                                      Failed failed) override
    {
        auto answers = std::make_shared<Answers>();
        answers->found = std::move(found);
        answers->failed = std::move(failed);
        return begin(answers, [&](AvahiOperation& op) {
            op.m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     withoutFinalDot(type).c_str(), withoutFinalDot(domain).c_str(),
                                                     AvahiLookupFlags(0), browserEvent, op.userdata());
            return op.m_browser != nullptr;
        });
    }

protected:
    std::unique_ptr<Operation> startResolve(const ServiceRecord& service, Resolved resolved, Failed failed) override
    {
        auto answers = std::make_shared<Answers>();
        answers->resolved = std::move(resolved);
        answers->failed = std::move(failed);
        return begin(answers, [&](AvahiOperation& op) {
            op.m_resolver = avahi_service_resolver_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       service.name.c_str(), withoutFinalDot(service.type).c_str(),
                                                       withoutFinalDot(service.domain).c_str(), AVAHI_PROTO_INET,
                                                       AvahiLookupFlags(0), resolverEvent, op.userdata());
            return op.m_resolver != nullptr;
        });
    }

private:
    // A new operation whose library object `make` creates under the poll's lock; without
    // a daemon, or when `make` fails, the failure is the operation's answer.
    template <class Make>
    std::unique_ptr<Operation> begin(const std::shared_ptr<Answers>& answers, Make make)
    {
        // client() runs first and connects on first use. When no client exists, the operation gets
        // a null poll, and its destructor frees nothing.
        auto op = std::make_unique<AvahiOperation>(client() ? m_poll : nullptr, answers);
        // Without a daemon the operation is still returned, and its failure reaches the callbacks
        // later, on the main queue.
        if (!m_client) {
            postFailure(answers, m_error);
            return op;
        }
        // With the lock held, no callback of the new library object can run before its pointer is
        // stored in the operation.
        avahi_threaded_poll_lock(m_poll);
        if (!make(*op))
            postFailure(answers, clientError(m_client));
        avahi_threaded_poll_unlock(m_poll);
        return op;
    }

    // Connects to the daemon on first use; nullptr (with the reason kept) when none answers.
    AvahiClient* client()
    {
        // The connection is tried only once: later calls return the same client, or null with
        // m_error kept.
        if (m_tried)
            return m_client;
        m_tried = true;
        m_poll = avahi_threaded_poll_new();
        if (!m_poll) {
            m_error = "cannot make the service discovery's poll thread";
            platform::logWarning(kTag, m_error);
            return nullptr;
        }
        int error = 0;
        m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AvahiClientFlags(0), clientChanged, this, &error);
        if (!m_client) {
            m_error = std::string("no service discovery daemon: ") + avahi_strerror(error);
            platform::logWarning(kTag, m_error);
            avahi_threaded_poll_free(m_poll);
            m_poll = nullptr;
            return nullptr;
        }
        // If the thread fails to start, both the client and the poll are freed and the fields are
        // set back to null, so later calls see no client.
        if (avahi_threaded_poll_start(m_poll) < 0) {
            m_error = "cannot start the service discovery's poll thread";
            platform::logWarning(kTag, m_error);
            avahi_client_free(m_client);
            avahi_threaded_poll_free(m_poll);
            m_client = nullptr;
            m_poll = nullptr;
        }
        return m_client;
    }

    // Only logs a failure of the daemon; the operations that are running are not told.
    static void clientChanged(AvahiClient* client, AvahiClientState state, void*)
    {
        if (state == AVAHI_CLIENT_FAILURE)
            platform::logWarning(kTag, "the service discovery daemon went away: " + clientError(client));
    }

    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    bool m_tried = false;
    std::string m_error;
};

} // namespace

std::unique_ptr<ServiceDiscovery> makeSystemServiceDiscovery()
{
    return std::make_unique<AvahiServiceDiscovery>();
}

} // namespace net
