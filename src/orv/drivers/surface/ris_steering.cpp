/*
 * Turns an incident and a reflection direction into patterns for one module or a grid of modules
 * and has them written. setRISAngle checks the angles, the layout, the rotations and the central
 * frequency in turn, lets the patterns be generated, assigns them to ports and passes them to
 * setRISPattern, the step that writes them. The helpers return a Refusal text for an argument that
 * cannot be used, which is logged and returned as ERROR_CMD_PARAM; some wrong types throw instead.
 * SurfaceLayout carries the layout through these steps.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv/base/host_modules.hpp"
#include "orv/drivers/surface/phase_synth.hpp"
#include "orv/drivers/surface/ris_controller.hpp"
#include "orv/drivers/surface/ris_pattern_codec.hpp"
#include "orv/drivers/surface/ris_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::drivers::surface {

namespace {

using Refusal = std::optional<std::string>;

// The modules of the surface, row 0 the top row, and what the generator starts from.
struct SurfaceLayout {
    std::vector<ValueList> rows;
    // This default and the two counts below describe a single module; moduleArray overwrites them
    // for a grid.
    bool single = true;
    std::int64_t modulesPerRow = 1;
    std::int64_t rowCount = 1;
    // The table entry of the first port, from which the generator's configuration for the whole
    // surface is made.
    Dict firstConfig;
    Value freqCenter;  // Hz
    // The ports row by row as text, used only for the log.
    std::string partition;
};

Refusal thetaFault(const Value& direction, const char* which) {
    const Value& theta = pyops::item(pyops::item(direction, Value("angle")), Value(0));
    if (!theta.isNumber()) {
        throw TypeError("'<=' not supported between instances of 'int' and '" + theta.typeName() +
                        "'");
    }
    const double degrees = theta.asFloat();
    // Both ends are allowed, so 0 and 60 pass. A NaN fails the comparison and is refused.
    if (degrees >= 0 && degrees <= 60) return std::nullopt;
    return std::string("Invalid ") + which + " theta: " + pysem::str(theta);
}

std::string invalidLayout(const Value& layout) {
    return "Invalid module layout: " + pysem::str(layout);
}

bool present(const Dict& table, const Value& port) {
    // The table is keyed by text, so port 1 is looked up as the string 1. An empty entry counts as
    // absent.
    const Value* entry = table.find(Value(pysem::str(port)));
    return entry && pysem::truthy(*entry);
}

// Every port the layout names, rows opened one level, must be a module of the table.
Refusal absentPort(const ValueList& entries, const Dict& table) {
    for (const Value& entry : entries) {
        // A bare port is wrapped in a list of one, so flat entries and rows share the same loop.
        const ValueList single{entry};
        for (const Value& port : entry.isList() ? entry.items() : single) {
            if (present(table, port)) continue;
            return "Module on port " + pysem::str(port) +
                   " not available! Please check module connected";
        }
    }
    return std::nullopt;
}

// Expects a port that absentPort has already found in the table, since at() is used without a
// test.
const Value& freqOf(const Dict& table, const Value& port) {
    return table.at(Value(pysem::str(port))).asDict().at(Value("freq_hz"));
}

// Never refuses; it returns a Refusal so that shapeLayout can pass its result straight on. The
// counts keep their defaults of 1.
Refusal singleModule(const Value& port, const Dict& table, SurfaceLayout& out) {
    out.rows = {ValueList{port}};
    out.firstConfig = table.at(Value(pysem::str(port))).asDict();
    out.freqCenter = freqOf(table, port);
    return std::nullopt;
}

// The first row sets the width and its first port the frequency that the rest must match. A
// refusal leaves out partly filled, so the caller must not use it afterwards.
Refusal moduleArray(const ValueList& rows, const Dict& table, SurfaceLayout& out) {
    out.single = false;
    // Reset from the default of 1, because the loop counts the rows itself.
    out.rowCount = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ValueList& ports = rows[i].items();
        if (i == 0) {
            out.modulesPerRow = static_cast<std::int64_t>(ports.size());
            // ports[0] exists because shapeLayout has already refused an empty first row.
            out.firstConfig = table.at(Value(pysem::str(ports[0]))).asDict();
            out.freqCenter = freqOf(table, ports[0]);
        }
        out.partition += "n" + std::to_string(i + 1) + ": ";
        // An empty later row is refused here too, since the first row holds at least one port.
        if (static_cast<std::int64_t>(ports.size()) != out.modulesPerRow) {
            return std::string("Given array is NOT a quadrilateral!, Please check mxn of array");
        }
        for (const Value& port : ports) {
            if (freqOf(table, port) != out.freqCenter) {
                return std::string(
                    "Given freq of array is NOT equal !, Please check freq of array");
            }
            // For [[1, 2], [3, 4]] the text grows to the lines n1: 1 2 and n2: 3 4; layoutLine
            // strips the blank space left at the end.
            out.partition += pysem::str(port) + " ";
        }
        out.partition += "\n";
        out.rows.push_back(ports);
        ++out.rowCount;
    }
    return std::nullopt;
}

// One port, a list of one port, a list of one row of one port, or rows of ports. Layouts
// that reach no first module, flat lists of several ports and ports that are no integers
// are refused: the generator could not place them.
Refusal shapeLayout(const Value& layout, const Dict& table, SurfaceLayout& out) {
    const ValueList& entries = layout.items();
    if (entries.empty()) return invalidLayout(layout);
    // The first entry alone decides whether the layout is read as flat or as rows; the loop
    // further down then requires every entry to be a row.
    if (!entries[0].isList()) {
        if (entries.size() != 1 || !pyops::isInt(entries[0])) return invalidLayout(layout);
        return singleModule(entries[0], table, out);
    }
    if (entries[0].items().empty()) return invalidLayout(layout);
    for (const Value& row : entries) {
        if (!row.isList()) return invalidLayout(layout);
        for (const Value& port : row.items()) {
            if (!pyops::isInt(port)) return invalidLayout(layout);
        }
    }
    // [[1]] is treated like [1], whereas [[1], [2]] goes on as an array of two rows with one
    // module each.
    if (entries.size() == 1 && entries[0].items().size() == 1) {
        return singleModule(entries[0].items()[0], table, out);
    }
    return moduleArray(entries, table, out);
}

std::string gigahertz(const Value& hz) { return pysem::str(Value(hz.asFloat() * 1e-09)); }

std::string layoutLine(const SurfaceLayout& layout) {
    if (layout.single) return "Single module with freq:" + gigahertz(layout.freqCenter) + " GHz";
    // Modules per row come first, so [[1, 2]] is logged as 2x1.
    return std::to_string(layout.modulesPerRow) + "x" + std::to_string(layout.rowCount) +
           " modules with freq:" + gigahertz(layout.freqCenter) + " GHz\n" +
           pysem::strip(layout.partition);
}

// Port -> counter-clockwise quarter turns (0 to 3), from port -> mounting angle in degrees.
Refusal readRotations(const Value& module_config, Dict& turns) {
    const Value* rotate = module_config.asDict().find(Value("module_rotate"));
    // A missing or empty entry leaves turns empty, and no module is turned.
    if (!rotate || !pysem::truthy(*rotate)) return std::nullopt;
    if (!rotate->isDict()) {
        throw AttributeError("'" + rotate->typeName() + "' object has no attribute 'items'");
    }
    const Dict& degreesByPort = rotate->asDict();
    for (std::size_t i = 0; i < degreesByPort.size(); ++i) {
        const Value& given = degreesByPort.valueAt(i);
        if (!pyops::isInt(given) && !given.isFloat()) {
            return "Invalid rotate degree: " + pysem::str(given) + ", please use number";
        }
        const std::int64_t degrees = pysem::toInt(given);
        if (pysem::mod(degrees, 90) != 0) {
            return "Invalid rotate degree: " + std::to_string(degrees) + ", must be multiple of 90";
        }
        // The keys become integers so that placePatterns can find them by the integer ports of the
        // layout. 450 degrees leaves 90, one turn; -90 counts as 270, three turns.
        turns.set(Value(pysem::toInt(degreesByPort.keyAt(i))),
                  Value(pysem::mod(degrees, 360) / 90));
    }
    return std::nullopt;
}

// The central frequency must be one of the first module's band steps, min to max.
Refusal centralFreqFault(const Value& given, const Value& freqCenter) {
    // The table stores Hz while the bands are given in MHz, hence the factor.
    const Value band = freqRangeRecord(Value(freqCenter.asFloat() * 1e-06));
    if (band.isNone()) throw KeyError(pysem::repr(freqCenter), freqCenter);
    const Dict& range = band.asDict();
    const std::int64_t max = pysem::toInt(range.at(Value("max")));
    const std::int64_t step = pysem::toInt(range.at(Value("step")));
    // Walks the allowed values: a range from 100 to 110 in steps of 5 would accept 100, 105 and
    // 110. The step must be positive for the loop to end.
    for (std::int64_t f = pysem::toInt(range.at(Value("min"))); f <= max; f += step) {
        if (given == Value(f)) return std::nullopt;
    }
    return "Given freq: " + pysem::str(given) + " MHz is not allowed!";
}

Value rowValue(const std::vector<int>& row) { return Value(ValueList(row.begin(), row.end())); }

Value patternValue(const ModulePattern& pattern) {
    ValueList rows;
    rows.reserve(pattern.size());
    for (const auto& row : pattern) rows.push_back(rowValue(row));
    return Value(std::move(rows));
}

// Array mode when the host has its array library, plain mode otherwise; asked on every call.
PatternList generatePatterns(const Value& ptnConfig, bool save, const log::Logger& logger) {
    bool arrayLibrary = true;
    try {
        host_modules::require("numpy");
    } catch (const ModuleNotFoundError&) {
        logger.info("Not install numpy -> use ori python package");
        arrayLibrary = false;
    }
    PatternList generated = arrayLibrary ? calcNumpy(ptnConfig, save) : calcMath(ptnConfig, save);
    for (std::size_t i = 0; i < generated.size(); ++i) {
        logger.debug("Module index: {}", i);
        for (std::size_t r = 0; r < generated[i].size(); ++r) {
            logger.debug("Gen {} = {}", rowLabel(r + 1), pysem::repr(rowValue(generated[i][r])));
        }
    }
    return generated;
}

// Port -> the pattern generated for its place, turned as the port's module is mounted.
Dict placePatterns(const SurfaceLayout& surface, PatternList generated, const Dict& turns,
                   const log::Logger& logger) {
    Dict byPort;
    std::size_t index = 0;
    for (const ValueList& row : surface.rows) {
        for (const Value& port : row) {
            // Patterns are taken in reading order, so in [[1, 2], [3, 4]] port 3 gets the third
            // one. at() throws if fewer patterns than ports were generated.
            ModulePattern pattern = std::move(generated.at(index++));
            // A port without an entry keeps its pattern as generated, and an entry for a port
            // outside the layout has no effect.
            if (const Value* count = turns.find(port)) {
                logger.debug("Rotating(counter-clockwise) pattern of module: {} for {} times",
                             pysem::str(port), count->asInt());
                if (count->asInt() > 0) {
                    pattern = rotateQuarterTurns(std::move(pattern), count->asInt());
                }
            }
            // A port named twice ends up with the pattern of its later place, because set replaces
            // the earlier one.
            byPort.set(port, patternValue(pattern));
        }
    }
    return byPort;
}

}  // namespace

RetType RISController::refuseSteering(const std::string& message) const {
    logger().error("{}", message);
    return RetType(RetCode::ERROR_CMD_PARAM, message);
}

RetType RISController::setRISAngle(const Value& incident, const Value& reflection,
                                   const Value& module_config, const Value& save) {
    if (auto fault = thetaFault(incident, "incident")) return refuseSteering(*fault);
    if (auto fault = thetaFault(reflection, "reflection")) return refuseSteering(*fault);
    logger().info("inc: {} -> ref: {}", pysem::str(incident), pysem::str(reflection));
    logger().info("Current freq config: {}", pysem::str(Value(freqConfig_)));

    Value layout = pyops::item(module_config, Value("module"));
    // A bare port number becomes a list of one, so the helpers below deal with lists only.
    if (pyops::isInt(layout)) layout = Value(ValueList{layout});
    if (!layout.isList()) return refuseSteering(invalidLayout(layout));
    // Has to run before shapeLayout, which fetches the table entries of the ports without testing
    // for them.
    if (auto fault = absentPort(layout.items(), freqConfig_)) return refuseSteering(*fault);
    SurfaceLayout surface;
    if (auto fault = shapeLayout(layout, freqConfig_, surface)) return refuseSteering(*fault);
    logger().info("{}", layoutLine(surface));

    Dict turns;
    if (auto fault = readRotations(module_config, turns)) return refuseSteering(*fault);
    const Value& central = pyops::item(module_config, Value("central_freq_mhz"));
    if (auto fault = centralFreqFault(central, surface.freqCenter)) return refuseSteering(*fault);

    // A copy, so replacing freq_hz with the requested frequency does not change freqConfig_.
    Dict ptnConfig = surface.firstConfig;
    ptnConfig.set(Value("freq_hz"), Value(pysem::toFloat(central) * 1000000.0));
    // Modules per row come first, then the number of rows: [[1, 2]] gives (2, 1).
    ptnConfig.set(Value("module_mn"),
                  Value::tuple({Value(surface.modulesPerRow), Value(surface.rowCount)}));
    ptnConfig.set(Value("incident"), incident);
    ptnConfig.set(Value("reflection"), reflection);
    logger().info("ptn_conf: {}", pysem::str(Value(ptnConfig)));

    PatternList generated =
        generatePatterns(Value(std::move(ptnConfig)), pysem::truthy(save), logger());
    logger().info("Module rotating deg90 times info: {}", pysem::str(Value(turns)));
    // setRISPattern measures each pattern against its own module's antenna_size, so a turned
    // pattern must still have that module's rows and columns.
    return setRISPattern(Value(placePatterns(surface, std::move(generated), turns, logger())));
}

}  // namespace orv::drivers::surface
