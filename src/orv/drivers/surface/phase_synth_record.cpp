/*
 * Converts the input record into a SurfaceGeometry in two passes: readRaw looks up the keys and
 * unpacks the pairs, then readGeometry interprets the values. The order of statements in both
 * decides which error a record with several faults raises, so moving a read changes behaviour. On
 * return all four counts are positive, which the grid, the maxima and the split into modules
 * depend on.
 */
#include "orv/drivers/surface/phase_synth_record.hpp"

#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface::detail {

namespace {

// record[key] for a text key.
const Value& item(const Value& record, const char* key) {
    if (record.isDict()) return record.asDict().at(Value(key));
    if (record.isSequence()) {
        throw TypeError(record.typeName() + " indices must be integers or slices, not str");
    }
    throw TypeError("'" + record.typeName() + "' object is not subscriptable");
}

// seq[i] for a small index.
const Value& at(const Value& seq, std::size_t i) {
    if (seq.isSequence()) {
        if (i >= seq.items().size()) throw IndexError(seq.typeName() + " index out of range");
        return seq.items()[i];
    }
    // A dict is looked up by the integer itself, so {0: 2, 1: 3} works as module_mn just as [2, 3]
    // does.
    if (seq.isDict()) return seq.asDict().at(Value(static_cast<std::int64_t>(i)));
    throw TypeError("'" + seq.typeName() + "' object is not subscriptable");
}

struct Pair {
    Value first, second;
};

// first, second = value
Pair unpackTwo(const Value& value) {
    if (!value.isSequence()) {
        throw TypeError("cannot unpack non-iterable " + value.typeName() + " object");
    }
    const ValueList& items = value.items();
    // Both directions are checked, unlike at(), which ignores entries beyond the one asked for.
    if (items.size() < 2) {
        throw ValueError("not enough values to unpack (expected 2, got " +
                         std::to_string(items.size()) + ")");
    }
    if (items.size() > 2) throw ValueError("too many values to unpack (expected 2)");
    return {items[0], items[1]};
}

double number(const Value& v) {
    if (!v.isNumber()) throw TypeError("must be real number, not " + v.typeName());
    return v.asFloat();
}

// A count that a loop runs over.
std::int64_t count(const Value& v) {
    // A float is refused even when it is whole, such as 32.0; a bool passes as an integer.
    if (v.isInt() || v.isBool()) return v.asInt();
    throw TypeError("'" + v.typeName() + "' object cannot be interpreted as an integer");
}

// The record as read in its documented order, before any value is interpreted.
struct RawRecord {
    double waveLen;
    Value incidentDistance, reflectDistance;
    Pair spacing;
    Value moduleMn;
    Pair antennaSize;
    Value gap;
    Pair incidentAngle, reflectAngle;
};

RawRecord readRaw(const Value& cfg) {
    RawRecord raw;
    // The frequency is the one value converted during this pass, so a frequency of 0 is reported
    // ahead of a missing 'incident' key.
    raw.waveLen = getWaveLen(item(cfg, "freq_hz"));
    raw.incidentDistance = item(item(cfg, "incident"), "distance");
    raw.reflectDistance = item(item(cfg, "reflection"), "distance");
    raw.spacing = unpackTwo(item(cfg, "element_spacing"));
    raw.moduleMn = item(cfg, "module_mn");
    raw.antennaSize = unpackTwo(item(cfg, "antenna_size"));
    raw.gap = item(cfg, "edge_gap_size");
    // The angles are read last although their distances came early, so an 'incident' entry lacking
    // both fails on the distance.
    raw.incidentAngle = unpackTwo(item(item(cfg, "incident"), "angle"));
    raw.reflectAngle = unpackTwo(item(item(cfg, "reflection"), "angle"));
    return raw;
}

}  // namespace

[[noreturn]] void failEmptySurface(Arithmetic arithmetic) {
    throw ValueError(arithmetic == Arithmetic::Array
                         ? "zero-size array to reduction operation maximum which has no identity"
                         : "max() arg is an empty sequence");
}

SurfaceGeometry readGeometry(const Value& ptnConfig, Arithmetic arithmetic) {
    const RawRecord raw = readRaw(ptnConfig);
    SurfaceGeometry g;
    g.waveLen = raw.waveLen;
    // Both entries are fetched now but converted only after the gaps, so a one-entry module_mn
    // fails ahead of a bad pitch, while a non-integer entry fails after it.
    const Value& modulesX = at(raw.moduleMn, 0);
    const Value& modulesY = at(raw.moduleMn, 1);

    // The module's element grid: the pitch first, then the loops over columns and rows.
    g.dx = number(raw.spacing.first);
    g.dy = number(raw.spacing.second);
    g.colCnt = count(raw.antennaSize.second);
    // antenna_size is (rows, columns), whereas module_mn is (x, y). Rows are nested inside
    // columns, so with no columns the row count is left at 0 and a bad value for it goes
    // unreported.
    if (g.colCnt > 0) g.rowCnt = count(raw.antennaSize.first);
    // Array mode stops here, before the gaps are read. Plain mode reads on and reaches the check
    // at the end, so with 0 rows and a text gap the first raises ValueError and the second
    // TypeError.
    if (arithmetic == Arithmetic::Array && (g.colCnt <= 0 || g.rowCnt <= 0)) {
        failEmptySurface(arithmetic);  // the module's span is taken over no points
    }

    for (std::size_t i = 0; i < 4; ++i) g.gap[i] = number(at(raw.gap, i));

    g.modulesY = count(modulesY);
    // Same nesting as the element grid: the x count is looked at only when there is at least one
    // row of modules.
    if (g.modulesY > 0) g.modulesX = count(modulesX);

    g.incTheta = number(raw.incidentAngle.first);
    g.incPhi = number(raw.incidentAngle.second);
    g.refTheta = number(raw.reflectAngle.first);
    g.refPhi = number(raw.reflectAngle.second);
    g.incidentDistance = number(raw.incidentDistance);
    g.reflectDistance = number(raw.reflectDistance);

    // Catches an empty element grid in plain mode and an empty module layout in both.
    if (g.colCnt <= 0 || g.rowCnt <= 0 || g.modulesX <= 0 || g.modulesY <= 0) {
        failEmptySurface(arithmetic);
    }
    return g;
}

}  // namespace orv::drivers::surface::detail
