/*
 * Scans for devices and keeps what was found in scanInfo_, keyed by serial number. scan first
 * deinitialises registered devices, then takes a result from the host's callback or from the
 * communication port. absorbScan parses that result and replaces the whole table, which scanEntry
 * and getScanInfo read later. The table is exchanged and searched under tables_; a scan refused
 * before parsing leaves the earlier table in place.
 */
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/core_service.hpp"

namespace orv {

namespace {

// Bools count as integers, as in Python, but an enum member does so only when its type is an
// IntEnum.
bool isIntegerKind(const Value& v) {
    if (v.isInt() || v.isBool()) return true;
    return v.isEnum() && v.asEnum().type->kind == EnumKind::IntEnum;
}

// A plain integer becomes the DevInterface flag set of that value, as DevInterface(n) does;
// any other value is passed on as it is.
Value interfaceArgument(const Value& interface) {
    if (!isIntegerKind(interface)) return interface;
    const std::int64_t n = pysem::clampedInt(interface);
    std::int64_t all = 0;
    for (const auto& member : EnumTraits<DevInterface>::type().members) all |= member.second;
    // Bits outside the union of all members are refused: if the members were 1, 2 and 4, the union
    // would be 7, so 5 would pass and 8 would not, since 8 & ~7 is 8.
    if (n < 0 || (n & ~all) != 0)
        throw ValueError(pysem::repr(interface) + " is not a valid DevInterface");
    return Value(EnumMember{&EnumTraits<DevInterface>::type(), n});
}

// A value of another type, such as an integer, does not count as empty, so absorbScan goes on to
// report it as an invalid result.
bool hasNoLines(const Value& data) {
    return data.isNone() || (data.isSequence() && data.items().empty());
}

bool keeps(const ValueList& keep_devs, const Value& sn) {
    for (const Value& kept : keep_devs) {
        if (kept == sn) return true;
    }
    return false;
}

}  // namespace

RetType CoreService::scanDevices(const Value& interface, const ScanCallback& callback,
                                 const ValueList& keep_devs) {
    return scan(interface, callback, keep_devs).result;
}

ScanOutcome CoreService::scan(const Value& interface, const ScanCallback& callback,
                              const ValueList& keep_devs) {
    bool host_scan = static_cast<bool>(callback);
    for (const Value& sn : registeredSerials()) {
        // keep_devs is honoured only when the host does the scan; a scan through the port
        // deinitialises every registered device.
        if (host_scan && keeps(keep_devs, sn)) continue;
        DeInitDev(sn);
    }
    Value iface = interfaceArgument(interface);
    if (host_scan) return absorbScan(callback(ScanMode::SCAN_NORMAL, iface));
    std::shared_ptr<CommPort> port = comm();
    if (!port) {
        return {RetType(RetCode::ERROR_COMM_NOT_INIT,
                        "No communication service: set a web callback first"),
                false};
    }
    return absorbScan(port->scanDevices(ScanMode::SCAN_NORMAL, iface));
}

// The outcome's flag is false only when the data is not a list. A failed scan without lines is
// returned unchanged with the flag true.
ScanOutcome CoreService::absorbScan(RetType result) {
    if (!result.ok()) {
        if (hasNoLines(result.data)) return {std::move(result), true};
        logger_.warning(
            "There is some errors while scanning but still found devices in another "
            "interface");
    }
    // An OK result whose data is None also ends here, because the test for missing lines applies
    // to failed results only.
    if (!result.data.isList()) {
        std::string message = "Invalid scan result: " + pysem::repr(result.data);
        logger_.error("{}", message);
        return {RetType(RetCode::ERROR_SCAN, message), false};
    }
    ParsedScan parsed = parseScanLines(result.data.items(), logger_);
    clearDfuOfPowerDetectors(parsed.lines, parsed.table);
    {
        // Parsing is done before the lock is taken, so readers wait only for the move and see
        // either the old table or the new one.
        std::lock_guard lock(tables_);
        scanInfo_ = std::move(parsed.table);
    }
    // Only the data is replaced: a scan that failed on one interface but found devices on another
    // keeps its error code along with the parsed lines.
    result.data = Value(std::move(parsed.lines));
    return {std::move(result), true};
}

std::optional<ScanEntry> CoreService::scanEntry(const Value& sn) const {
    std::lock_guard lock(tables_);
    const ScanEntry* entry = scanInfo_.find(sn);
    // The entry is copied while the lock is held, since the pointer would not survive a later scan
    // replacing the table.
    return entry ? std::optional<ScanEntry>(*entry) : std::nullopt;
}

RetType CoreService::notScanned(const Value& sn) const {
    std::string message = "CAN NOT find key:'" + pysem::str(sn) + "' from scan result";
    logger_.error("{}", message);
    return RetType(RetCode::ERROR_SCAN, message);
}

// An sn of None selects every entry; an unknown sn is an error whatever the filter. A filter that
// is not a ScanFilter member filters nothing, while ScanFilter::NONE gives an empty dict with OK.
RetType CoreService::getScanInfo(const Value& sn, const Value& filter) const {
    std::vector<ScanTable::Item> chosen;
    if (!sn.isNone()) {
        std::optional<ScanEntry> entry = scanEntry(sn);
        if (!entry) return notScanned(sn);
        chosen.emplace_back(sn.asStr(), *entry);
    } else {
        chosen = scanInfo().items();
    }
    Dict answer;
    bool is_filter = filter.isEnum<ScanFilter>();
    for (const auto& [key, entry] : chosen) {
        if (is_filter) {
            ScanFilter f = filter.as<ScanFilter>();
            if (f == ScanFilter::NONE) break;
            if (f == ScanFilter::NORMAL && entry.inDfu) continue;
            if (f == ScanFilter::DFU && !entry.inDfu) continue;
        }
        answer.set(key, entry.toValue());
    }
    return RetType(RetCode::OK, std::nullopt, Value(std::move(answer)));
}

}  // namespace orv
