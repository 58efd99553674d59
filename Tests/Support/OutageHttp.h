// An HTTP client that fails every exchange at once while `down`, as a network without the
// service does (nothing of the request goes out), and passes each to the real client
// otherwise: a service down for a while, then back.
#pragma once

#include "Platform/Core/HttpClient.h"

#include <atomic>

namespace kvtest {

class OutageHttp : public platform::HttpClient {
public:
    platform::HttpResponse send(const platform::HttpRequest& request) const override
    {
        if (down.load()) {
            platform::HttpResponse r;
            r.error = "Couldn't connect to server";
            return r;
        }
        return m_real.send(request);
    }
    std::atomic<bool> down{false};

private:
    platform::HttpClient m_real;
};

} // namespace kvtest
