#pragma once

#include <functional>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"

// The wait after a reference-source switch, shared by the converter module and the slot
// module's converter: poll until the module reads the new source, or give up.
namespace orv::drivers::common {

// The polls are this far apart, in seconds.
inline constexpr double kRefPollSeconds = 0.3;

// The wait's limit in seconds. An integer past int64 stands as the nearest int64: the elapsed
// time never reaches it, or is past it at once, as with the whole number. NaN or an infinity would
// keep the wait going for ever, so they are refused (ValueError) before anything is sent, as is
// anything that is no number (TypeError).
double refWaitLimit(const Value& timeout);

// Polls `onTarget` kRefPollSeconds apart until two polls in a row read true, then logs
// "Reference source changed to <target> successfully" and answers OK; after `limit` seconds
// ERROR_REF_CHANGE "Reference source changing timeout for <elapsed>s". The elapsed time counts
// the pauses only, summed in decimal (see DecimalSum), so a limit of 3 s gives eleven polls
// where a double sum would give twelve. A failed poll reads false.
RetType waitForRefChange(const log::Logger& logger, UD_REF target, double limit,
                         const std::function<bool()>& onTarget);

}  // namespace orv::drivers::common
