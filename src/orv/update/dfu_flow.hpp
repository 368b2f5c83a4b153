#pragma once

#include <functional>
#include <optional>
#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"
#include "orv/update/dfu.hpp"
#include "orv/update/dfu_peers.hpp"

// The steps around the image transfer: switching a running instrument into its boot loader,
// waiting for the flash and reading the new version back.
namespace orv::update {

// Sends `cmd_list` through the object's service (creating and connecting one when it holds
// none), disconnects and waits for the restart. Returns the version the last
// "QUERY_FW_VERSION" command read, "" when none was sent; None, with no wait, when the own
// connect failed or the instrument answered another command with an error ("ERR...").
Value setToDFUMode(Dfu& dfu, DfuPeers& peers, const Value& cmd_list,
                   const Value& reboot_time = Value(8));

// Waits for the flash, then reads the running version over a link of its own (three tries).
RetType waitAndVerify(const Dfu& dfu, DfuPeers& peers, const Value& fw_ver_before = {},
                      const Value& wait_s = Value(12));

// The whole update of an instrument that already sits in its boot loader. `transmit` is the
// object's transfer with its defaults.
RetType processDFUInDFUMode(Dfu& dfu, DfuPeers& peers, const Value& image_path,
                            const std::function<RetType()>& transmit,
                            const Value& fw_ver_before = {});

// Writes "NN%" + carriage return every half second for `wait_s` seconds.
void countdown(std::int64_t wait_s);

// Carriage return, line feed, 71 asterisks, carriage return, line feed: frames an outcome.
std::string banner();

// A header entry that stands for seconds: None when absent or null; refused as
// checkedSeconds() refuses a wait, naming the entry.
Value headerSeconds(const Dfu& dfu, const char* key);

// A wait counted in whole seconds (the fraction cut off), checked first by checkedSeconds().
std::int64_t wholeSeconds(const Value& seconds, const std::string& what);

}  // namespace orv::update
