/*
 * Takes an instrument through the steps on either side of an image transfer. setToDFUMode sends
 * the switching commands through the held service, disconnects and sleeps through the restart;
 * waitAndVerify counts down the flash time and asks for the running version over a separate link.
 * processDFUInDFUMode chains header check, transfer and verification, stopping at the first
 * failure. Wait times stated in the loaded header take precedence over the caller's, so the image
 * has to be loaded before these steps look them up.
 */
#include "orv/update/dfu_flow.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/ascii.hpp"
#include "orv/update/dfu_refusal.hpp"
#include "orv/update/version_proof.hpp"

namespace orv::update {

namespace {

constexpr const char* kVerifyFailed =
    "[DFU] Post DFU verification failed, could not reconnect to device";
// Attempts made by waitAndVerify; each failed one is followed by a two-second sleep, the last
// included.
constexpr int kTries = 3;

std::string secondsText(const Value& v) { return pysem::str(v); }

// An instrument that will not do what a command asks answers "ERR" or "ERROR ..." to it.
bool statesError(const RetType& r) {
    // A failed send or a reply that is not text does not count as a refusal, so the command loop
    // carries on after it.
    if (!r.ok() || !r.data.isStr()) return false;
    // Stripping, cutting to three characters and upper-casing lets " error 5" match as "ERR".
    return ascii::upper(pysem::strip(r.data.asStr()).substr(0, 3)) == "ERR";
}

// Closes the link on every way out, errors of the link layer included.
struct ClosingLink {
    std::unique_ptr<DfuLink> link;
    ~ClosingLink() {
        try {
            // Nothing may leave this destructor: an exception escaping it would terminate the
            // process. A stop request that arrives here is reported instead.
            link->closeConnection();
        } catch (const StopRequest& stop) {
            reportIgnoredStop(stop, "DFU link close");
        } catch (...) {
        }
    }
};

// The instrument answering is not enough: it must run the image just sent.
RetType verified(const Dfu& dfu, const Value& fw_ver_before, const Value& answer) {
    // Parsed up front because both outcomes return the running version as data, the mismatch under
    // RetCode::ERROR.
    VER now = versionOf(answer);
    if (std::optional<std::string> mismatch = versionMismatch(answer, imageVersion(dfu))) {
        const std::string msg = "[DFU] Post DFU verification failed, FW version " + *mismatch;
        dfuLogger().error("{}", msg);
        return RetType(RetCode::ERROR, msg, versionValue(std::move(now)));
    }
    const std::string old = fw_ver_before.isNone() ? "None" : versionOf(fw_ver_before).str();
    dfuLogger().info("{}[DFU] Done! FW ver: {} -> {}{}", banner(), old, now.str(), banner());
    return RetType(RetCode::OK, std::nullopt, versionValue(std::move(now)));
}

}  // namespace

std::string banner() { return "\r\n" + std::string(71, '*') + "\r\n"; }

Value headerSeconds(const Dfu& dfu, const char* key) {
    // A missing header, one that is not a dictionary, and an absent or null entry all give None,
    // which callers take as "use the argument instead".
    const Value* header = dfu.dfuStruct().asDict().find("header");
    if (!header || !header->isDict()) return {};
    const Value* v = header->asDict().find(key);
    if (!v || v->isNone()) return {};
    // Called for its check alone; the entry goes back unconverted, so a log line can show it as
    // the header holds it.
    checkedSeconds(*v, std::string("header \"") + key + "\"");
    return *v;
}

// Exact: a checked wait is a whole number of seconds well within a double's integers.
std::int64_t wholeSeconds(const Value& seconds, const std::string& what) {
    // Truncation goes towards zero: 12.9 becomes 12.
    return static_cast<std::int64_t>(std::trunc(checkedSeconds(seconds, what)));
}

void countdown(std::int64_t wait_s) {
    // Two steps a second: a wait of 12 makes 24 steps, the first showing 04% (1/24) and the last
    // 100%. A wait of zero writes nothing.
    const std::int64_t steps = 2 * wait_s;
    for (std::int64_t i = 0; i < steps; ++i) {
        const auto percent = static_cast<std::int64_t>(static_cast<double>(i + 1) /
                                                       static_cast<double>(steps) * 100.0);
        console::write(fmt::format("{:02d}%\r", percent));
        clock().sleep(0.5);
    }
}

Value setToDFUMode(Dfu& dfu, DfuPeers& peers, const Value& cmd_list, const Value& reboot_time) {
    if (!cmd_list.isList()) throw TypeError("cmd_list must be a list, not " + cmd_list.typeName());
    // A bad wait stops the call before the instrument is touched, not after the reboot command.
    const Value header_wait = headerSeconds(dfu, "reboot_time");
    // The caller's reboot_time is checked only when the header states none.
    const double wait =
        header_wait.isNone() ? checkedSeconds(reboot_time, "reboot_time") : header_wait.asFloat();
    Value before("");
    if (dfu.commServ().isNone()) {
        dfuLogger().warning("QEXCommService is not initialized, initialize it first");
        // Stored in the object before connecting, because peers.service() finds the service
        // through the held value.
        dfu.setCommServ(peers.newService());
        if (!peers.service(dfu.commServ())->connectDevice(dfu.sn(), dfu.address()).ok()) {
            dfuLogger().info("Device connect failed");
            return {};
        }
    }
    // Fetched after the block above, which may just have given the object its service.
    std::shared_ptr<DfuCommService> service = peers.service(dfu.commServ());
    dfuLogger().info("Device into DFU mode");
    for (const Value& command : cmd_list.items()) {
        const std::string text = pysem::str(command);
        RetType r = service->sendDevice(dfu.sn(), text);
        // A version query is recognised by its text, and its answer is parsed as a version without
        // the refusal test.
        if (text.find("QUERY_FW_VERSION") == std::string::npos) {
            if (!statesError(r)) continue;
            // Whatever follows would only reboot it into the firmware it runs.
            dfuLogger().error("[DFU] Device refused to enter DFU mode: {} -> {}",
                              pysem::strip(text), pysem::str(r.data));
            service->disConnDevice(dfu.sn());
            return {};
        }
        // A reply without data is parsed as the text "None".
        VER ver = versionOf(r.data.isNone() ? Value("None") : r.data);
        dfuLogger().info("FW version before upgrade: {}", ver.str());
        before = versionValue(std::move(ver));
    }
    service->disConnDevice(dfu.sn());
    if (!header_wait.isNone())
        dfuLogger().info("Update reboot time to {}s", secondsText(header_wait));
    clock().sleep(wait);
    return before;
}

RetType waitAndVerify(const Dfu& dfu, DfuPeers& peers, const Value& fw_ver_before,
                      const Value& wait_s) {
    // The caller's wait is checked even when the header's value then replaces it, so a bad wait_s
    // fails either way.
    std::int64_t wait = wholeSeconds(wait_s, "wait_s");
    const Value header_wait = headerSeconds(dfu, "update_time");
    if (!header_wait.isNone()) wait = wholeSeconds(header_wait, "header \"update_time\"");
    dfuLogger().info("[DFU] Waiting {}s for device to flash and reboot...", wait);
    countdown(wait);
    // Owned outside the loop, so one link serves all attempts and is closed on return or throw.
    ClosingLink conn{peers.newLink(pysem::str(dfu.address()))};
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (conn.link->initConnection()) {
            RetType r = conn.link->sendCmd("QUERY_FW_VERSION \r\n");
            // The first successful reply settles the outcome; a version mismatch is not retried.
            if (r.ok()) return verified(dfu, fw_ver_before, r.data);
        }
        clock().sleep(2.0);
    }
    dfuLogger().error("{}", kVerifyFailed);
    return RetType(RetCode::ERROR, kVerifyFailed);
}

RetType processDFUInDFUMode(Dfu& dfu, DfuPeers& peers, const Value& image_path,
                            const std::function<RetType()>& transmit, const Value& fw_ver_before) {
    if (!image_path.isStr())
        throw TypeError("image_path must be str, not " + image_path.typeName());
    if (!dfu.inDfu().asBool()) {
        const char* msg = "[DFU] Device is not in DFU mode";
        dfuLogger().error("{}", msg);
        return RetType(RetCode::ERROR, msg);
    }
    // Has to come before the transfer: it also loads the image into the object, and waitAndVerify
    // later reads update_time and the expected version from there.
    RetType checked = dfu.checkDFUHeader(image_path);
    if (!checked.ok()) {
        dfuLogger().error("[DFU] Invalid DFU image header -> quit");
        return checked;
    }
    dfuLogger().info("[DFU] Device already in DFU mode, transmitting image directly...");
    RetType sent = transmit();
    if (!sent.ok()) {
        dfuLogger().error("[DFU] DFU transmission failed -> quit");
        return sent;
    }
    return waitAndVerify(dfu, peers, fw_ver_before);
}

}  // namespace orv::update
