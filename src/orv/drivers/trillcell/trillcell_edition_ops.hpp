#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "orv/drivers/trillcell/trillcell.hpp"

// What the 29.5 GHz module and the slot module share: the LO frequency, the external T/R
// relay used as their fast parallel mode, the register read-back they do not have, and the
// checks of the numbers their commands carry.
namespace orv::drivers::trillcell::edition {

// A number a command field carries: int or float (a bool is no number here); TypeError
// naming `what` for anything else, ValueError for NaN or infinity.
const Value& numberArg(const Value& value, const char* what);

// The decimal fields joined by "," as the module's commands take them.
Value fields(std::initializer_list<Value> values);

// The refusal of a reply that is not OK with 0: "[sn]<label><subject> to device and return
// error: N" (or "... error code: <RetCode name>" without data), logged; nullopt for success.
std::optional<RetType> replyFailure(const TrillCell& driver, const RetType& reply,
                                    std::string_view label, const std::string& subject,
                                    RetCode code);

// "PLO_FREQ_CTRL" with the integer part of `freq` (kHz); ERROR_UD_FREQ unless OK with 0.
RetType setLoFreq(TrillCell& driver, const Value& freq);
// "Rel_TR 1|0" unless the relay already reports the state asked for.
RetType setRelay(TrillCell& driver, const Value& toEnable);
RetType getRelay(TrillCell& driver);
// The editions keep no register read-back: OK without data, nothing sent.
RetType noOperatingConfig(const Value& mode);

}  // namespace orv::drivers::trillcell::edition
