#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"
#include "orv/update/dfu.hpp"
#include "orv/update/dfu_peers.hpp"
#include "orv/update/tftp_client.hpp"

// The firmware updater's command line once its options are parsed: find the target on the
// LAN, check the image, switch the instrument into its boot loader, send the image and read
// the new version back.
namespace orv::update {

struct DfuCommandLine {
    Value dfu, sn, ip;          // the options' values; None when not given
    std::size_t words = 1;      // command-line words, the program's name included
    std::string help;           // the option parser's help text
    bool progressLine = false;  // draw the transfer's progress: only on a terminal
};

// How the run ends: the exit status, and whether the process ends at once, without the
// host's normal shutdown (the scan found nothing at all).
struct DfuRunEnd {
    int status = 0;
    bool atOnce = false;
    bool operator==(const DfuRunEnd&) const = default;
};

using DfuTransmit = std::function<RetType(const Dfu& dfu, const tftp::Progress& progress)>;

// The object's loaded image to its boot loader, with the transfer's defaults.
RetType transmitLoadedImage(const Dfu& dfu, const tftp::Progress& progress);

DfuRunEnd runDfuCommandLine(const DfuCommandLine& line, DfuPeers& peers,
                            const DfuTransmit& transmit = transmitLoadedImage);

}  // namespace orv::update
