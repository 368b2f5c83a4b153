/*
 * Sets up a converter, keeps its frequency tables and reference records, and wraps text commands
 * into frames on a local USB link. The set-up reads the firmware version, fixes the device type,
 * fills tables and records for types that are not boxes, and ends with a state read. A flag set at
 * its very end keeps instanceInit from repeating it. Operations on the tables or records first
 * check for a box type and then for a finished set-up, so they can refuse without sending.
 */
#include "orv/drivers/converter/ud_converter.hpp"

#include <variant>

#include "orv/drivers/converter/converter_commands.hpp"
#include "orv/drivers/converter/converter_frames.hpp"
#include "orv/drivers/converter/converter_limits.hpp"
#include "orv/drivers/converter/converter_protocol.hpp"
#include "orv/drivers/converter/freq_numbers.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

namespace {

constexpr std::string_view kModuleName = "DevFreqShifter";

Value kHzList(const auto& values) {
    ValueList list;
    for (std::int64_t v : values) list.emplace_back(v);
    return Value(std::move(list));
}

// The UDFreq and RFFreq entries are missing until readFreqTable has had a good reply.
Dict ifOnlyTable() { return Dict{{"IFFreq", Value(Dict{{"min", kIfMinKHz}, {"max", kIfMaxKHz}})}}; }

QEXDevType devTypeOf(std::int64_t devtype) {
    if (!EnumTraits<QEXDevType>::type().hasValue(devtype)) {
        throw ValueError(std::to_string(devtype) + " is not a valid QEXDevType");
    }
    return static_cast<QEXDevType>(devtype);
}

}  // namespace

RefRecords RefRecords::atSetUp() {
    RefRecords refs;
    refs.internal = Dict{{"output", false},
                         {"supported_freq", kHzList(kInternalRefOutputsKHz)},
                         {"freq", kDefaultRefKHz}};
    refs.external =
        Dict{{"supported_freq", kHzList(kExternalRefInputsKHz)}, {"freq", kDefaultRefKHz}};
    return refs;
}

Dict RefRecords::view() const {
    return Dict{{"source", Value(source)}, {"INTERNAL", internal}, {"EXTERNAL", external}};
}

// Hands out a reference, so a change made through it lands in the record itself.
Dict& RefRecords::byName(const Value& name) {
    if (name == Value("INTERNAL")) return internal;
    if (name == Value("EXTERNAL")) return external;
    throw KeyError(pysem::repr(name), name);
}

void UDConverter::initDevCmd() {
    Device::initDevCmd();
    addCommands(cmdList());
}

void UDConverter::onConstructed() { logger().debug("{} init", kModuleName); }

RetType UDConverter::instanceInit(const Value& is_custom_calibration) {
    // A set-up that throws leaves the flag false, so the next call runs all of it again.
    if (!structDone_) {
        try {
            initDevStruct();
        } catch (const std::exception&) {
            RetType failed(RetCode::ERROR_DEV_NOT_INIT, log::describeCurrent());
            log::logFailure(logger(), "Converter set-up failed");
            return failed;
        }
    }
    return Device::instanceInit(is_custom_calibration);
}

void UDConverter::initDevStruct() {
    RetType fw = queryFWVer();
    // Cleared on every run, so a later successful query lifts the refusals an earlier failure
    // caused. A failed query is only remembered here and does not stop the set-up.
    fwQueryFailure_.reset();
    if (fw.ok()) {
        setFwVer(VER(pysem::str(fw.data)));
    } else {
        fwQueryFailure_ = fw;
    }
    udType_ = devTypeOf(devtype());
    logger().info("{}: {}, FW: {}", enumName(*udType_), queryHWVer().str(), fwVer().str());
    if (!isBoxType()) {
        // Both tables must exist before the queries below, because readFreqTable takes an empty
        // one as a set-up that has not run.
        udLimit_ = ifOnlyTable();
        udRange_ = ifOnlyTable();
        // A failed query leaves the IF entry alone; an unreadable reply ends the set-up.
        getUDFreqLimit();
        getUDFreqRange();
        logger().debug("{} init done", kModuleName);
        // Comes after both range queries, so if one of them throws on a first run, the reference
        // operations still answer that the set-up is missing.
        refs_ = RefRecords::atSetUp();
    }
    // A replacement supplied by the host wins over the virtual read. A result that is not OK is
    // only logged and the set-up still counts as done; only an exception prevents that.
    RetType state = hostReplaces("getUDState") ? callHost("getUDState") : stateAtSetUp();
    logger().info("Current state: {}", state.str());
    // A box's constructor runs the set-up itself; the facade's initialisation then skips it.
    structDone_ = true;
}

RetType UDConverter::stateAtSetUp() { return getUDState(Value(RVMState::ALL), Value(false)); }

// Works from the raw device type, so it can be asked before the set-up has run. A number without a
// member has no name and counts as no box.
bool UDConverter::isBoxType() const {
    const std::string* name = EnumTraits<QEXDevType>::type().nameOf(devtype());
    return name && name->starts_with("DEV_UD_");
}

RetType UDConverter::notSetUp(std::string_view operation) const {
    return RetType(RetCode::ERROR_DEV_NOT_INIT,
                   std::string(operation) + " needs the device set-up, which has not run");
}

RetType UDConverter::notOnBox(std::string_view operation) {
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT,
                   std::string(operation) + " is not supported by this device");
}

std::optional<RetType> UDConverter::refRecordsMissing(std::string_view operation) const {
    // The box test comes first: a box never gets records, so the other answer would wrongly tell
    // its caller to wait for a set-up.
    if (isBoxType()) return notOnBox(operation);
    if (!refs_) return notSetUp(operation);
    return std::nullopt;
}

RetType UDConverter::getRecommendLO(const Value&, const Value&, const Value&) {
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, std::string("getRecommendLO is deprecated"));
}

// RF 5000000 and IF 100000 give LSI 4900000.0 and HSI 5100000.0. Both are floats even when the
// inputs are integers.
RetType UDConverter::getInjectionLO(const Value& freq_rf, const Value& freq_if) {
    const Value lsi(subtract(freq_rf, freq_if).asFloat());
    const Value hsi(add(freq_rf, freq_if).asFloat());
    return RetType(RetCode::OK, std::nullopt, Value(Dict{{"LSI", lsi}, {"HSI", hsi}}));
}

RetType UDConverter::getUDFreqLimit() {
    return readFreqTable("getUDFreqLimit", "_getLOCapability", udLimit_,
                         "UDC freq capability range: ");
}

RetType UDConverter::getUDFreqRange() {
    return readFreqTable("getUDFreqRange", "_getLORange", udRange_, "RVM available freq range : ");
}

RetType UDConverter::readFreqTable(std::string_view operation, std::string_view entry,
                                   std::optional<Dict>& table, std::string_view logPrefix) {
    if (isBoxType()) return notOnBox(operation);
    if (!table) return notSetUp(operation);
    RetType reply = invokeEntry(entry);
    if (!reply.ok()) return reply;
    // The bounds are parsed before the table is touched, so a failed or unreadable reply leaves
    // the old entries in place. The same bounds serve UD and RF, and the caller gets the whole
    // table, IF entry included.
    const Dict bounds = freqBounds(reply.data);
    table->set("UDFreq", Value(bounds));
    table->set("RFFreq", Value(bounds));
    const Value tableValue(*table);
    logger().debug("{}{}", logPrefix, pysem::str(tableValue));
    return RetType(RetCode::OK, std::nullopt, tableValue);
}

// A missing link counts as no frames, which leaves the line to the base.
bool UDConverter::usesFrames() const {
    auto link = connection();
    return devInterface() == DevInterface::USB && link && !link->isWeb();
}

RetType UDConverter::sendLine(const Value& line, RspType rsp, const SendOptions& options) {
    if (!usesFrames() || !line.isStr()) return Device::sendLine(line, rsp, options);
    std::string_view text = line.asStr();
    // The ending belongs to the text protocol and is kept out of the frame; at most one is
    // removed.
    if (text.ends_with(cmdEnding())) text.remove_suffix(cmdEnding().size());
    auto frame = commandFrame(text);
    // commandFrame yields either a frame or a refusal. A refusal goes back to the caller with
    // nothing sent; a frame is sent as bytes and its answer is decoded by frameReply.
    if (auto* refusal = std::get_if<RetType>(&frame)) {
        logger().error("{}", *refusal->msg);
        return *refusal;
    }
    return frameReply(Device::sendLine(Value::bytes(std::get<std::string>(frame)), rsp, options),
                      rsp);
}

}  // namespace orv::drivers::converter
