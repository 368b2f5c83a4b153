#include "orv/drivers/quarncora/quarncora_steering_protocol.hpp"

#include <algorithm>

#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/service/device_angles.hpp"
#include "orv/text/lasting.hpp"

namespace orv::drivers::quarncora {

namespace {

const Lasting<VER> kNewBeamLayoutFrom{"1.0.0.3"};

// The fields before the offset, which comes last in both layouts.
void appendBeamHead(std::string& out, bool new_layout, TMode tmode, BeamAttenuation att,
                    std::int64_t theta, std::int64_t phi) {
    const auto chain = static_cast<std::int64_t>(tmode);
    if (new_layout) {
        appendFields(out, {att.common, att.element, theta, phi, chain});
    } else {
        appendFields(out, {chain, att.common, att.element, theta, phi});
    }
    out += ',';
}

void appendBeamText(std::string& out, bool new_layout, TMode tmode, BeamAttenuation att,
                    std::int64_t theta, std::int64_t phi, std::int64_t offset) {
    appendBeamHead(out, new_layout, tmode, att, theta, phi);
    appendFields(out, {offset});
}

std::int64_t valueOf(POLARIZATION_TYPE p) { return static_cast<std::int64_t>(p); }

}  // namespace

GainSplit splitGain(double gain_db) {
    const auto udMax = static_cast<double>(kMaxUdGainDb);
    if (gain_db > udMax) return {udMax, gain_db - udMax};
    return {gain_db, 0.0};
}

BeamAttenuation beamAttenuation(double bf_gain_db) {
    const std::int64_t steps = gainSteps(bf_gain_db, 2);
    const std::int64_t common = std::min(steps, kMaxBfGainStepPerIc);
    const std::int64_t element = std::min(steps - common, kMaxBfGainStepPerIc);
    return {kMaxBfGainSteps - common, kMaxBfGainSteps - element};
}

bool newBeamLayout(const VER& firmware) { return firmware >= *kNewBeamLayoutFrom; }

std::string setBeamText(bool new_layout, TMode tmode, BeamAttenuation att, std::int64_t theta,
                        std::int64_t phi, const Value& offset) {
    std::string text;
    appendBeamHead(text, new_layout, tmode, att, theta, phi);
    text += pysem::str(offset);  // a caller's offset goes whole, however large
    return text;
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
    return "Invalid polarization value: " + pysem::str(polar) + ". Valid values: " + valid;
}

std::string rfModeRefusal(const Value& rf_mode) {
    return "Invalid RF mode value: " + pysem::str(rf_mode) +
           ". Valid values: CellRFMode.TX (0), CellRFMode.RX (1)";
}

TMode tmodeArg(const Value& tmode) {
    const Value given = integerValue(tmode, "tmode");
    const std::int64_t value = pysem::clampedInt(given);
    if (!EnumTraits<TMode>::type().hasValue(value)) {
        throw ValueError(pysem::str(given) + " is not a valid _TMode");
    }
    return static_cast<TMode>(value);
}

std::pair<double, double> parseBeamAngle(const std::string& reply) {
    const std::vector<std::string> parts = pysem::split(reply, ',');
    if (parts.size() < 2) {
        throw ValueError("not enough values to unpack (expected 2, got " +
                         std::to_string(parts.size()) + ")");
    }
    if (parts.size() > 2) throw ValueError("too many values to unpack (expected 2)");
    return {pysem::parseFloat(parts[0]), pysem::parseFloat(parts[1])};
}

void appendSteeringLines(std::string& out, const SteeringOrder& order, bool new_layout) {
    const GainSplit split = splitGain(order.gain_db);
    const std::optional<std::int64_t> offset = synthesisOffset(order.polar);
    std::int64_t theta = 0, phi = 0;
    if (order.az_el) {
        const auto [t, p] = angles::azElToThetaPhi(order.first, order.second);
        theta = pysem::roundToInt(t);
        phi = pysem::roundToInt(p);
    } else {
        theta = pysem::truncate(order.first);
        phi = pysem::mod(pysem::truncate(order.second), 360);
    }
    const BeamAttenuation att = beamAttenuation(split.bf);
    const std::int64_t first = offset ? 0 : order.polar;
    const std::int64_t last = offset ? 1 : order.polar;
    for (std::int64_t chain = first; chain <= last; ++chain) {
        out += "SET_UDIC_ATT ";
        appendUdAttenuation(out, *chainOf(chain, order.rf_mode), split.ud);
        out += '\n';
    }
    for (std::int64_t chain = first; chain <= last; ++chain) {
        out += "SETBEAM ";
        appendBeamText(out, new_layout, *chainOf(chain, order.rf_mode), att, theta, phi,
                       chain == first ? 0 : *offset);
        out += '\n';
    }
}

std::vector<std::string> steeringLines(const SteeringOrder& order, bool new_layout) {
    std::string text;
    appendSteeringLines(text, order, new_layout);
    std::vector<std::string> lines = pysem::split(text, '\n');
    lines.pop_back();  // after the last line feed
    return lines;
}

}  // namespace orv::drivers::quarncora
