#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orv/base/public_records.hpp"
#include "orv/drivers/quarncora/quarncora_enums.hpp"
#include "orv/pysem/value.hpp"

// BFIC configuration texts of the dual-polarisation beamformer: configuration records and IC
// lines, no I/O.
namespace orv::drivers::quarncora {

// Builds the record a configuration dictionary describes ({"tx"/"rx": {pol key: {IC id:
// {field: value}}}}). Returns why it cannot (a top-level key or IC field the records lack, a
// missing IC field, an IC entry that is not a mapping), leaving `out` unspecified.
std::optional<std::string> bficConfigFromDict(const Dict& config, BFICConfig& out);

// The argument text of "SET_BFIC_CONFIG" for one IC: chain, IC number, inverted enable
// flags, common attenuation, element attenuations, phase steps (one turn, 0 to 63).
// Returns the refusal instead when the IC id is neither an integer 0 to 255 nor its decimal
// digits, or a per-element list does not hold exactly four entries: such values would add or
// shift fields of the line.
struct IcLine {
    std::optional<std::string> refusal;
    std::string text;
};
IcLine bficIcLine(TMode tmode, const Value& ic_id, const BFICICConfig& ic);

// The argument text of "SET_BEAM_ENABLE": chain and 1 (on) or 0 (off).
std::string beamEnableText(TMode tmode, bool enable);

}  // namespace orv::drivers::quarncora
