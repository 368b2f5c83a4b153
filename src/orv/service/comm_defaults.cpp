#include "orv/service/comm_defaults.hpp"

#include <map>
#include <mutex>

#include "orv/discovery/lan_scanner.hpp"

namespace orv {

namespace {

std::mutex makersMutex;

std::map<DevInterface, LinkMaker>& replacedMakers() {
    static std::map<DevInterface, LinkMaker> makers;
    return makers;
}

// The links each interface opens by default. Serial and USB scanners join defaultScanners()
// the same way.
LinkMaker builtInMaker(DevInterface) { return {}; }

}  // namespace

std::vector<ScannerSlot> defaultScanners() {
    return {ScannerSlot{DevInterface::LAN, std::make_shared<LanScanner>()}};
}

LinkMaker linkMaker(DevInterface interface) {
    std::lock_guard lock(makersMutex);
    auto it = replacedMakers().find(interface);
    return it != replacedMakers().end() ? it->second : builtInMaker(interface);
}

void setLinkMaker(DevInterface interface, LinkMaker maker) {
    std::lock_guard lock(makersMutex);
    if (maker) {
        replacedMakers()[interface] = std::move(maker);
    } else {
        replacedMakers().erase(interface);
    }
}

}  // namespace orv
