#include "orv/service/scan_table.hpp"

#include <optional>

#include "orv/base/enums.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv {

namespace {

std::optional<Value> typeField(const std::string& field) {
    try {
        return Value::integer(pysem::intText(pysem::strip(field)));
    } catch (const Error&) {
        return std::nullopt;
    }
}

void logEntry(const log::Logger& logger, const std::string& sn, const ScanEntry& entry) {
    const char* op = "_parseScanedResult";
    logger.debug("[{}] SN          : {}", op, sn);
    logger.debug("[{}] ADDRESS     : {}", op, entry.address);
    logger.debug("[{}] DEVICE_TYPE : {}", op, pysem::str(entry.devType));
    logger.debug("[{}] DFU_STATUS  : {}", op, entry.inDfu ? "True" : "False");
}

// The entry of a line "SN,address[,type[,DFU]]" with its serial number; nullopt for a line
// that is no text, has no "," or a type that is no integer.
std::optional<ScanTable::Item> parseLine(const Value& line) {
    if (!line.isStr()) return std::nullopt;
    std::vector<std::string> fields = pysem::split(line.asStr(), ',');
    if (fields.size() < 2) return std::nullopt;
    ScanEntry entry{pysem::strip(fields[1]), 0, false};
    if (fields.size() == 3 || fields.size() == 4) {
        std::optional<Value> type = typeField(fields[2]);
        if (!type) return std::nullopt;
        entry.devType = std::move(*type);
    }
    if (fields.size() == 4) entry.inDfu = pysem::strip(fields[3]) == "DFU";
    return ScanTable::Item{pysem::strip(fields[0]), std::move(entry)};
}

}  // namespace

// The later line still wins, but a second host answering with a known serial number would
// take the instrument's place silently: whoever reads the log learns of it.
void warnOfTakeOver(const log::Logger& logger, const ScanTable& table, const std::string& sn,
                    const ScanEntry& entry) {
    const ScanEntry* known = table.find(Value(sn));
    if (!known || known->address == entry.address) return;
    logger.warning("Serial number {} answered from {} and then from {}: the later is kept",
                   pysem::strRepr(sn), pysem::strRepr(known->address),
                   pysem::strRepr(entry.address));
}

Value ScanEntry::toValue() const { return Value::list({address, devType, inDfu}); }

const ScanEntry* ScanTable::find(const Value& sn) const {
    return sn.isStr() ? items_.find(sn.asStr()) : nullptr;
}

// A stray line (a neighbour's datagram, a host's slip) says nothing about the instruments on
// the other lines: it is named in the log and left out, not allowed to refuse the scan.
ParsedScan parseScanLines(const ValueList& lines, const log::Logger& logger) {
    ParsedScan parsed;
    for (const Value& line : lines) {
        std::optional<ScanTable::Item> item = parseLine(line);
        if (!item) {
            logger.warning("Invalid scan line, skipped: {}", pysem::repr(line));
            continue;
        }
        auto& [sn, entry] = *item;
        std::string normalised = sn + "," + entry.address + "," + pysem::str(entry.devType);
        if (entry.inDfu) normalised += ",DFU";
        parsed.lines.emplace_back(std::move(normalised));
        logEntry(logger, sn, entry);
        warnOfTakeOver(logger, parsed.table, sn, entry);
        parsed.table.set(sn, std::move(entry));
    }
    return parsed;
}

void clearDfuOfPowerDetectors(const ValueList& normalised_lines, ScanTable& table) {
    const std::string pd = std::to_string(static_cast<std::int64_t>(QEXDevType::DEV_PD_COMPORT));
    for (const Value& line : normalised_lines) {
        std::vector<std::string> fields = pysem::split(line.asStr(), ',');
        if (fields.size() < 3 || fields[2] != pd) continue;
        table.set(fields[0], ScanEntry{fields[1], pysem::parseInt(fields[2]), false});
    }
}

}  // namespace orv
