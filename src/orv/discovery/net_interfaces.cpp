/*
 * Reads the system's interface list in one call and turns it into a flat list of IPv4 addresses
 * grouped by interface. The lister owns the system's list only while collect copies text and flags
 * out of it, so the result outlives it. It keeps no state between calls, so each call sees the
 * interfaces afresh.
 */
#include "orv/discovery/net_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "orv/discovery/os_error.hpp"

namespace orv {

namespace {

// Carrier as netlink reports it (linux/if.h); some kernels leave IFF_RUNNING out of the
// flags getifaddrs receives.
constexpr unsigned kLowerUp = 0x10000;

bool isUp(unsigned flags) { return (flags & IFF_UP) && (flags & (IFF_RUNNING | kLowerUp)); }

std::string dotted(const sockaddr* sa) {
    // A missing netmask or broadcast address arrives here as null and becomes empty text.
    if (sa == nullptr || sa->sa_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
}

class GetifaddrsLister : public NetInterfaceLister {
public:
    std::vector<NetAddress> ipv4Addresses() override {
        ifaddrs* head = nullptr;
        if (getifaddrs(&head) != 0) throw osError(errno);
        // Frees the list even when collect throws.
        std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(head, &freeifaddrs);
        return collect(owned.get());
    }

private:
    // getifaddrs lists all link-level entries before the IPv4 ones; grouping by the order in
    // which interface names first appear gives the interfaces' own order.
    static std::vector<NetAddress> collect(const ifaddrs* head) {
        std::vector<std::string> order;
        std::vector<NetAddress> found;
        for (const ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
            // The name is noted before the IPv4 filter below, so link-level entries lo, eth0 put
            // lo first even if eth0's IPv4 entry comes earlier.
            if (std::find(order.begin(), order.end(), it->ifa_name) == order.end())
                order.emplace_back(it->ifa_name);
            if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
            const bool up = isUp(it->ifa_flags);
            // Without the flag, the same field can hold a point-to-point peer's address, which
            // must not pass for a broadcast address.
            const sockaddr* brd = (it->ifa_flags & IFF_BROADCAST) ? it->ifa_broadaddr : nullptr;
            found.push_back(NetAddress{it->ifa_name, dotted(it->ifa_addr), dotted(it->ifa_netmask),
                                       dotted(brd), up});
        }
        std::vector<NetAddress> ordered;
        // An interface without IPv4 addresses adds nothing here.
        for (const std::string& name : order) {
            for (const NetAddress& a : found)
                if (a.interface == name) ordered.push_back(a);
        }
        return ordered;
    }
};

}  // namespace

std::shared_ptr<NetInterfaceLister> systemNetInterfaces() {
    return std::make_shared<GetifaddrsLister>();
}

}  // namespace orv
