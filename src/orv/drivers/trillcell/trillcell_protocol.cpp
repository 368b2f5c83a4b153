#include "orv/drivers/trillcell/trillcell_protocol.hpp"

#include <cmath>

#include "orv/base/errors.hpp"
#include "orv/base/py_ops.hpp"
#include "orv/base/pytext.hpp"
#include "orv/base/str_methods.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"

namespace orv::drivers::trillcell {

namespace {

constexpr std::int64_t kFullTurn = 360;

// Offsets of each field inside a 13-value block; the order the control line writes them.
constexpr std::size_t kDisableAt = 0;
constexpr std::size_t kGainAt = 4;
constexpr std::size_t kComStepAt = 8;
constexpr std::size_t kPhaseAt = 9;
constexpr std::size_t kChannels = 4;

Value channels(const std::vector<std::int64_t>& values, std::size_t from) {
    return Value(ValueList(values.begin() + static_cast<std::ptrdiff_t>(from),
                           values.begin() + static_cast<std::ptrdiff_t>(from + kChannels)));
}

}  // namespace

std::string icModeName(std::string_view reply) {
    std::string name = py::split(reply, ',').back();
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

ValueList slotModes(std::string_view reply) {
    const EnumType& icModes = EnumTraits<ICMode>::type();
    ValueList modes;
    for (const std::string& field : py::split(reply, ',')) {
        if (field.empty()) continue;
        const std::int64_t value = py::parseInt(field);
        const std::string* icName = icModes.nameOf(value);
        if (!icName) throw ValueError(std::to_string(value) + " is not a valid _ICMode");
        const std::optional<std::int64_t> mode = EnumTraits<CellRFMode>::type().valueOf(*icName);
        if (!mode) throw KeyError(py::strRepr(*icName), Value(*icName));
        modes.emplace_back(static_cast<CellRFMode>(*mode));
    }
    return modes;
}

std::vector<std::int64_t> integerFields(std::string_view reply) {
    std::vector<std::int64_t> out;
    for (const std::string& field : py::split(reply, ',')) out.push_back(py::parseInt(field));
    return out;
}

Dict configBlock(const std::vector<std::int64_t>& values, std::size_t start) {
    if (start + kBlockValues > values.size()) throw IndexError("list index out of range");
    return Dict{{"DISABLE", channels(values, start + kDisableAt)},
                {"GAIN", channels(values, start + kGainAt)},
                {"COM_STEP", values[start + kComStepAt]},
                {"PHASE", channels(values, start + kPhaseAt)}};
}

Value reducedDeltaPhase(const Value& delta) {
    if (pyops::isInt(delta)) return Value(py::mod(pyops::intOf(delta), kFullTurn));
    if (delta.isFloat()) return Value(py::mod(delta.asFloat(), static_cast<double>(kFullTurn)));
    throw TypeError("unsupported operand type(s) for %: '" + delta.typeName() + "' and 'int'");
}

Value beamPhi(const Value& phi) {
    constexpr std::int64_t kHalfTurn = 180;
    if (phi.isInt()) return Value(py::mod(phi.asInt() + kHalfTurn, kFullTurn));
    return Value(py::mod(phi.asFloat() + kHalfTurn, static_cast<double>(kFullTurn)));
}

std::optional<POLAR_SYNTHESIS> synthesisOf(const Value& delta) {
    std::int64_t n = 0;
    if (pyops::isInt(delta)) {
        n = pyops::intOf(delta);
    } else if (delta.isFloat() && std::isfinite(delta.asFloat()) &&
               std::floor(delta.asFloat()) == delta.asFloat() &&
               std::fabs(delta.asFloat()) < 1e15) {
        n = static_cast<std::int64_t>(delta.asFloat());
    } else {
        return std::nullopt;
    }
    if (!EnumTraits<POLAR_SYNTHESIS>::type().hasValue(n)) return std::nullopt;
    return static_cast<POLAR_SYNTHESIS>(n);
}

std::string synthesisLogLine(const Value& delta) {
    std::string line = "Set polarization synthesis to " + py::percentFormat("%03d", delta);
    if (auto member = synthesisOf(delta)) line += " -> " + py::str(Value(*member));
    return line;
}

}  // namespace orv::drivers::trillcell
