#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/value.hpp"

// Where a beam table lives and how its name is made.
namespace orv::tables::beam_files {

// The format version a current document carries in "VERSION": "v" + BTField._version.
std::string currentVersionText();

// The frequency as a file name shows it: whole values without a point (28, not 28.0),
// others in their shortest form that reads back the same (26.5, 27.75).
std::string frequencyText(const Value& freq);

// "Beam_Configuration_<sn>_<freq>GHz[_<kit>].json" in `dir`, or none when the serial
// number (the facade's rule) or the kit name (the kit tables' rule) could not safely be part
// of a file name.
std::optional<std::filesystem::path> tablePath(const std::filesystem::path& dir, const Value& sn,
                                               const Value& freq, const Value& kit);

// The "channel_config" of a channel beam: channels 1 to `total` in groups of `perIc`, one
// "board_<g>" mapping per group holding "common_db" = common(g) and then
// "channel_<k>" = channel(c, g) for its channels. A group opens at a channel c with
// c mod perIc = 1, so a layout of one channel per IC opens none and fails.
Dict groupChannels(std::int64_t total, std::int64_t perIc,
                   const std::function<Value(std::int64_t group)>& common,
                   const std::function<Value(std::int64_t c, std::int64_t group)>& channel);

// An older document that cannot be upgraded: its text is the load's own message.
class UpgradeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace orv::tables::beam_files
