#pragma once

#include <cstddef>

#include "orv/log/log.hpp"

namespace orv {

// Every link that reads replies drops what an earlier reply left unread before its next
// command goes out, so that rest can never pass for that command's answer. The drop is worth
// a warning: an instrument answered more than was asked, or a reply came too late.
inline void logStaleReplyDropped(const log::Logger& logger, std::size_t bytes) {
    logger.warning("Stale reply data dropped: {} bytes", bytes);
}

}  // namespace orv
