/*
 * Brings a beamformer from an open link to a usable state and answers its identity, layout and
 * mode queries. Once the commands exist the firmware version is read, and later version gates
 * compare against it. instanceInit() then checks the stage, initialise() starts the instrument and
 * resets the managers and configuration trees, and loadTables() reads calibration before the
 * antenna kit. The device state moves along with these steps, so an error text can name the stage
 * reached. Several steps first ask whether the host object replaces an operation and call that
 * replacement instead of the C++ one.
 */
#include "orv/drivers/quarn/quarn.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "orv/base/version.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn_commands.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarn/quarn_protocol.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/table_db.hpp"
#include "orv/tables/tessel_manager.hpp"

namespace orv::drivers::quarn {

namespace {

// The value of the IC mode named as `member` is, if one is: worked out once for the RF
// modes, which every steering call converts, and by name for anything else.
std::optional<std::int64_t> icModeNamed(const EnumMember& member) {
    const EnumType& rfModes = EnumTraits<RFMode>::type();
    // Indexed by RF mode value. The two enumerations are matched by name, so their numbers need
    // not agree; values with no RF member, or whose name no IC mode has, stay nullopt.
    static constinit const OnFirstUse<std::vector<std::optional<std::int64_t>>> byRfMode{[] {
        const EnumType& rfModes = EnumTraits<RFMode>::type();
        // Starting at -1 makes the table empty, not one entry long, when there are no members.
        std::int64_t largest = -1;
        for (const auto& each : rfModes.members) largest = std::max(largest, each.second);
        std::vector<std::optional<std::int64_t>> byValue(static_cast<std::size_t>(largest + 1));
        for (std::int64_t value = 0; value <= largest; ++value) {
            // The name a member of this value answers (the first one's).
            if (const std::string* name = rfModes.nameOf(value)) {
                byValue[static_cast<std::size_t>(value)] =
                    EnumTraits<ICMode>::type().valueOf(*name);
            }
        }
        return byValue;
    }};
    // The type is compared as well as the value, because a member of another enumeration may have
    // the same number under a different name.
    if (member.type == &rfModes && member.value >= 0 &&
        static_cast<std::size_t>(member.value) < byRfMode->size()) {
        return (*byRfMode)[static_cast<std::size_t>(member.value)];
    }
    return EnumTraits<ICMode>::type().valueOf(member.name());
}

}  // namespace

namespace {

std::vector<std::int64_t> firstIndexes(std::int64_t count) {
    std::vector<std::int64_t> indexes;
    for (std::int64_t i = 0; i < count; ++i) indexes.push_back(i);
    return indexes;
}

}  // namespace

void Quarn::walkKept(KeptWalk& walk) const {
    Device::walkKept(walk);
    // Waiting here could stall the walk behind a running operation, so the lock is only tried.
    // When it is taken, the walk ends with the base's part and reads no managers or fields that
    // may be changing.
    std::unique_lock operation(operationLock(), std::try_to_lock);
    if (!operation) return;
    walk.part(caliMgt_);
    walk.part(tesselMgt_);
    walk.part(beamMgt_);
    walkFields(walk);
}

void Quarn::walkFields(KeptWalk& walk) const {
    for (const Value* field : {&supportDevTypes, &freq, &tesselName, &rfMode, &tcConfigDefault,
                               &tcConfig, &devConfig, &uiConfig}) {
        walk.value(*field);
    }
}

// numBoard is declared before icOrder, so its default is already set when the list is built; 4
// boards would give 0, 1, 2, 3. A model that changes numBoard in its own constructor body does so
// after this and must set icOrder itself.
Quarn::Quarn(DeviceArgs args) : Device(std::move(args)), icOrder(firstIndexes(numBoard)) {
    logger().debug("{} init", "DevQuarn");
}

void Quarn::initDevCmd() {
    Device::initDevCmd();
    addCommands(cmdList());
}

void Quarn::onConstructed() {
    RetType fw = queryFWVer();
    if (fw.ok()) setFwVer(VER(pysem::str(fw.data)));
    logger().info("FW: {}", fwVer().str());
}

RetType Quarn::instanceInit(const Value& is_custom_calibration) {
    if (!checkState(DevInitState::ST_COMM)) {
        return RetType(RetCode::ERROR_INIT_OBJECT,
                       "Current state:" + enumName(devState()) + " not ready, can't process init");
    }
    try {
        return initialise(pysem::truthy(is_custom_calibration));
    } catch (const tables::TableDbError& e) {
        // A table failure keeps the result it carries, whereas the handler below turns other
        // exceptions into ERROR_DEV_NOT_INIT.
        log::logFailure(logger(), "Table exception");
        return e.ret();
    } catch (const std::exception&) {
        // The state is read now, not at entry, so the message names the stage loadTables() had set
        // when the exception came.
        std::string message = "Exception during init state: " + enumName(devState());
        log::logFailure(logger(), message);
        return RetType(RetCode::ERROR_DEV_NOT_INIT, message);
    }
}

RetType Quarn::initialise(bool customCalibration) {
    RetType reply = invokeEntry("_initBF");
    logger().info("initBF result: {}:{}", pysem::str(Value(reply.code)), reply.data.typeName());
    if (!reply.ok()) {
        logger().error("Init failed due to: {}", pysem::str(reply.msgValue()));
        return reply;
    }
    // An accepted exchange is not yet success: the reply's data is the instrument's own error
    // code, and anything but 0 stops before existing managers and settings are touched.
    if (reply.data != Value(0)) {
        RetType failed(RetCode::ERROR_DEV_NOT_INIT,
                       pysem::percentFormat("Init failed, dev error code: %d", reply.data));
        logger().error("{}", *failed.msg);
        return failed;
    }
    // Managers from an earlier initialisation are dropped here. With custom calibration no table
    // is loaded below, so both stay empty until something else sets them.
    caliMgt_.reset();
    caliTableLoaded_ = false;
    tesselMgt_.reset();
    tcConfig = tcConfigDefault;
    logger().debug("Default TC config: {}", pysem::str(tcConfig));
    setCustomCalibration(customCalibration);
    // Sized from the chain map and channel counts as they stand now, so a model's layout must be
    // final before initialisation.
    devConfig = zeroConfig(chainIcMap, numChannelPerIc, numPolarization);
    uiConfig = devConfig;
    if (!customCalibration) {
        RetType loaded = loadTables();
        // Returning here leaves the state at the failed table's stage; ST_INIT_OK is reached only
        // when both loaders succeed.
        if (!loaded.ok()) return loaded;
    }
    setDevState(DevInitState::ST_INIT_OK);
    logger().info("Device {} init done", sn());
    return RetType();
}

// The stage is set before each loader, so a failure tells which table it came from.
RetType Quarn::loadTables() {
    const Value preLoad(preLoadTable);
    setDevState(DevInitState::ST_CALI_TABLE);
    RetType cali = hostReplaces("_loadCalibrationTable")
                       ? callHost("_loadCalibrationTable", {preLoad})
                       : loadCalibrationTable(preLoad);
    if (!cali.ok()) return cali;
    setDevState(DevInitState::ST_TESSEL_TABLE);
    if (hostReplaces("_loadTesselTable")) return callHost("_loadTesselTable", {preLoad});
    return loadTesselTable(preLoad);
}

Value Quarn::layoutForManagers() {
    return hostReplaces("_getRFLayout") ? callHostValue("_getRFLayout") : getRFLayout();
}

Value Quarn::getRFLayout() const {
    trace_name::set("RF layout");
    logger().info("{}: {}", trace_name::get(),
                  layoutText(numBoard, numIcPerBoard, numChannelPerIc));
    return Value::tuple({Value(numBoard), Value(numIcPerBoard), Value(numChannelPerIc)});
}

RetType Quarn::queryHWVer() {
    // A failed firmware query leaves the version at 0.0.0, so such a single-polarisation unit also
    // answers "unknown" here.
    if (numPolarization == 1 && fwVer() < VER(kHwVersionSince)) {
        return RetType(RetCode::OK, std::nullopt, Value(kUnknownIdentity));
    }
    return invokeEntry("_qHWVer");
}

RetType Quarn::queryMAC() {
    // Unlike the hardware gate, this one includes the named version itself: only later firmware is
    // asked.
    if (numPolarization == 1 && fwVer() <= VER(kMacKnownAfter)) {
        return RetType(RetCode::OK, std::nullopt, Value(kUnknownIdentity));
    }
    return invokeEntry("_qMAC");
}

RetType Quarn::getBoardCount() { return RetType(RetCode::OK, std::nullopt, Value(numBoard)); }

RetType Quarn::getChannelCount(const Value& inBoard) {
    // With 2 boards of 4 ICs and 4 channels each, this is 16, and the whole device has 32.
    const std::int64_t perBoard = numIcPerBoard * numChannelPerIc;
    return RetType(RetCode::OK, std::nullopt,
                   Value(pysem::truthy(inBoard) ? perBoard : numBoard * perBoard));
}

RetType Quarn::getRFMode() {
    if (!rfMode.isNone()) return RetType(RetCode::OK, std::nullopt, rfMode);
    RetType missing(RetCode::ERROR_BF_RFMODE, "Please call setRFMode() first");
    logger().error("{}", *missing.msg);
    return missing;
}

RetType Quarn::currentRFMode() {
    return hostReplaces("getRFMode") ? callHost("getRFMode") : getRFMode();
}

IcModeResult Quarn::icModeOf(const Value& mode) {
    if (!hostReplaces("_getICRFMode")) return getICRFMode(mode);
    // None is passed as no argument at all, so a replacement's own default applies.
    std::variant<Value, RetType> answer =
        callHostValueOrResult("_getICRFMode", mode.isNone() ? ValueList{} : ValueList{mode});
    if (auto* failure = std::get_if<RetType>(&answer)) return {Value(), std::move(*failure)};
    return {std::get<Value>(std::move(answer)), std::nullopt};
}

IcModeResult Quarn::getICRFMode(const Value& mode) {
    // Only the data of the current mode's answer is used, not its code; data that is no enum
    // member raises below instead of returning a failure.
    const Value current = mode.isNone() ? currentRFMode().data : mode;
    if (!current.isEnum()) {
        throw AttributeError("'" + current.typeName() + "' object has no attribute 'name'");
    }
    // For example, an RF mode named TX gives 1 and so ICMode::TX.
    if (auto value = icModeNamed(current.asEnum())) {
        return {Value(static_cast<ICMode>(*value)), std::nullopt};
    }
    logger().error("Fail to convert RFMode({}) to ICMode", current.asEnum().value);
    // No failure is set, so ok() holds and callers carry on with STANDBY.
    return {Value(ICMode::STANDBY), std::nullopt};
}

RetType Quarn::constructDefaultTessel() {
    throw AttributeError("'Quarn' object has no attribute '_constructDefaultTessel'");
}

void Quarn::addSupportedType(QEXDevType type) {
    supportDevTypes.asDict().set(Value(type), Value(static_cast<std::int64_t>(type)));
}

}  // namespace orv::drivers::quarn
