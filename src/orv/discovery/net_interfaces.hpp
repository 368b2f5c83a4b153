#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orv {

// One IPv4 address of a network interface, with that interface's state.
struct NetAddress {
    std::string interface;
    std::string address;  // dotted text
    std::string netmask;
    std::string broadcast;  // empty when the interface has none
    bool up = false;
};

// Lists the IPv4 addresses of the computer's network interfaces: interfaces in enumeration
// order, each interface's addresses in order. Throws OSError when the system cannot list them.
class NetInterfaceLister {
public:
    virtual ~NetInterfaceLister() = default;
    virtual std::vector<NetAddress> ipv4Addresses() = 0;
};

// The operating system's list (getifaddrs). An interface counts as up when it is
// administratively up and has a carrier, so a cable-less port is not probed.
std::shared_ptr<NetInterfaceLister> systemNetInterfaces();

}  // namespace orv
