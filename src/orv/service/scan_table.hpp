#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/ordered_items.hpp"

namespace orv {

// Where a scanned device is reached and what it is. The type is kept as the line gave it, at
// any size: it is handed back as read, and only compared with the known types.
struct ScanEntry {
    std::string address;
    Value devType = std::int64_t{0};
    bool inDfu = false;
    bool operator==(const ScanEntry&) const = default;

    Value toValue() const;  // [address, dev_type, in_dfu]
};

// Serial number -> entry, in the order the lines arrived; a later line for the same serial
// number replaces the earlier entry in place.
class ScanTable {
public:
    using Item = OrderedItems<ScanEntry>::Item;

    void set(const std::string& sn, ScanEntry entry) { items_.set(sn, std::move(entry)); }
    const ScanEntry* find(const Value& sn) const;
    const std::vector<Item>& items() const { return items_.items(); }
    bool empty() const { return items_.empty(); }

private:
    OrderedItems<ScanEntry> items_;
};

struct ParsedScan {
    ValueList lines;  // normalised: "sn,address,type" with ",DFU" for a boot-loader line
    ScanTable table;
};

// Parses scan lines "SN,address,dev_type[,DFU]" (fields trimmed). A line that is not text,
// has no "," or whose type field is not an integer is skipped with a warning naming it. A
// serial number met again at another address takes the later entry, with a warning naming it
// and both addresses. Each entry is logged at debug level on `logger`; the caller's lines are
// only read.
ParsedScan parseScanLines(const ValueList& lines, const log::Logger& logger);

// Logs a warning when `entry` would replace the table's entry for `sn` from another address.
void warnOfTakeOver(const log::Logger& logger, const ScanTable& table, const std::string& sn,
                    const ScanEntry& entry);

// The power detector's lines never count as boot-loader lines: its type field decides.
void clearDfuOfPowerDetectors(const ValueList& normalised_lines, ScanTable& table);

}  // namespace orv
