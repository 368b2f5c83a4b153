/*
 * Assembles a fixed calibration table as nested dicts on the first request, then returns that same
 * object by reference. build() relies on two small helpers so that the TX and RX entries share one
 * shape.
 */
#include "orv/tables/trill_cali.hpp"

#include "orv/fork/on_first_use.hpp"

namespace orv::tables {

namespace {

Value pair(double lo, double hi) { return Value::list({lo, hi}); }

// COMDR is a range while ELEDR is a single number; OFFSET starts as four zeros.
Value polarisation(double comLo, double comHi, double element) {
    return Dict{
        {"OFFSET", Value::list({0, 0, 0, 0})}, {"COMDR", pair(comLo, comHi)}, {"ELEDR", element}};
}

Value build() {
    const Value tcSteps = Value::list({8, 3, 2, 11});
    Dict board{{"TC", Dict{{"TEMPADC", 37}, {"HORIZON", tcSteps}, {"VERTICAL", tcSteps}}},
               {"TX", Dict{{"HORIZON", polarisation(-9.5, -2.0, 7.0)},
                           {"VERTICAL", polarisation(-8.0, -0.5, 7.5)}}},
               {"RX", Dict{{"HORIZON", polarisation(-5.0, 2.5, 4.0)},
                           {"VERTICAL", polarisation(-6.0, 1.5, 5.5)}}}};
    // Each DR range starts at the lower COMDR end of the same mode and polarisation, for instance
    // -9.5 for TX HORIZON.
    return Dict{
        {"VER", "3.0.0"},
        {"SN", "D2823T000-28"},
        {"FCENTER", 28},
        {"DR", Dict{{"TX", Dict{{"HORIZON", pair(-9.5, 5.0)}, {"VERTICAL", pair(-8.0, 7.0)}}},
                    {"RX", Dict{{"HORIZON", pair(-5.0, 10.0)}, {"VERTICAL", pair(-6.0, 9.0)}}}}},
        {"BOARD_1", std::move(board)}};
}

}  // namespace

const Value& builtinDualPolTable() {
    static constinit const OnFirstUse<Value> table{build};
    return *table;
}

}  // namespace orv::tables
