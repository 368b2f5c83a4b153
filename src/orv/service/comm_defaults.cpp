/*
 * Supplies what a communication service is built from by default: a scanner for each of three
 * interfaces and, per interface, a function that makes a link. linkMaker looks in a process-wide
 * table of replacements first and falls back to the built-in choice, and setLinkMaker changes that
 * table. Both take the same mutex, so lookups and replacements may come from different threads.
 */
#include "orv/service/comm_defaults.hpp"

#include <map>
#include <mutex>

#include "orv/discovery/lan_scanner.hpp"
#include "orv/discovery/serial_scanner.hpp"
#include "orv/discovery/usb_scanner.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/links/serial_connection.hpp"
#include "orv/links/tcp_connection.hpp"
#include "orv/links/usb_connection.hpp"

namespace orv {

namespace {

ForkSafeMutex& makersMutex() {
    // constinit sets the wrapper up before any dynamic initialisation, so a call from another
    // file's static constructor finds it ready.
    static constinit OnFirstUse<ForkSafeMutex> m;
    return *m;
}

std::map<DevInterface, LinkMaker>& replacedMakers() {
    static constinit OnFirstUse<std::map<DevInterface, LinkMaker>> makers;
    return *makers;
}

// The link class each interface opens.
LinkMaker builtInMaker(DevInterface interface) {
    switch (interface) {
        case DevInterface::LAN:
            return [](const Value& address) { return std::make_shared<TcpConnection>(address); };
        case DevInterface::COMPORT:
            return [](const Value& port) { return std::make_shared<ComPortConn>(port); };
        case DevInterface::USB:
            return [](const Value& sn) { return std::make_shared<UsbConnection>(sn); };
        default:
            return {};
    }
}

}  // namespace

std::vector<ScannerSlot> defaultScanners() {
    return {ScannerSlot{DevInterface::LAN, std::make_shared<LanScanner>()},
            ScannerSlot{DevInterface::COMPORT, std::make_shared<ComPortScanner>()},
            ScannerSlot{DevInterface::USB, std::make_shared<UsbScanner>()}};
}

LinkMaker linkMaker(DevInterface interface) {
    std::lock_guard lock(makersMutex());
    auto it = replacedMakers().find(interface);
    // Returned by value: the caller runs its own copy after the lock is released, and a later
    // replacement does not affect it.
    return it != replacedMakers().end() ? it->second : builtInMaker(interface);
}

void setLinkMaker(DevInterface interface, LinkMaker maker) {
    std::lock_guard lock(makersMutex());
    if (maker) {
        replacedMakers()[interface] = std::move(maker);
    } else {
        // Erasing an interface that was never replaced does nothing, so a restore may be repeated.
        replacedMakers().erase(interface);
    }
}

}  // namespace orv
