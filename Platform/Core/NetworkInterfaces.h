// The host's network interfaces with their IPv4 addresses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct InterfaceAddress {
    std::string name;    // "eth0", "lo"
    std::string address; // dotted decimal
    bool up = false;
    bool loopback = false;
};

// Every IPv4 address of every interface, in the order the system lists them; empty when
// the list cannot be read.
std::vector<InterfaceAddress> ipv4Interfaces();

// The IPv4 address of the interface named `name`: the last one the list gives for that
// name. With no name: the first address of an interface that is up and not loopback.
// Nothing when there is none.
std::optional<std::string> ipv4AddressOf(const std::vector<InterfaceAddress>& list,
                                         const std::string& name);
std::optional<std::string> ipv4AddressOf(const std::string& name);

} // namespace platform
