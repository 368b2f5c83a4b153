/*
 * Converts between the driver's kHz values and the module's Hz texts, interprets status codes and
 * checks for harmonics. The harmonic check's RetType is passed into frequencyStatusResult, which
 * reports it only if the module accepted the frequency.
 */
#include "orv/drivers/converter/converter_protocol.hpp"

#include "orv/drivers/converter/converter_limits.hpp"
#include "orv/drivers/converter/freq_numbers.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::drivers::converter {

namespace {

using common::integerFields;
using common::replyText;

}  // namespace

Dict freqBounds(const Value& reply) {
    const ValueList fields = integerFields(reply);
    if (fields.size() < 2) throw IndexError("list index out of range");
    const double hzPerKHz = static_cast<double>(kHzPerKHz);
    return Dict{{"min", fields[0].asFloat() / hzPerKHz}, {"max", fields[1].asFloat() / hzPerKHz}};
}

std::string loFreqArgument(const Value& freq_ud) {
    // Multiplied before the cut, so fractions of a kHz survive: 5000000.5 kHz becomes
    // "5000000500".
    if (freq_ud.isFloat()) return std::to_string(pysem::truncate(freq_ud.asFloat() * kHzPerKHz));
    if (!freq_ud.isNumber()) {
        throw TypeError("unsupported operand type(s) for *: '" + freq_ud.typeName() +
                        "' and 'int'");
    }
    std::int64_t hz = 0;
    // Integers whose Hz value exceeds int64 are refused here, since signed overflow would be
    // undefined behaviour.
    if (__builtin_mul_overflow(freq_ud.asInt(), kHzPerKHz, &hz)) {
        throw OverflowError("Python int too large to convert to C long");
    }
    return std::to_string(hz);
}

Value udFreqOfReply(const Value& reply) {
    // Tested before the type check, so any falsy reply, not just empty text, reads as the integer
    // 0.
    if (!pysem::truthy(reply)) return Value(std::int64_t{0});
    if (!reply.isStr()) {
        throw TypeError("a frequency reply is text, not '" + reply.typeName() + "'");
    }
    return Value(pysem::wholeParseInt(reply.asStr()).asFloat() / kHzPerKHz);
}

Value frequencyStatus(const Value& reply) {
    const std::string& text = replyText(reply);
    // Without a comma, rfind gives npos and adding 1 wraps to 0, so the whole text is parsed;
    // "5000,0" gives 0.
    return pysem::wholeParseInt(text.substr(text.rfind(',') + 1));
}

RetType frequencyStatusResult(const Value& given, RetType harmonic) {
    const std::int64_t status = pysem::clampedInt(given);
    const bool done = status == static_cast<std::int64_t>(RetCode::OK) ||
                      status == static_cast<std::int64_t>(RetCode::WARNING) ||
                      status == kStatusDone;
    if (done) {
        // Empty data means no harmonic was found. Otherwise the result keeps its data and only its
        // code changes.
        if (!pysem::truthy(harmonic.data)) return RetType();
        harmonic.code = RetCode::WARNING_HARMONIC;
        return harmonic;
    }
    // Handled ahead of retCodeFromInt, which throws for numbers that are no RetCode value.
    if (status == kStatusPloCrc) return RetType(RetCode::ERROR_PLO_CRC, "PLO response CRC error");
    return RetType(retCodeFromInt(given));
}

std::optional<Window> harmonicWindow(const Value& freq_ud, const Value& freq_if,
                                     const Value& bandwidth) {
    // With UD 40000000, IF 5050000 and bandwidth 100000, diff is 120000; divisor 8 gives the
    // centre 5000000 and the window 4880000 to 5120000, which holds the IF, so the other divisors
    // are not tried.
    const double diff = add(bandwidth, Value(kHarmonicMarginKHz)).asFloat();
    for (std::int64_t divisor : kHarmonicDivisors) {
        const double centre = divide(freq_ud, divisor);
        const Window window{centre - diff, centre + diff};
        if (within(window.lower, freq_if, window.upper)) return window;
    }
    return std::nullopt;
}

std::string harmonicWarning(const Value& freq_ud, const Value& freq_if, const Window& window) {
    return "Harmonic warning <LO:" + std::to_string(truncated(freq_ud)) +
           ",IF:" + std::to_string(truncated(freq_if)) + "> by IF range: (" +
           pysem::floatRepr(window.lower) + ", " + pysem::floatRepr(window.upper) + ")";
}

}  // namespace orv::drivers::converter
