#include "orv/service/scan_table.hpp"

#include "orv/base/enums.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv {

namespace {

[[noreturn]] void badLine(const Value& line) {
    throw ValueError("Invalid scan line: " + pysem::repr(line));
}

Value typeField(const std::string& field, const Value& line) {
    try {
        return Value::integer(pysem::intText(pysem::strip(field)));
    } catch (const Error&) {
        badLine(line);
    }
}

void logEntry(const log::Logger& logger, const std::string& sn, const ScanEntry& entry) {
    const char* op = "_parseScanedResult";
    logger.debug("[{}] SN          : {}", op, sn);
    logger.debug("[{}] ADDRESS     : {}", op, entry.address);
    logger.debug("[{}] DEVICE_TYPE : {}", op, pysem::str(entry.devType));
    logger.debug("[{}] DFU_STATUS  : {}", op, entry.inDfu ? "True" : "False");
}

}  // namespace

Value ScanEntry::toValue() const { return Value::list({address, devType, inDfu}); }

const ScanEntry* ScanTable::find(const Value& sn) const {
    return sn.isStr() ? items_.find(sn.asStr()) : nullptr;
}

ParsedScan parseScanLines(const ValueList& lines, const log::Logger& logger) {
    ParsedScan parsed;
    for (const Value& line : lines) {
        if (!line.isStr()) badLine(line);
        std::vector<std::string> fields = pysem::split(line.asStr(), ',');
        if (fields.size() < 2) badLine(line);
        std::string sn = pysem::strip(fields[0]);
        ScanEntry entry{pysem::strip(fields[1]), 0, false};
        if (fields.size() == 3 || fields.size() == 4) entry.devType = typeField(fields[2], line);
        if (fields.size() == 4) entry.inDfu = pysem::strip(fields[3]) == "DFU";
        std::string normalised = sn + "," + entry.address + "," + pysem::str(entry.devType);
        if (entry.inDfu) normalised += ",DFU";
        parsed.lines.emplace_back(std::move(normalised));
        logEntry(logger, sn, entry);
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
