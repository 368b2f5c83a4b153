#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/discovery/scanner.hpp"
#include "orv/links/connection.hpp"
#include "orv/pysem/value.hpp"

// What a communication service is made of: one scanner per interface and, per interface, how
// a link is made. The links and scanners of each interface plug in here.
namespace orv {

struct ScannerSlot {
    DevInterface interface;
    std::shared_ptr<DevScanner> scanner;
};

// Builds an unopened link from its target: the address for LAN and COM port, the serial
// number for USB.
using LinkMaker = std::function<std::shared_ptr<DevConnection>(const Value& target)>;

// The scanners a new service owns, in lookup order (LAN, COM port, USB); interfaces whose
// scanner this build lacks are left out.
std::vector<ScannerSlot> defaultScanners();

// The maker a new service uses for one interface; empty when this build has no link for it.
// Process-wide so that tests can stand a fake link in for an interface.
LinkMaker linkMaker(DevInterface interface);
// An empty maker restores the built-in one.
void setLinkMaker(DevInterface interface, LinkMaker maker);

}  // namespace orv
