/*
 * Polls for a reference switch under a time limit. refWaitLimit turns the caller's timeout into
 * finite seconds, and that result is the `limit` waitForRefChange expects, since a NaN there would
 * fail every comparison and the loop would not time out.
 */
#include "orv/drivers/common/ref_change_wait.hpp"

#include <cmath>

#include "orv/base/clock.hpp"
#include "orv/pysem/decimal_sum.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::common {

double refWaitLimit(const Value& timeout) {
    if (!timeout.isNumber() && !pyops::isInt(timeout)) {
        throw TypeError("timeout must be a number, not '" + timeout.typeName() + "'");
    }
    const double seconds =
        timeout.isFloat() ? timeout.asFloat() : static_cast<double>(pysem::clampedInt(timeout));
    if (!std::isfinite(seconds)) {
        throw ValueError("timeout must be a finite number of seconds, not " +
                         pysem::floatRepr(seconds));
    }
    return seconds;
}

RetType waitForRefChange(const log::Logger& logger, UD_REF target, double limit,
                         const std::function<bool()>& onTarget) {
    DecimalSum elapsed;
    bool confirmed = false;
    while (true) {
        // A reading off the target, or a failed poll, only clears the confirmation.
        const bool reads = onTarget();
        if (reads && confirmed) {
            logger.info("Reference source changed to {} successfully", pysem::str(Value(target)));
            return RetType();
        }
        confirmed = reads;
        // The limit is tested after the poll, so a limit of 0.5 polls at 0, 0.3 and 0.6 s. A limit
        // of 0 or less still polls once, but can only time out, because success needs two good
        // polls.
        if (elapsed.value() >= limit) break;
        clock().sleep(kRefPollSeconds);
        elapsed.add(kRefPollSeconds);
    }
    return RetType(RetCode::ERROR_REF_CHANGE,
                   pysem::percentFormat("Reference source changing timeout for %1.1fs",
                                        Value(elapsed.value())));
}

}  // namespace orv::drivers::common
