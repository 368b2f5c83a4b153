#include "orv/drivers/quarncora/quarncora_protocol.hpp"

#include <array>
#include <charconv>

#include "orv/base/enums.hpp"
#include "orv/drivers/fastbeam/dual_pol_limits.hpp"
#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/pysem/errors.hpp"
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

std::int64_t integerArg(const Value& v, const char* what) {
    if (v.isEnum()) return pysem::toInt(v);
    return fastbeam::integralArg(v, what);
}

Value integerValue(const Value& v, const char* what) {
    if (v.isEnum()) return Value(pysem::toInt(v));
    fastbeam::realArg(v, what);  // the type check alone
    return pysem::exactInt(v);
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

std::optional<std::string> harmonicWarning(std::int64_t lo_freq, std::int64_t if_freq,
                                           std::int64_t bandwidth) {
    // Exact division: LO/8 of an odd LO lies between integers, and an integer IF must not
    // count as inside a window that starts just above it.
    const double diff = static_cast<double>(bandwidth + 20000);
    const double lo = static_cast<double>(lo_freq);
    const double target = static_cast<double>(if_freq);
    for (int divisor : std::array<int, 4>{8, 4, 2, 1}) {
        const double centre = lo / divisor;
        const double low = centre - diff, high = centre + diff;
        if (low <= target && target <= high) {
            return "Harmonic warning <LO:" + std::to_string(lo_freq) +
                   ",IF:" + std::to_string(if_freq) + "> by IF range: " + windowText(low, high);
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
