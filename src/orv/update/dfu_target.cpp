/*
 * Reads scan lines into a table, picks the instrument to update and afterwards checks which
 * version it runs. findTargetDevice passes the lines to parseDfuScan one at a time, merges the
 * results and returns the first entry that fits the given serial number and address. postDFUCheck
 * needs the address alone: it waits, opens a link and compares the reported version with the
 * image's.
 */
#include "orv/update/dfu_target.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/update/dfu.hpp"
#include "orv/update/dfu_flow.hpp"
#include "orv/update/dfu_refusal.hpp"

namespace orv::update {

namespace {

std::pair<std::string, ScanEntry> parseLine(const Value& line) {
    if (!line.isStr()) throw TypeError("scan line must be str, not " + line.typeName());
    // "A1, host, 3, DFU" gives the key "A1" and an entry with address "host", type 3 and inDfu
    // true.
    std::vector<std::string> fields = pysem::split(line.asStr(), ',');
    if (fields.size() < 3) throw ValueError("malformed scan line: " + pysem::repr(line));
    // The DFU mark counts only as the fourth of exactly four fields; with three fields inDfu is
    // false.
    ScanEntry entry{pysem::strip(fields[1]),
                    Value::integer(pysem::intText(pysem::strip(fields[2]))),
                    fields.size() == 4 && pysem::strip(fields[3]) == "DFU"};
    return {pysem::strip(fields[0]), std::move(entry)};
}

void logEntry(const std::string& sn, const ScanEntry& e) {
    const log::Logger& log = dfuLogger();
    log.info("[SCAN] SN          : {}", sn);
    log.info("[SCAN] ADDRESS     : {}", e.address);
    log.info("[SCAN] DEVICE_TYPE : {}", pysem::str(e.devType));
    log.info("[SCAN] DFU_STATUS  : {}", e.inDfu ? "True" : "False");
}

std::string textForm(const Value& v) {
    // A held VER is shown through its own str(); other values take the general text form.
    if (auto held = v.asNative<VER>()) return held->str();
    return pysem::str(v);
}

// None and the empty text both mean that the option was not given.
bool given(const Value& v) { return !v.isNone() && !(v.isStr() && v.asStr().empty()); }

// Two IPv4 addresses in any accepted spelling are the same host; other texts compare as text.
bool sameAddress(const std::string& a, const std::string& b) {
    in_addr x{}, y{};
    // The numeric comparison needs both texts to parse as IPv4; a host name on either side leads
    // to the exact text comparison.
    if (inet_pton(AF_INET, a.c_str(), &x) == 1 && inet_pton(AF_INET, b.c_str(), &y) == 1) {
        return x.s_addr == y.s_addr;
    }
    return a == b;
}

Value targetOf(const std::string& sn, const ScanEntry& e) {
    return Value(
        Dict{{"sn", sn}, {"address", e.address}, {"dev_type", e.devType}, {"in_dfu", e.inDfu}});
}

}  // namespace

ScanTable parseDfuScan(ValueList& dev_list) {
    ScanTable table;
    // Collected aside and moved into dev_list after the loop, so a line that throws halfway leaves
    // the caller's list untouched.
    ValueList normalised;
    for (const Value& line : dev_list) {
        auto [sn, entry] = parseLine(line);
        // Rebuilt without the blanks around fields: "A1, host, 3, DFU" becomes "A1,host,3,DFU".
        // This and the logging come before the entry is moved into the table.
        std::string text = sn + "," + entry.address + "," + pysem::str(entry.devType);
        if (entry.inDfu) text += ",DFU";
        normalised.emplace_back(std::move(text));
        logEntry(sn, entry);
        table.set(sn, std::move(entry));
    }
    dev_list = std::move(normalised);
    return table;
}

TargetSearch findTargetDevice(const RetType& scan, const Value& target_sn, const Value& target_ip) {
    // Data that is not a sequence counts as no lines.
    const ValueList lines = scan.data.isSequence() ? scan.data.items() : ValueList{};
    if (!scan.ok() && lines.empty()) {
        dfuLogger().info(
            "[DFU] failed due to scanned empty list, please check your device or network");
        // Only a failed scan without lines sets scanEmpty; a successful scan without lines falls
        // through to the "Can not find" answer below.
        return {true, {}};
    }
    if (!scan.ok()) {
        dfuLogger().warning(
            "There is some errors while scanning but still found devices in another interface");
    }
    ScanTable table;
    for (const Value& line : lines) {
        // One bad line must not hide the instruments the others report.
        try {
            // parseDfuScan gives up its whole list on one bad line, hence a list of one for each
            // call.
            ValueList one{line};
            const ScanTable parsed = parseDfuScan(one);
            for (const auto& [sn, entry] : parsed.items()) {
                // Called before set(), so it sees the table as it was without this entry.
                warnOfTakeOver(dfuLogger(), table, sn, entry);
                table.set(sn, entry);
            }
        } catch (const Error& e) {
            dfuLogger().warning("Skipping scan line {}: {}", pysem::repr(line), e.what());
        }
    }
    dfuLogger().info("Start DFU scan/checking");
    const bool by_sn = given(target_sn), by_ip = given(target_ip);
    for (const auto& [sn, e] : table.items()) {
        console::printLine(fmt::format("SN:{}, info:('{}', {}, {})", sn, e.address,
                                       pysem::str(e.devType), e.inDfu ? "True" : "False"));
        const bool sn_ok = by_sn && pysem::str(target_sn) == sn;
        const bool ip_ok = by_ip && sameAddress(pysem::str(target_ip), e.address);
        // Each given criterion has to match: a fitting serial number with a different address is
        // skipped. With neither given nothing is chosen, yet the entries are still printed.
        if ((by_sn && !sn_ok) || (by_ip && !ip_ok) || (!by_sn && !by_ip)) continue;
        if (sn_ok) console::printLine("Found SN: " + pysem::str(target_sn));
        if (ip_ok) console::printLine("Found IP: " + pysem::str(target_ip));
        return {false, targetOf(sn, e)};
    }
    dfuLogger().error("Can not find device to DFU");
    return {false, {}};
}

bool postDFUCheck(DfuPeers& peers, const std::string& target_ip, const Value& ver,
                  const Value& wait_s, const std::optional<ImageVersion>& image) {
    // Checked before the countdown, so a bad wait fails at once.
    const std::int64_t wait = wholeSeconds(wait_s, "wait_s");
    dfuLogger().info("Waiting for {}s...", wait);
    countdown(wait);
    std::unique_ptr<DfuLink> link = peers.newLink(target_ip);
    dfuLogger().info("Trying to check connection...");
    struct Closer {
        DfuLink& l;
        ~Closer() {
            try {
                l.closeConnection();
            } catch (const StopRequest& stop) {
                reportIgnoredStop(stop, "DFU link close");
            } catch (...) {
            }
        }
    } closer{*link};
    // Outlives an attempt: after a failed or empty reply the query is repeated on the same
    // connection, without connecting again.
    bool connected = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!connected) connected = link->initConnection();
        if (connected) {
            RetType r = link->sendCmd("QUERY_FW_VERSION \n\r");
            // A failed or empty reply says nothing about what runs now: try again.
            if (r.ok() && !(r.data.isNone() || pysem::str(r.data).empty())) {
                // A version that does not match the image is final and uses up no further
                // attempts.
                if (std::optional<std::string> mismatch = versionMismatch(r.data, image)) {
                    dfuLogger().error("[DFU] FW version after upgrade {}", *mismatch);
                    return false;
                }
                // The earlier version as given: a version's own text, a text unchanged.
                const std::string from = ver.isNone() ? "" : textForm(ver) + " ";
                // With ver as the text "1.2" the line reads "1.2 -> " and the new version; with
                // None it starts at the arrow.
                dfuLogger().info("[DFU] Done! FW version after upgraded: {}-> {}", from,
                                 versionOf(r.data).str());
                return true;
            }
        }
        // Also runs after the third attempt, so a complete failure sleeps three seconds on top of
        // the countdown.
        clock().sleep(1.0);
    }
    dfuLogger().error("[DFU] FW version verification failed after retries");
    return false;
}

}  // namespace orv::update
