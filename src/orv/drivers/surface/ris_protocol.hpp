#pragma once

#include <optional>
#include <string>

#include "orv/pysem/value.hpp"

// Messages to and from the surface controller, and the module tables made from its replies:
// values in, values out, no I/O.
namespace orv::drivers::surface {

// The direct-pattern message: `header`, " ", the row words as a definite-length block of
// little-endian 32-bit words, then `ending`. TypeError for a header that is no text, a payload
// that is no list or a word that is no integer; ValueError for a word outside 0 to 2**32-1.
std::string patternBlock(const Value& header, const Value& payload, const std::string& ending);

// --- module description ---------------------------------------------------------------------

// The band record {"central", "min", "max", "step"} (MHz) of a band equal to `band`, or None.
Value freqRangeRecord(const Value& band);
// The freq_range table: band -> band record.
Value freqRangeTable();
// A new built-in raw module record of the band equal to `band` (keyed under "1" when
// `keyed`), or None for a band without one.
Value builtInModule(const Value& band, bool keyed);

// The controller's reply to its module query as a raw description: single quotes read as
// double quotes, then JSON (JsonDecodeError when it is none).
Value parseDescription(const std::string& reply);

// What is wrong with a raw description, or nullopt when it can be used: an object keyed "1"
// to "4" whose records hold every key the tables read, a known band, sizes of two integers
// 1 to 64 and lengths within the module's ranges (ris_limits.hpp).
std::optional<std::string> descriptionFault(const Value& description);

// The module table of a checked raw description (module key -> frequency configuration);
// edits the description's records into the form handed to callers (versions as text, the
// band's range record in place of the band, no drive size).
Dict buildFreqConfig(Dict& description);
// Adds each record's feature flags.
void addFeatures(Dict& description);

// `size` ([rows, columns]) zeros, each row its own list. TypeError or ValueError for a size
// that is not a list of two integers.
Value defaultPattern(const Value& size);

// --- network settings -----------------------------------------------------------------------

// Four decimal numbers 0-255 joined by dots, written with commas as the controller takes
// them; nullopt for any other text.
std::optional<std::string> dottedQuadArgument(const std::string& address);

}  // namespace orv::drivers::surface
