/*
 * Runs one firmware update from the command line: scan, pick the target, check the image, enter
 * DFU mode, transmit, then check the device afterwards. Each step needs the one before, and the
 * first failure ends the run with kFailed. The Dfu object carries the checked image and its header
 * from the check to the later steps. Both the peers and the transmit step are passed in by the
 * caller.
 */
#include "orv/update/dfu_command_line.hpp"

#include <fmt/format.h>

#include "orv/base/clock.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/update/dfu_flow.hpp"
#include "orv/update/dfu_refusal.hpp"
#include "orv/update/dfu_target.hpp"
#include "orv/update/image_transfer.hpp"

namespace orv::update {

namespace {

constexpr int kFailed = -1;

Value bootLoaderCommands() {
    return Value(ValueList{Value("QUERY_FW_VERSION \n\r"), Value("IAPEnable 1 \n\r"),
                           Value("SystemReboot \n\r")});
}

// The later steps wait on these header entries: a bad one must stop the run before the
// instrument is touched, not half-way through.
bool headerTimesUsable(const Dfu& dfu) {
    try {
        headerSeconds(dfu, "reboot_time");
        headerSeconds(dfu, "update_time");
        const Value transfer = headerSeconds(dfu, "transmit_timeout");
        // Called only for the error it may throw; the converted value is not needed yet.
        if (!transfer.isNone()) dfu::transferSeconds(transfer, "header \"transmit_timeout\"");
        return true;
    } catch (const Error& e) {
        dfuLogger().error("{}", e.what());
        return false;
    }
}

bool imageChecked(Dfu& dfu, const Value& image_path) {
    // checkDFUHeader raises TypeError for an argument that is not text, so a missing image is
    // answered here with a message instead.
    if (!image_path.isStr()) {
        dfuLogger().error("No image given (--dfu)");
        return false;
    }
    // The order matters: checkDFUHeader stores the header that headerTimesUsable then reads, and a
    // refused image never gets that far.
    return dfu.checkDFUHeader(image_path).ok() && headerTimesUsable(dfu);
}

// The scan reports neither the hardware nor the boot-loader version, so the header check
// had nothing to hold the image's windows against.
void warnUncheckedWindows(const Dfu& dfu) {
    const Value* header = dfu.dfuStruct().asDict().find("header");
    // An image without a header has no version windows, so there is nothing to warn about.
    if (!header || !header->isDict()) return;
    dfuLogger().warning(
        "Hardware and boot-loader version windows of the image not checked: the scan does not "
        "report the instrument's versions");
}

void drawProgress(std::uint64_t done, std::uint64_t total) {
    // An empty image counts as finished, which also avoids dividing by zero. The division rounds
    // down: 2 of 3 bytes shows 66%.
    const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
    console::write(fmt::format("Sending image {:3d}% ({}/{} bytes)\r", percent, done, total));
    // The carriage return keeps redrawing one line; the newline at the end stops later output from
    // overwriting it.
    if (done >= total) console::write("\n");
}

}  // namespace

RetType transmitLoadedImage(const Dfu& dfu, const tftp::Progress& progress) {
    // The struct is passed as a pointer into `dfu`, not copied, so `dfu` must stay alive and
    // unchanged until transmit returns.
    dfu::LoadedImage image{pysem::str(dfu.address()), &dfu.dfuStruct().asDict(), std::nullopt};
    if (dfu.imageData().isBytes()) image.data = dfu.imageData().asBytes();
    dfu::TransferSettings settings;
    settings.progress = progress;
    return dfu::transmit(image, settings);
}

DfuRunEnd runDfuCommandLine(const DfuCommandLine& line, DfuPeers& peers,
                            const DfuTransmit& transmit) {
    // An even word count prints the help and pauses for a second, before any scan is made.
    if (line.words % 2 == 0) {
        console::write(line.help);
        clock().sleep(1.0);
        return {kFailed};
    }
    const RetType scan = peers.service(peers.newService())->scanDevices();
    const TargetSearch found = findTargetDevice(scan, line.sn, line.ip);
    // The second field tells the caller that the scan came back empty, as distinct from finding no
    // matching device.
    if (found.scanEmpty) return {kFailed, true};
    if (found.target.isNone()) return {kFailed};

    Dfu dfu(found.target);
    if (!imageChecked(dfu, line.dfu)) {
        dfuLogger().error("Invalid DFU header");
        return {kFailed};
    }
    warnUncheckedWindows(dfu);
    // Starts as text, not None, because None from setToDFUMode is the sign of failure. A device
    // already in DFU mode keeps this starting value through to the check after the update.
    Value before("");
    if (found.target.asDict().at("in_dfu").asBool()) {
        dfuLogger().info("Device already in DFU mode");
    } else {
        before = setToDFUMode(dfu, peers, bootLoaderCommands());
        // Not in its boot loader: no transfer could reach it.
        if (before.isNone()) {
            dfuLogger().error("Device did not enter DFU mode");
            return {kFailed};
        }
    }
    // Without a progress line an empty Progress is handed over in place of drawProgress.
    if (!transmit(dfu, line.progressLine ? tftp::Progress(drawProgress) : tftp::Progress()).ok()) {
        dfuLogger().error("DFU transmission failed");
        return {kFailed};
    }
    Value wait = headerSeconds(dfu, "update_time");
    // The header may leave out its update time; the check then gets 10. A malformed entry was
    // already refused by headerTimesUsable.
    if (wait.isNone()) wait = Value(10);
    if (!postDFUCheck(peers, pysem::str(dfu.address()), before, wait, imageVersion(dfu))) {
        dfuLogger().error("Post DFU check failed");
        return {kFailed};
    }
    dfuLogger().info("{}DFU processing succeeded{}", banner(), banner());
    return {0};
}

}  // namespace orv::update
