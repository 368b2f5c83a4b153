#include "orv/drivers/quarncora/quarncora_steering_protocol.hpp"

#include <algorithm>

#include "orv/base/enums.hpp"
#include "orv/base/errors.hpp"
#include "orv/base/pytext.hpp"
#include "orv/base/str_methods.hpp"
#include "orv/service/device_angles.hpp"

namespace orv::drivers::quarncora {

namespace {

const VER kNewBeamLayoutFrom("1.0.0.3");

std::string joined(std::initializer_list<std::int64_t> fields) {
    std::string out;
    for (std::int64_t f : fields) {
        if (!out.empty()) out += ',';
        out += std::to_string(f);
    }
    return out;
}

std::int64_t valueOf(POLARIZATION_TYPE p) { return static_cast<std::int64_t>(p); }

}  // namespace

GainSplit splitGain(double gain_db) {
    const auto udMax = static_cast<double>(kMaxUdGainDb);
    if (gain_db > udMax) return {udMax, gain_db - udMax};
    return {gain_db, 0.0};
}

BeamAttenuation beamAttenuation(double bf_gain_db) {
    const std::int64_t steps = dB2Step(Value(bf_gain_db), Value("BF"));
    const std::int64_t common = std::min(steps, kMaxBfGainStepPerIc);
    const std::int64_t element = std::min(steps - common, kMaxBfGainStepPerIc);
    return {kMaxBfGainSteps - common, kMaxBfGainSteps - element};
}

bool newBeamLayout(const VER& firmware) { return firmware >= kNewBeamLayoutFrom; }

std::string setBeamText(bool new_layout, TMode tmode, BeamAttenuation att, std::int64_t theta,
                        std::int64_t phi, std::int64_t offset) {
    const auto chain = static_cast<std::int64_t>(tmode);
    if (new_layout) return joined({att.common, att.element, theta, phi, chain, offset});
    return joined({chain, att.common, att.element, theta, phi, offset});
}

std::optional<std::int64_t> synthesisOffset(std::int64_t polar) {
    using POL = POLARIZATION_TYPE;
    using SYN = POLAR_SYNTHESIS;
    for (auto [pol, syn] : {std::pair{POL::POL_H, SYN::FORWARD},
                            {POL::POL_V, SYN::BACKWARD},
                            {POL::POL_RC, SYN::RIGHT_HAND_CIRCULAR},
                            {POL::POL_LC, SYN::LEFT_HAND_CIRCULAR}}) {
        if (valueOf(pol) == polar) return static_cast<std::int64_t>(syn);
    }
    return std::nullopt;
}

bool isPolarisation(std::int64_t polar, bool synthesised) {
    const std::int64_t last =
        valueOf(synthesised ? POLARIZATION_TYPE::POL_LC : POLARIZATION_TYPE::POL_2);
    return valueOf(POLARIZATION_TYPE::POL_1) <= polar && polar <= last;
}

bool isTxOrRx(std::int64_t rf_mode) {
    return rf_mode == static_cast<std::int64_t>(CellRFMode::TX) ||
           rf_mode == static_cast<std::int64_t>(CellRFMode::RX);
}

std::string polarisationRefusal(const Value& polar, bool synthesised) {
    std::string valid;
    for (std::int64_t v = 0; isPolarisation(v, synthesised); ++v) {
        if (!valid.empty()) valid += ", ";
        valid += "POL." + *EnumTraits<POLARIZATION_TYPE>::type().nameOf(v) + " (" +
                 std::to_string(v) + ")";
    }
    return "Invalid polarization value: " + py::str(polar) + ". Valid values: " + valid;
}

std::string rfModeRefusal(const Value& rf_mode) {
    return "Invalid RF mode value: " + py::str(rf_mode) +
           ". Valid values: CellRFMode.TX (0), CellRFMode.RX (1)";
}

TMode tmodeArg(const Value& tmode) {
    const std::int64_t value = integerArg(tmode, "tmode");
    if (!EnumTraits<TMode>::type().hasValue(value)) {
        throw ValueError(std::to_string(value) + " is not a valid _TMode");
    }
    return static_cast<TMode>(value);
}

std::pair<double, double> parseBeamAngle(const std::string& reply) {
    const std::vector<std::string> parts = py::split(reply, ',');
    if (parts.size() < 2) {
        throw ValueError("not enough values to unpack (expected 2, got " +
                         std::to_string(parts.size()) + ")");
    }
    if (parts.size() > 2) throw ValueError("too many values to unpack (expected 2)");
    return {py::parseFloat(parts[0]), py::parseFloat(parts[1])};
}

std::vector<std::string> steeringLines(const SteeringOrder& order, bool new_layout) {
    const GainSplit split = splitGain(order.gain_db);
    const std::optional<std::int64_t> offset = synthesisOffset(order.polar);
    std::vector<std::int64_t> chains{order.polar};
    if (offset) chains = {valueOf(POLARIZATION_TYPE::POL_1), valueOf(POLARIZATION_TYPE::POL_2)};

    std::int64_t theta = 0, phi = 0;
    if (order.az_el) {
        const auto [t, p] = angles::azElToThetaPhi(order.first, order.second);
        theta = py::roundToInt(t);
        phi = py::roundToInt(p);
    } else {
        theta = py::truncate(order.first);
        phi = py::mod(py::truncate(order.second), 360);
    }
    const BeamAttenuation att = beamAttenuation(split.bf);

    std::vector<std::string> lines;
    for (std::int64_t chain : chains) {
        const TMode tmode = polTRx2TMode(Value(chain), Value(order.rf_mode));
        lines.push_back("SET_UDIC_ATT " + udAttenuationText(tmode, split.ud));
    }
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const TMode tmode = polTRx2TMode(Value(chains[i]), Value(order.rf_mode));
        const std::int64_t chainOffset = i == 0 ? 0 : *offset;
        lines.push_back("SETBEAM " + setBeamText(new_layout, tmode, att, theta, phi, chainOffset));
    }
    return lines;
}

}  // namespace orv::drivers::quarncora
