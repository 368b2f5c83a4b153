#pragma once

#include <optional>
#include <utility>

#include "orv/base/ret_type.hpp"
#include "orv/drivers/fastbeam/fast_beam_port.hpp"

// The pattern-memory write procedure: storing is opened and the memory erased before the
// body runs, and storing is closed and the patterns applied to the BFICs afterwards,
// whatever the body did, so the instrument never stays in storing mode.
namespace orv::drivers::fastbeam {

// Seconds the instrument needs for an erase and for an apply.
inline constexpr double kPatternMemoryDelay = 2.0;

// Closes storing and applies the patterns; the close's failure, else the apply's, else OK.
// An error raised by the close keeps the apply from being sent.
RetType closeAndApply(FastBeamPort& port);

// The kinds of result a body may return: the core's own, or a host's result object (the
// binding adds its own specialisation).
template <class R>
struct WriteResult;

template <>
struct WriteResult<RetType> {
    static bool ok(const RetType& r) { return r.ok(); }
    static RetType from(RetType r) { return r; }
};

// Runs `body` (returning R) inside the procedure. The result is the failed open or erase,
// else the body's result; a body result that is OK gives way to a failed close or apply,
// so a memory left unapplied is not reported as written.
template <class R, class Body>
R withPatternMemoryWrite(FastBeamPort& port, Body&& body) {
    std::optional<R> result;
    try {
        RetType opened = port.callEntry("_setBeamPatternEnable", Value("1"), std::nullopt);
        if (!opened.ok()) {
            result = WriteResult<R>::from(std::move(opened));
        } else {
            RetType erased = port.callEntry("_eraseBeamPattern", Value(), kPatternMemoryDelay);
            if (!erased.ok()) {
                result = WriteResult<R>::from(std::move(erased));
            } else {
                result = body();
            }
        }
    } catch (...) {
        closeAndApply(port);  // an error from the close replaces the body's
        throw;
    }
    RetType closed = closeAndApply(port);
    if (WriteResult<R>::ok(*result) && !closed.ok()) return WriteResult<R>::from(closed);
    return std::move(*result);
}

}  // namespace orv::drivers::fastbeam
