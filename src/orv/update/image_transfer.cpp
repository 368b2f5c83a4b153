/*
 * Sends a loaded image to the boot loader by TFTP and reports the outcome as a RetType. transmit
 * checks the header's transfer type and that an image is present, probes the firewall if asked,
 * then calls send, which picks the time-out and runs the upload. TFTP errors come back as
 * exceptions and are worded by kind. An active firewall does not stop the transfer; the probe's
 * result only shapes the message after a failure.
 */
#include "orv/update/image_transfer.hpp"

#include "orv/base/clock.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/log/log.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/update/firewall_probe.hpp"

namespace orv::dfu {

namespace {

// The file name in every upload request, whatever image is sent.
constexpr const char* kRemoteName = "hello.txt";
constexpr const char* kFailed = "DFU transmission failed";

const log::Logger& logger() {
    static constinit const OnFirstUse<log::Logger> dfu{[] { return log::Logger("DFU"); }};
    return *dfu;
}

// For keys that must exist: a missing one throws, where optionalEntry returns nullptr.
const Value& entry(const Dict& dict, const char* key) { return dict.at(Value(key)); }

const Value* optionalEntry(const Dict& dict, const char* key) { return dict.find(Value(key)); }

// The header of a container; nullptr for a bare image.
const Dict* headerOf(const Dict& description) {
    const Value* header = optionalEntry(description, "header");
    // An empty header is falsy and counts as a bare image, for which transmit skips the type
    // check. The pointer returned leads into `description` and lives no longer than it.
    if (!header || !pysem::truthy(*header) || !header->isDict()) return nullptr;
    return &header->asDict();
}

std::string banner() { return "\r\n" + std::string(71, '*') + "\r\n"; }

std::string framedFailure(const std::string& advice) {
    const std::string frame(45, '*');
    return "\r\n" + frame + "\r\nTFTP exception occurs! " + advice +
           "\r\nReboot device and retry again\r\n" + frame + "\r\n";
}

std::string tftpFailure(bool checkedFirewall, const Dict& firewall) {
    std::string advice = "Please check your firewall or network";
    if (checkedFirewall) {
        bool anyOn = false;
        // One truthy entry among the probe's results is enough to mention the firewall.
        for (const Value& on : firewall.values()) anyOn = anyOn || pysem::truthy(on);
        advice += std::string(". ") + (anyOn ? "Detected firewall activated, " : "");
    }
    return framedFailure(advice);
}

// The request was refused outright: waiting longer would not help, and the place says why.
std::string noBootLoader(const tftp::NoServer& e) {
    return framedFailure("No boot loader answers at " + e.where + " (" + e.reason +
                         "): is the device in DFU mode?");
}

// The boot loader took part of the image and went away (it restarted, or lost power).
std::string brokenOff(const tftp::BrokenOff& e) {
    return framedFailure("The boot loader at " + e.where + " stopped answering after " +
                         std::to_string(e.acknowledged) + " of " + std::to_string(e.total) +
                         " bytes (" + e.reason + "): the transfer was broken off");
}

// The two kinds that carry their own place and reason are tried first; any other TFTP error gets
// the general firewall and network advice.
std::string tftpMessage(const tftp::TftpError& e, bool checkedFirewall, const Dict& firewall) {
    if (const auto* refused = dynamic_cast<const tftp::NoServer*>(&e))
        return noBootLoader(*refused);
    if (const auto* broken = dynamic_cast<const tftp::BrokenOff*>(&e)) return brokenOff(*broken);
    return tftpFailure(checkedFirewall, firewall);
}

// Relies on transmit having checked that the data and both description entries exist;
// dereferencing an empty `image.data` would be undefined.
void send(const LoadedImage& image, const TransferSettings& settings, const Dict* header) {
    tftp::Upload upload;
    upload.host = image.address;
    upload.port = settings.port;
    upload.filename = kRemoteName;
    // TFTP options travel as text, hence the conversion of the length and the hash.
    upload.options = {{"blksize", "512"},
                      {"tsize", pysem::str(entry(*image.description, "image_length"))},
                      {"md5", pysem::str(entry(*image.description, "image_hash"))}};
    Value timeout = settings.timeout;
    // Follows the value chosen below, so that an error names the setting or the header entry at
    // fault.
    std::string what = "timeout";
    const Value* fromHeader = header ? optionalEntry(*header, "transmit_timeout") : nullptr;
    // An entry of None leaves the caller's time-out in force.
    if (fromHeader && !fromHeader->isNone()) {
        logger().info("Update transmission timeout to {}s", pysem::str(*fromHeader));
        timeout = *fromHeader;
        what = "header \"transmit_timeout\"";
    }
    logger().info("{}",
                  pysem::percentFormat("TFTP transmission start with timeout: %.1fs", timeout));
    // A header time-out of 0 throws ValueError here, before anything is sent, and transmit turns
    // it into ERROR_DFU_TRANSMIT.
    upload.timeout = transferSeconds(timeout, what);
    tftp::upload(upload, *image.data, settings.progress, settings.sockets);
}

}  // namespace

double transferSeconds(const Value& timeout, const std::string& what) {
    const double seconds = checkedSeconds(timeout, what);
    // Only zero is tested here; the other limits are left to checkedSeconds.
    if (seconds == 0) throw ValueError(what + " must be more than 0");
    return seconds;
}

RetType transmit(const LoadedImage& image, const TransferSettings& settings) {
    const Dict* header = headerOf(*image.description);
    if (header) {
        // Looked up outside the try block, so the KeyError for a missing entry reaches the caller
        // instead of becoming a RetType.
        const Value& kind = entry(*header, "dfu_type");
        // A value that is not text is refused like an unknown type, without asStr being called on
        // it.
        if (!(kind.isStr() && kind.asStr() == "STM_TFTP")) {
            std::string message = "DFU type not support: " + pysem::str(kind);
            logger().error("{}", message);
            return RetType(RetCode::ERROR_DFU_TYPE, message);
        }
    }
    // Declared before the try block because the handler reads it; it is still empty if the failure
    // came before the probe.
    Dict firewall;
    try {
        // Without a loaded image there is nothing to announce or send.
        if (!image.data || !optionalEntry(*image.description, "image_length") ||
            !optionalEntry(*image.description, "image_hash"))
            throw ValueError("No firmware image loaded: load and check one first");
        if (settings.checkFirewall)
            firewall = settings.probeFirewall ? settings.probeFirewall(image.address)
                                              : firewall::probe(firewall::currentHost());
        send(image, settings, header);
    } catch (const tftp::TftpError& e) {
        // The original text is kept at debug level, since the message returned is reworded.
        logger().debug("{}", e.what());
        const std::string message = tftpMessage(e, settings.checkFirewall, firewall);
        logger().error("{}", message);
        return RetType(RetCode::ERROR_DFU_TRANSMIT, message);
    } catch (const std::exception&) {
        // The ValueErrors for a missing image or a bad time-out end here as well; the caller gets
        // the fixed text without the reason.
        log::logFailure(logger(), "DFU transmission exception");
        return RetType(RetCode::ERROR_DFU_TRANSMIT, kFailed);
    }
    // Success covers the transfer alone: nothing here waits for the flashing or the reboot.
    logger().info("{}TFTP transmission completed ! Waiting for device flashing and reboot...{}",
                  banner(), banner());
    return RetType();
}

}  // namespace orv::dfu
