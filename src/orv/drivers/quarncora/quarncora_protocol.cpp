#include "orv/drivers/quarncora/quarncora_protocol.hpp"

#include <array>
#include <charconv>

#include "orv/base/enums.hpp"
#include "orv/drivers/fastbeam/dual_pol_limits.hpp"
#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarncora {

namespace {

// A window bound as Python prints a float inside a tuple.
std::string windowText(double low, double high) {
    return "(" + pysem::floatRepr(low) + ", " + pysem::floatRepr(high) + ")";
}

}  // namespace

std::int64_t dB2Step(const Value& dB, const Value& ic) {
    const double gain = fastbeam::realArg(dB, "dB");
    if (!ic.isStr()) throw TypeError("ic must be str, not " + ic.typeName());
    if (ic.asStr() == "UD") return gainSteps(gain, 4);
    if (ic.asStr() == "BF") return gainSteps(gain, 2);
    throw ValueError("Unknown IC type: " + ic.asStr());
}

std::int64_t gainSteps(double dB, int per_db) { return pysem::roundToInt(dB * per_db); }

std::int64_t deg2Step(const Value& deg) {
    return pysem::roundToInt(fastbeam::realArg(deg, "deg") / 5.625);
}

Value integerValue(const Value& v, const char* what) {
    if (v.isEnum()) return Value(pysem::toInt(v));
    return fastbeam::wholeArg(v, what);
}

std::optional<TMode> chainOf(std::int64_t pol, std::int64_t rf_mode) {
    const bool tx = rf_mode == static_cast<std::int64_t>(CellRFMode::TX);
    const bool rx = rf_mode == static_cast<std::int64_t>(CellRFMode::RX);
    const bool pol1 = pol == static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1);
    const bool pol2 = pol == static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2);
    if (!(tx || rx) || !(pol1 || pol2)) return std::nullopt;
    if (tx) return pol1 ? TMode::TX_A : TMode::TX_B;
    return pol1 ? TMode::RX_A : TMode::RX_B;
}

TMode polTRx2TMode(const Value& pol, const Value& rf_mode) {
    if (std::optional<TMode> chain =
            chainOf(pysem::clampedToInt(pol), pysem::clampedToInt(rf_mode)))
        return *chain;
    throw ValueError("Invalid combination of polarization and RF mode: pol=" + pysem::str(pol) +
                     ", rf_mode=" + pysem::str(rf_mode));
}

void appendFields(std::string& out, std::initializer_list<std::int64_t> fields) {
    // Written into one buffer and appended once: steering many directions builds many lines.
    constexpr std::size_t kMaxFieldChars = 21;  // "-9223372036854775808,"
    std::array<char, kMaxFields * kMaxFieldChars> buffer;
    if (fields.size() > kMaxFields) throw ValueError("too many fields for one command");
    char* end = buffer.data();
    for (std::int64_t f : fields) {
        if (end != buffer.data()) *end++ = ',';
        end = std::to_chars(end, buffer.data() + buffer.size(), f).ptr;
    }
    out.append(buffer.data(), end);
}

std::optional<std::string> frequencyRefusal(const Value& freq, const Range& range) {
    const std::int64_t n = pysem::clampedInt(freq);
    if (range.first <= n && n <= range.second) return std::nullopt;
    return "Invalid frequency: " + pysem::str(freq) + " (" + std::to_string(range.first) + " - " +
           std::to_string(range.second) + ")";
}

std::optional<std::string> harmonicWarning(const Value& lo_freq, const Value& if_freq,
                                           const Value& bandwidth) {
    // Exact division: LO/8 of an odd LO lies between integers, and an integer IF must not
    // count as inside a window that starts just above it. float(LO) / 8 is LO / 8 rounded
    // once: the divisors are powers of two. The IF is compared by its exact value, at any size.
    const Value diff = pyops::add(bandwidth, Value(20000));
    const double lo = lo_freq.asFloat();
    for (int divisor : std::array<int, 4>{8, 4, 2, 1}) {
        const Value centre(lo / divisor);
        const Value low = pyops::subtract(centre, diff);
        const Value high = pyops::add(centre, diff);
        if (!pysem::less(if_freq, low) && !pysem::less(high, if_freq)) {
            return "Harmonic warning <LO:" + pysem::str(lo_freq) + ",IF:" + pysem::str(if_freq) +
                   "> by IF range: " + windowText(low.asFloat(), high.asFloat());
        }
    }
    return std::nullopt;
}

std::string udAttenuationText(TMode tmode, double gain_db) {
    std::string text;
    appendUdAttenuation(text, tmode, gain_db);
    return text;
}

void appendUdAttenuation(std::string& out, TMode tmode, double gain_db) {
    appendFields(out, {static_cast<std::int64_t>(tmode), kMaxUdGainSteps - gainSteps(gain_db, 4)});
}

Value rangeValue(const Range& range) { return Value::tuple({range.first, range.second}); }

std::string gainText(double gain_db) { return pysem::floatRepr(gain_db); }

}  // namespace orv::drivers::quarncora
