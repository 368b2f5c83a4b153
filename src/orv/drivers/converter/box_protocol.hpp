#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orv/base/enums.hpp"
#include "orv/base/version.hpp"
#include "orv/pysem/value.hpp"

// The converter box's command texts and replies, as pure functions: no I/O, no driver state.
// Failures are host errors, for the driver to turn into its own results.
namespace orv::drivers::converter::box {

// Firmware up to this version takes the three-frequency command and cannot report its UD
// frequency.
const VER& lastThreeFreqFirmware();
// The first firmware that takes the static-IP commands.
const VER& firstStaticIpFirmware();
std::string staticIpRefusal(const VER& fw);

// What a web host is told when the box's driver is made: "connect:<address>:<interface>".
std::string connectText(const Value& address, DevInterface via);

// "UDFREQ <ud> RFFREQ <rf> IFFREQ <if>", each frequency as int() of it.
std::string threeFreqCommand(const Value& freq_ud, const Value& freq_rf, const Value& freq_if);
// int(freq) as decimal text: a float is cut toward zero.
std::string freqText(const Value& freq);
// A "QUERYFREQ?" reply as the frequency configuration {"UDFreq", "RFFreq", "IFFreq"} in kHz;
// an empty reply reads 0. ValueError for a reply int() refuses, TypeError for one no text.
Dict freqConfigOfReply(const Value& reply);
Dict emptyFreqConfig();

// The state string: one digit per UDState item (every member but NO_SET, in value order),
// then a status of one to three characters that must be a RetCode value.
std::size_t stateItemCount();
const std::string& stateItemName(std::size_t position);
// The string as text; TypeError (as len() gives) for anything else.
const std::string& stateText(const Value& reply);
bool stateLengthValid(std::string_view text);
// Stores the items' digits in `cache` one by one, so a failure leaves the earlier ones stored.
void readStateDigits(std::string_view text, Dict& cache);
std::string_view stateDigits(std::string_view text);
std::string_view stateStatusText(std::string_view text);
// ValueError when the status is no integer or no RetCode value.
RetCode stateStatus(std::string_view text);

// The "UDSETSTATE" argument: the working state's value of every item, in item order. Each
// value must be one decimal digit (an int 0..9 or a one-character digit text): a longer text
// would shift the later items onto other switches, and any text could carry a line of its
// own. KeyError for a missing item, ValueError for a value that is no digit.
std::string stateArgument(const Dict& working);
// The stored value of SOURCE_100M: a UD_REF member or the value of one (ValueError else).
std::int64_t sourceValue(const Value& source);

}  // namespace orv::drivers::converter::box
