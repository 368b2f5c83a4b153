#include "orv/drivers/quarn/quarn_models.hpp"

#include "orv/pysem/errors.hpp"
#include "orv/service/device_registry.hpp"

namespace orv::drivers::quarn {

namespace {

using T = QEXDevType;

// The steps the 26/28 GHz ICs and the 39 GHz ICs start from.
constexpr std::array<std::int64_t, 4> kLowBandTc{8, 6, 2, 11};
constexpr std::array<std::int64_t, 4> kHighBandTc{9, 20, 6, 23};

// The family's own entry: the driver's device type, which must name a member.
void addOwnType(Quarn& driver) {
    if (!device_registry::isDevType(driver.devtype())) {
        throw ValueError(std::to_string(driver.devtype()) + " is not a valid QEXDevType");
    }
    driver.addSupportedType(static_cast<T>(driver.devtype()));
}

void setLayout(Quarn& driver, std::int64_t boards, ChainIcMap chains) {
    driver.numBoard = boards;
    driver.numIcPerBoard = 1;
    driver.numChannelPerIc = 4;
    driver.chainIcMap = std::move(chains);
}

}  // namespace

namespace bands {
// A Tavel and a QuarnBrio board of one band share their antenna kits.
const Band kTavel28A{
    "Tavel28A", std::nullopt, kLowBandTc, {T::DEV_QUARN_BRIO_28A, T::DEV_QUARN_BRIO_28A_VT}};
const Band kTavel26A{"Tavel26A", 26, kLowBandTc, {T::DEV_QUARN_BRIO_26A}};
const Band kTavel39A{"Tavel39A", 39, kHighBandTc, {T::DEV_QUARN_BRIO_39A}};
const Band kQuarnBrio28A{"QuarnBrio28A",
                         std::nullopt,
                         kLowBandTc,
                         {T::DEV_TAVEL_28A, T::DEV_QUARN_BRIO_28A, T::DEV_QUARN_BRIO_28A_VT}};
const Band kQuarnBrio26A{"QuarnBrio26A", 26, kLowBandTc, {T::DEV_TAVEL_26A}};
const Band kQuarnBrio39A{"QuarnBrio39A", 39, kHighBandTc, {T::DEV_TAVEL_39A}};
const Band kQuarnAlto28A{
    "QuarnAlto28A", std::nullopt, kLowBandTc, {T::DEV_QUARN_ALTO_28A, T::DEV_QUARN_ALTO_28A_VT}};
const Band kQuarnAlto26A{"QuarnAlto26A", 26, kLowBandTc, {}};
const Band kQuarnAlto39A{"QuarnAlto39A", 39, kHighBandTc, {}};
}  // namespace bands

Tavel::Tavel(DeviceArgs args) : Quarn(std::move(args)) {
    logger().debug("{} init", "DevTavel");
    setLayout(*this, 1, {1});
    loadBeamTable = false;  // the board-level unit keeps no beam tables
    addOwnType(*this);
}

QuarnBrio::QuarnBrio(DeviceArgs args) : Quarn(std::move(args)) {
    logger().debug("{} init", "DevQuarnBrio");
    setLayout(*this, 1, {1});
    addOwnType(*this);
}

QuarnAlto::QuarnAlto(DeviceArgs args) : Quarn(std::move(args)) {
    logger().debug("{} init", "DevQuarnAlto");
    setLayout(*this, 4, {4});
    // The boards sit on one chain, written last board first.
    icOrder.clear();
    for (std::int64_t board = numBoard - 1; board >= 0; --board) icOrder.push_back(board);
    addOwnType(*this);
}

void applyBand(Quarn& driver, const Band& band) {
    driver.logger().debug("{} init", band.className);
    if (band.freqGHz) driver.freq = Value(*band.freqGHz);
    ValueList steps(band.defaultTc.begin(), band.defaultTc.end());
    driver.constructDefaultTC(Value(std::move(steps)));
    for (QEXDevType type : band.kitTypes) driver.addSupportedType(type);
}

}  // namespace orv::drivers::quarn
