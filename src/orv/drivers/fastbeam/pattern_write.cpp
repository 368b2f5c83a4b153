/*
 * Ends a pattern-memory write, sending the apply even after a close that returned a failure.
 */
#include "orv/drivers/fastbeam/pattern_write.hpp"

namespace orv::drivers::fastbeam {

RetType closeAndApply(FastBeamPort& port) {
    RetType closed = port.callEntry("_setBeamPatternEnable", Value("0"), std::nullopt);
    RetType applied = port.callEntry("_applyBeamPatternToBFIC", Value(), kPatternMemoryDelay);
    return closed.ok() ? applied : closed;
}

}  // namespace orv::drivers::fastbeam
