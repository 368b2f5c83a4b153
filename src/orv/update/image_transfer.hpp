#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orv/base/ret_type.hpp"
#include "orv/discovery/udp_socket.hpp"
#include "orv/pysem/value.hpp"
#include "orv/update/tftp_client.hpp"

// Sends a loaded firmware image to the instrument's boot loader by TFTP, after asking the
// host firewall whether it may get in the way.
namespace orv::dfu {

// What the transfer reads of the update object.
struct LoadedImage {
    std::string address;      // the instrument's
    const Dict* description;  // the load result: "header", "image_length", "image_hash"
    std::optional<std::string_view> data;  // the image; none before one was loaded
};

struct TransferSettings {
    bool checkFirewall = true;
    Value timeout = Value(14);  // seconds; a "transmit_timeout" in the header replaces it
    tftp::Progress progress;
    // Fixed for the boot loader; replaceable for tests only.
    int port = 69;
    std::function<Dict(const std::string& address)> probeFirewall;  // default: the host's
    DatagramSocketFactory sockets = systemDatagramSockets();
};

// A transfer time-out in seconds: a wait as checkedSeconds() takes it, and more than 0, since
// a reply takes some time to come. Throws as checkedSeconds() does; `what` names the value.
double transferSeconds(const Value& timeout, const std::string& what);

// OK, ERROR_DFU_TYPE for an image the boot loader cannot take by TFTP, or ERROR_DFU_TRANSMIT.
// A header without "dfu_type" raises KeyError.
RetType transmit(const LoadedImage& image, const TransferSettings& settings);

}  // namespace orv::dfu
