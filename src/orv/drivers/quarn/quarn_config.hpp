#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orv/base/value.hpp"

// The shapes of the beamformer's per-channel configuration trees and default TC table. No I/O.
namespace orv::drivers::quarn {

// Number of ICs on each control chain, in chain order.
using ChainIcMap = std::vector<std::int64_t>;

// A zeroed configuration: RF-mode name -> (polarisation name, on dual-polarisation
// drivers) -> field name -> chain -> IC -> channel values (COM_STEP: one value per IC). No
// two branches share a list, so writing one leaf never changes another.
Value zeroConfig(const ChainIcMap& chains, std::int64_t channelsPerIc,
                 std::int64_t numPolarization);

// Sets every channel of one field branch ([chain][IC][channel]) to `value`, walking the
// layout rather than the branch, with Python's index rules on the branch.
void fillChannels(Value& field, const ChainIcMap& chains, std::int64_t channelsPerIc,
                  const Value& value);

// Appends one chain per entry of `chains` to `table`, each IC slot its own copy of `perIc`.
void appendDefaultTc(Value& table, const ChainIcMap& chains, const Value& perIc);

// int(v) of a number argument, cut toward zero; TypeError naming `what` for anything else
// (text is never taken for a number).
std::int64_t truncatedInt(const Value& v, const char* what);

// A list of integers as a Value, and back (TypeError naming `what` for anything else).
Value toList(const std::vector<std::int64_t>& items);
std::vector<std::int64_t> toInts(const Value& list, const std::string& what);

// Python's seq[index]: negative counts from the end; IndexError beyond either end.
Value& at(Value& sequence, std::int64_t index);
const Value& at(const Value& sequence, std::int64_t index);
std::int64_t at(const std::vector<std::int64_t>& sequence, std::int64_t index);
const std::string& at(const std::vector<std::string>& sequence, std::int64_t index);

}  // namespace orv::drivers::quarn

namespace orv::drivers::quarn {

// tree[key] on a configuration level, by its text key.
Value& item(Value& tree, const std::string& key);
const Value& item(const Value& tree, const std::string& key);

}  // namespace orv::drivers::quarn
