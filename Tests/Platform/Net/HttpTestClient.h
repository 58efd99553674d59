// A raw HTTP/1.1 exchange with a server on 127.0.0.1 for tests: the request target goes
// out exactly as given (no client normalises "..", percent signs or backslashes).
#pragma once

#include "Tests/Support/Loopback.h"

#include <cstdint>
#include <map>
#include <string>

namespace nettest {

struct RawResponse {
    int status = 0;                             // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string raw;
};

inline RawResponse rawRequest(std::uint16_t port, const std::string& method, const std::string& target,
                              const std::string& body = {})
{
    RawResponse r;
    kvtest::LoopbackClient client(port);
    if (!client.connected())
        return r;
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (!client.send(request))
        return r;
    r.raw = client.read(4 * 1024 * 1024); // up to the server's close
    const std::size_t end = r.raw.find("\r\n\r\n");
    if (r.raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return r;
    r.status = std::stoi(r.raw.substr(9, 3));
    std::size_t pos = r.raw.find("\r\n") + 2;
    while (pos < end) {
        const std::size_t eol = r.raw.find("\r\n", pos);
        const std::string line = r.raw.substr(pos, eol - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            r.headers[name] = value;
        }
        pos = eol + 2;
    }
    r.body = r.raw.substr(end + 4);
    return r;
}

} // namespace nettest
