/*
 * Writes element patterns to the modules and reads them back. Going out, a pattern is measured
 * against the module's antenna size, stretched to the physical grid, packed into row words and
 * transferred; coming in, the hexadecimal reply is sampled with the matching ratio, which undoes
 * the stretching. pattern_ records the pattern last written or read for a module, and it is the
 * source for reading when the firmware is older than 1.0.0. The firmware version also decides the
 * transfer route.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "orv/drivers/surface/ris_arguments.hpp"
#include "orv/drivers/surface/ris_controller.hpp"
#include "orv/drivers/surface/ris_limits.hpp"
#include "orv/drivers/surface/ris_pattern_codec.hpp"
#include "orv/drivers/surface/ris_protocol.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

namespace {

// From this version on, setRISPattern invokes _setRISchannel before each transfer. The constinit
// holder needs no start-up code, so it does not depend on the order in which static objects are
// initialised.
const VER& channelFirmware() {
    static constinit const OnFirstUse<VER> v{[] { return VER("0.0.0.4"); }};
    return *v;
}

// Both directions change at this version: transferRowWords goes through _setPatternDirect, and
// getRISPattern asks the module instead of relying on pattern_.
const VER& textPatternFirmware() {
    static constinit const OnFirstUse<VER> v{[] { return VER("1.0.0"); }};
    return *v;
}

std::int64_t lengthOf(const Value& value) {
    if (value.isSequence()) return static_cast<std::int64_t>(value.items().size());
    if (value.isDict()) return static_cast<std::int64_t>(value.asDict().size());
    if (value.isStr()) return static_cast<std::int64_t>(value.asStr().size());
    throw TypeError("object of type '" + value.typeName() + "' has no len()");
}

// Rows, and the length of the first row: only the first is measured.
std::pair<std::int64_t, std::int64_t> patternShape(const Value& pattern) {
    const std::int64_t rows = lengthOf(pattern);
    return {rows, lengthOf(pyops::item(pattern, Value(0)))};
}

Dict modulePatterns(const Value& module_pattern) {
    // A bare list is taken as the pattern of module 1; a dict gives one pattern per module number.
    if (module_pattern.isList()) return Dict{{Value(1), module_pattern}};
    if (module_pattern.isDict()) return module_pattern.asDict();
    throw TypeError("module_pattern must be a list or a dict, not '" + module_pattern.typeName() +
                    "'");
}

}  // namespace

const Dict& RISController::moduleConfig(const std::string& key) const {
    return freqConfig_.at(Value(key)).asDict();
}

RetType RISController::setRISPattern(const Value& module_pattern) {
    const Dict patterns = modulePatterns(module_pattern);
    if (patterns.empty()) {
        return RetType(RetCode::ERROR_CMD_PARAM, std::string("No module pattern given"));
    }
    // A failed transfer does not stop the loop: the remaining modules are still written, and the
    // caller gets the first failure rather than the last result.
    std::optional<RetType> firstFailure;
    RetType last;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::string key = pysem::str(patterns.keyAt(i));
        const Value& pattern = patterns.valueAt(i);
        RetType sized = checkPatternSize(key, pattern);
        // Unlike a failed transfer, a wrong size ends the call at once. Modules handled earlier in
        // the loop stay written and recorded.
        if (!sized.ok()) return sized;
        ValueList words = physicalRowWords(key, pattern);
        // transferRowWords is given no module number, so the module has to be named to the
        // controller before the words go out.
        if (fwVer() >= channelFirmware()) {
            RetType port = invokeEntry("_setRISchannel", Value(key));
            if (!port.ok()) return port;
        }
        last = transferRowWords(std::move(words));
        if (last.ok()) {
            last.data = Value();
            pattern_.set(Value(key), pattern);
        } else {
            // Zeros of the antenna's size replace the record after a failure, so the pattern that
            // stood there before is not returned later as if it were still set.
            pattern_.set(Value(key), defaultPattern(moduleConfig(key).at(Value("antenna_size"))));
            if (!firstFailure) firstFailure = last;
        }
    }
    return firstFailure ? *firstFailure : last;
}

RetType RISController::checkPatternSize(const std::string& key, const Value& pattern) const {
    const auto [rows, columns] = patternShape(pattern);
    const ValueList& antenna = moduleConfig(key).at(Value("antenna_size")).items();
    if (columns == pysem::toInt(antenna.at(1)) && rows == pysem::toInt(antenna.at(0))) {
        return RetType();
    }
    // antenna_size holds rows first, but the message puts columns first: 16 rows of 10 states are
    // reported as 10 x 16.
    const std::string message = "Module " + key + "'s Pattern size: " + std::to_string(columns) +
                                " x " + std::to_string(rows) +
                                " is NOT equal to antenna size: " + pysem::str(antenna.at(1)) +
                                " x " + pysem::str(antenna.at(0));
    logger().error("{}", message);
    return RetType(RetCode::ERROR_CMD_PARAM, message);
}

ValueList RISController::physicalRowWords(const std::string& key, const Value& pattern) const {
    // Scaling has to come before packing, because rowWords refuses a row with fewer than
    // kPhysicalSize states.
    const Value physical =
        scalePattern(pattern, moduleConfig(key).at(Value("driver_size")), Value(kPhysicalSize));
    logger().debug("Module {}'s pattern:", key);
    // Counts the rows as given, so the zero rows that scaling appends do not appear in this part
    // of the log.
    const std::size_t rows = pattern.items().size();
    for (std::size_t i = 1; i <= rows; ++i) {
        logger().debug("Ptn {} = {}", rowLabel(i),
                       pysem::repr(pyops::item(physical, Value(static_cast<std::int64_t>(i - 1)))));
    }
    ValueList words = rowWords(physical.items(), kPhysicalSize);
    logger().debug("Hex Pattern: {}", hexWordsText(words));
    return words;
}

RetType RISController::transferRowWords(ValueList words) {
    if (fwVer() >= textPatternFirmware()) {
        return invokeEntry("_setPatternDirect", Value(std::move(words)));
    }
    return sendCMDBytes(Value("SET_PATTERN_DIRECT"), Value(std::move(words)));
}

// Stretches along the columns only. Each state is repeated ratio times, then the row is filled
// with zeros or cut to the wanted size. A drive size of 32 with 10 columns gives ratio 3, hence 30
// states and, for a size of 32, 2 zeros.
Value RISController::scalePattern(const Value& orip, const Value& dri_size,
                                  const Value& phy_size) const {
    const auto [rows, columns] = patternShape(orip);
    const std::int64_t size = integerArgument(phy_size, "phy_size");
    if (columns == size && rows == size) {
        logger().info("Skip scaling");
        if (!orip.isList()) throw TypeError("the scaled pattern must be a list");
        return orip;
    }
    // Raised by hand, because the floating-point division below would yield infinity or NaN
    // instead of an error.
    if (columns == 0) throw ZeroDivisionError("division by zero");
    const std::int64_t ratio = pysem::truncate(pysem::toFloat(pyops::item(dri_size, Value(1))) /
                                               static_cast<double>(columns));
    logger().info("Scaling pattern from the ratio: (x{}, x1)", ratio);
    ValueList scaled;
    std::size_t index = 0;
    for (const Value& row : orip.items()) {
        ValueList stretched;
        for (const Value& state : row.items()) {
            // At a ratio of 1 or less each state goes in once, so the length grows by one and can
            // be tested for equality. Larger ratios can jump past size and are cut by the resize
            // further down.
            if (ratio <= 1 && static_cast<std::int64_t>(stretched.size()) == size) break;
            stretched.insert(stretched.end(),
                             static_cast<std::size_t>(std::max<std::int64_t>(ratio, 1)), state);
        }
        if (static_cast<std::int64_t>(stretched.size()) < size) {
            stretched.resize(static_cast<std::size_t>(size), Value(0));
        }
        ++index;
        // Logged before the cut, so a line can show more states than the row finally keeps.
        logger().info("Row {} = {}", rowLabel(index), pysem::repr(Value(stretched)));
        stretched.resize(static_cast<std::size_t>(size));
        scaled.emplace_back(std::move(stretched));
    }
    const ValueList zeros(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), Value(0));
    // Rows are not repeated as columns are: for a size of 32, a pattern of 16 rows gets 16 zero
    // rows below it.
    while (static_cast<std::int64_t>(scaled.size()) < size) {
        logger().info("Row {} = {}", rowLabel(scaled.size() + 1), pysem::repr(Value(zeros)));
        scaled.emplace_back(zeros);
    }
    return Value(std::move(scaled));
}

RetType RISController::getRISPattern(const Value& module) {
    ValueList keys;
    // A single number is handled here because traverseList accepts only sequences and dicts.
    if (pyops::isInt(module)) {
        keys.emplace_back(pysem::str(module));
    } else {
        for (const Value& number : traverseList(module)) keys.emplace_back(pysem::str(number));
    }
    Dict patterns;
    for (const Value& key : keys) {
        if (fwVer() < textPatternFirmware()) {
            const Value* written = pattern_.find(key);
            // An empty record counts as no pattern, and the module is left out of the result.
            if (written && pysem::truthy(*written)) patterns.set(key, *written);
        } else if (auto read = readModulePattern(key.asStr())) {
            // The record is set from a copy first, since the next line moves the pattern out of
            // read.
            pattern_.set(key, *read);
            patterns.set(key, std::move(*read));
        }
    }
    // This counts patterns found, not modules asked for. Asking for 1 and 2 when only 2 yields a
    // pattern returns that pattern bare; when none does, the result is an empty dict.
    if (patterns.size() == 1) return RetType(RetCode::OK, std::nullopt, patterns.valueAt(0));
    return RetType(RetCode::OK, std::nullopt, Value(std::move(patterns)));
}

// A module the table does not hold is not asked: its check's refusal is no pattern.
std::optional<Value> RISController::readModulePattern(const std::string& key) {
    const Value number(pysem::parseInt(key));
    if (!validateModuleNumber(number).ok()) return std::nullopt;
    RetType reply = invokeEntry("_getPatternDirect", Value(key));
    if (!reply.ok()) return std::nullopt;
    RetType decoded = hexPatternToIntMatrix(number, reply.data);
    if (!decoded.ok()) return std::nullopt;
    return std::move(decoded.data);
}

RetType RISController::hexPatternToIntMatrix(const Value& module_number, const Value& hex_pattern) {
    if (!hex_pattern.isStr()) {
        throw TypeError("hex_pattern must be str, not '" + hex_pattern.typeName() + "'");
    }
    // The number must pass before moduleConfig looks its key up in the table.
    RetType valid = validateModuleNumber(module_number);
    if (!valid.ok()) return valid;
    const std::string key = pysem::str(integerValue(module_number, "module number"));
    const Dict& config = moduleConfig(key);
    const Value& antenna = config.at(Value("antenna_size"));
    if (lengthOf(antenna) != 2) {
        throw ValueError("antenna_size must hold rows and columns, not " + pysem::repr(antenna));
    }
    const std::int64_t rows = pysem::toInt(antenna.items()[0]);
    const std::int64_t columns = pysem::toInt(antenna.items()[1]);
    if (columns == 0) throw ZeroDivisionError("division by zero");
    const double drive = pysem::toFloat(pyops::item(config.at(Value("driver_size")), Value(1)));
    // Matches the ratio in scalePattern, so reading bit j * ratio hits the first copy of each
    // stretched state: a drive size of 32 and 16 columns give 2, hence bits 0, 2, 4 and so on.
    // Without the lower limit of 1, more columns than the drive size would give 0, and every
    // column would read the first bit of its row.
    const std::int64_t ratio =
        std::max<std::int64_t>(1, pysem::truncate(drive / static_cast<double>(columns)));
    return RetType(RetCode::OK, std::nullopt,
                   patternFromHex(hex_pattern.asStr(), rows, columns, ratio));
}

}  // namespace orv::drivers::surface
