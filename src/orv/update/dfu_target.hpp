#pragma once

#include <optional>
#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/scan_table.hpp"
#include "orv/update/dfu_peers.hpp"
#include "orv/update/version_proof.hpp"

// Finding the instrument to update among the scanned ones, and checking it after the update.
namespace orv::update {

// Scan lines -> table by serial number; `dev_list` becomes the normalised lines. A line with
// fewer than three fields or a type that is not an integer throws ValueError and leaves
// `dev_list` as it was.
ScanTable parseDfuScan(ValueList& dev_list);

struct TargetSearch {
    bool scanEmpty = false;  // the scan failed and found nothing: the run ends
    Value target;            // {"sn", "address", "dev_type", "in_dfu"} or None
};

// Picks the target among the lines of `scan`, by serial number and/or address (an address
// matches exactly; with both given, both must match).
TargetSearch findTargetDevice(const RetType& scan, const Value& target_sn, const Value& target_ip);

// Waits `wait_s`, reconnects and reads the running version; false when no connection could
// be made, no version came back, or the version does not prove `image` (provesImage).
bool postDFUCheck(DfuPeers& peers, const std::string& target_ip, const Value& ver,
                  const Value& wait_s = Value(10),
                  const std::optional<ImageVersion>& image = std::nullopt);

}  // namespace orv::update
