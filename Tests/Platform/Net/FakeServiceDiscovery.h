// Service discovery for tests: a network of services the test sets up, with answers
// that arrive on the main queue as the system's do.
#pragma once

#include "Platform/Core/MainQueue.h"
#include "Platform/Net/ServiceDiscovery.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nettest {

class FakeServiceDiscovery final : public net::ServiceDiscovery {
public:
    struct Publication {
        net::ServiceRecord service;
        std::uint16_t port = 0;
    };

    // What the fake answers.
    bool answerPublish = true;               // false: a publish never completes
    std::optional<std::string> publishError; // set: a publish fails with it
    // Services the network holds besides the published ones (browse reports them all,
    // the published ones last unless browseShowsPublished is false).
    std::vector<net::ServiceRecord> others;
    bool browseShowsPublished = true;
    // Host names resolves answer with, by service name; a name without one never
    // resolves (the resolve ends at its time-out).
    std::map<std::string, std::string> hostNames;

    // What was asked.
    std::vector<Publication> publications;
    std::vector<std::pair<std::string, std::string>> browses; // type, domain
    std::vector<net::ServiceRecord> resolves;
    int liveOperations() const { return *m_live; }

private:
    struct Op final : Operation {
        explicit Op(std::shared_ptr<int> live) : live(std::move(live)), alive(std::make_shared<bool>(true))
        {
            ++*this->live;
        }
        ~Op() override
        {
            *alive = false;
            --*live;
        }
        std::shared_ptr<int> live;
        std::shared_ptr<bool> alive;
    };

    static void later(const Op& op, std::function<void()> fn)
    {
        platform::MainQueue::post([alive = op.alive, fn = std::move(fn)] {
            if (*alive)
                fn();
        });
    }

public:
    std::unique_ptr<Operation> publish(const net::ServiceRecord& service, std::uint16_t port, Published done) override
    {
        publications.push_back({service, port});
        auto op = std::make_unique<Op>(m_live);
        if (publishError) {
            later(*op, [done, e = *publishError] { done(std::nullopt, e); });
        } else if (answerPublish) {
            m_published.push_back(service);
            later(*op, [done, name = service.name] { done(name, {}); });
        }
        return op;
    }

    std::unique_ptr<Operation> browse(const std::string& type, const std::string& domain, Found found, Failed) override
    {
        browses.emplace_back(type, domain);
        auto op = std::make_unique<Op>(m_live);
        std::vector<net::ServiceRecord> seen = others;
        if (browseShowsPublished)
            seen.insert(seen.end(), m_published.begin(), m_published.end());
        for (const net::ServiceRecord& s : seen) {
            if (s.type == type)
                later(*op, [found, s] { found(s); });
        }
        return op;
    }

protected:
    std::unique_ptr<Operation> startResolve(const net::ServiceRecord& service, Resolved resolved, Failed) override
    {
        resolves.push_back(service);
        auto op = std::make_unique<Op>(m_live);
        auto it = hostNames.find(service.name);
        if (it != hostNames.end()) {
            net::ResolvedService r{service, it->second, 80, {"192.0.2.1"}};
            later(*op, [resolved, r] { resolved(r); });
        }
        return op;
    }

private:
    std::shared_ptr<int> m_live = std::make_shared<int>(0);
    std::vector<net::ServiceRecord> m_published;
};

} // namespace nettest
