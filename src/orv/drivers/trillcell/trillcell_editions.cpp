/*
 * Second-phase construction of the three editions: each hook runs the base class's hook and then
 * assigns the edition's own frequency, chain map and tables. The assignments come last so that
 * they stand over whatever the base hook left in the same fields. Two of the editions also give
 * the connection a time-out of their own.
 */
#include "orv/drivers/trillcell/trillcell_editions.hpp"

namespace orv::drivers::trillcell {

namespace {

constexpr std::int64_t kOrbitTimeoutSec = 10;
constexpr std::int64_t kMarlTimeoutSec = 20;

// Per RF mode and polarisation, a list of its own.
Value emptyCalibrationLimits() {
    auto perPolarisation = [] {
        return Value(Dict{{"HORIZON", ValueList{}}, {"VERTICAL", ValueList{}}});
    };
    // The lambda runs once for each RF mode, so TX and RX start from separately built
    // dictionaries.
    return Dict{{"TX", perPolarisation()}, {"RX", perPolarisation()}};
}

}  // namespace

void TrillCellEvb::onConstructed() {
    TrillCell::onConstructed();
    logger().debug("{} init", editionName());
    chainIcMap = {1};
    freq = Value(std::int64_t{28});
    const Value tcSteps(ValueList{8, 6, 2, 11});
    constructDefaultTC(Value(ValueList{tcSteps, tcSteps}));
}

void TrillCellOrbit::onConstructed() {
    TrillCell::onConstructed();
    logger().debug("{} init", editionName());
    chainIcMap = {1};
    freq = Value(29.5);
    preLoadTable = false;
    connection()->setConnTimeout(Value(kOrbitTimeoutSec));
}

void TrillCellMarl::onConstructed() {
    TrillCell::onConstructed();
    logger().debug("{} init", editionName());
    chainIcMap = {1};
    freq = Value(std::int64_t{28});
    supportedFreq = Value(ValueList{26.5, std::int64_t{28}, 29.5});
    initList = Value(ValueList{});
    rfModeList = Value(ValueList{});
    preLoadTable = false;
    caliTblL2 = emptyCalibrationLimits();
    caliTbl = Value(Dict{{"theta_max", 60}});
    connection()->setConnTimeout(Value(kMarlTimeoutSec));
}

// The result is dropped, so a failure code does not stop construction, though an exception would
// still pass through.
void TrillCellMarl::readModeAtConstruction() { currentRFMode(); }

}  // namespace orv::drivers::trillcell
