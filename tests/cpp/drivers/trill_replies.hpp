#pragma once

#include <cstdint>
#include <string>

#include "orv/base/ret_type.hpp"

// The replies the dual-polarisation tests script on the fake link.
namespace orv::drivers::trillcell::replies {

inline RetType integer(std::int64_t n) { return RetType(RetCode::OK, std::nullopt, Value(n)); }
inline RetType text(const std::string& t) { return RetType(RetCode::OK, std::nullopt, Value(t)); }
inline RetType flag(bool b) { return RetType(RetCode::OK, std::nullopt, Value(b)); }
// What the link makes of the module's 0xFF refusal.
inline RetType refused() { return RetType(RetCode::ERROR_SEND_CMD, "Receive error reply 0xFF"); }

}  // namespace orv::drivers::trillcell::replies
