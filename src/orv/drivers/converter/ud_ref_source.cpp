// Switching the reference source, with the wait for the module to lock to it, and the
// internal reference's output to other equipment.
#include "orv/drivers/common/ref_change_wait.hpp"
#include "orv/drivers/converter/converter_limits.hpp"
#include "orv/drivers/converter/converter_protocol.hpp"
#include "orv/drivers/converter/ref_config.hpp"
#include "orv/drivers/converter/ud_converter.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

namespace {

bool isNumber(const Value& v) { return v.isNumber() || pyops::isInt(v); }

// The frequency as the log line shows it: a whole number, a fraction cut off.
std::string wholeKHz(const Value& freq) {
    if (!isNumber(freq)) {
        throw TypeError("ext_ref_freq must be a number, not '" + freq.typeName() + "'");
    }
    return pysem::str(pysem::exactInt(freq));  // whole at any size, as %d prints it
}

std::string textOf(UD_REF source) { return pysem::str(Value(source)); }

RetType externalSourceRefusal() {
    return RetType(RetCode::ERROR_UD_STATE,
                   std::string("Not allow output from external reference source."));
}

}  // namespace

RetType UDConverter::setRefSource(const Value& source, const Value& ext_ref_freq,
                                  const Value& timeout) {
    if (auto missing = refRecordsMissing("setRefSource")) return *missing;
    const UD_REF target = udRefOf(source);
    if (target == UD_REF::UNLOCK) {
        throw ValueError("UD_REF.UNLOCK is a reading, not a reference source to switch to");
    }
    const double limit = common::refWaitLimit(timeout);
    logger().info("Setting reference source to {}: {}kHz", textOf(target), wholeKHz(ext_ref_freq));
    Value freq(std::int64_t{0});
    if (target != UD_REF::INTERNAL) {
        RetType checked = checkSupportedRef(Value(enumName(target)), ext_ref_freq);
        if (!checked.ok()) return checked;
        freq = ext_ref_freq;
    }
    const RefType index = refTypeFor(Value(target), freq);
    RetType sent = setRefConfig(Value(target), Value(static_cast<std::int64_t>(index)));
    if (!sent.ok()) return sent;
    if (limit == 0) return RetType();
    return common::waitForRefChange(logger(), target, limit, [&] {
        RetType poll = invokeEntry("_getRefStatus");
        return poll.ok() && memberOf<UD_REF>(convertUDState(poll.data)) == target;
    });
}

RetType UDConverter::getOutputReference() {
    if (auto missing = refRecordsMissing("getOutputReference")) return *missing;
    // Refreshes the cached lock; a failed reading leaves the cache as it was.
    getUDState(Value(RVMState::REF_LOCK), Value(false));
    logger().info("Get reference source: {}", textOf(refs_->source));
    if (refs_->source == UD_REF::EXTERNAL) return RetType(RetCode::OK, std::nullopt, Value(false));
    RetType listed = getRefConfigList();
    if (!listed.ok()) return listed;
    const RefConfig config = refConfigOfList(listed.data);
    // A module configured for an external input puts nothing out, whatever its option.
    const bool output = outputsInternal(config);
    refs_->internal.set("output", output);
    if (output) {
        const std::int64_t freq = refConfigFreqKHz(config);
        refs_->internal.set("freq", freq);
        logger().info("Internal reference source output: {}kHz", freq);
    }
    return RetType(RetCode::OK, std::nullopt, Value(output));
}

RetType UDConverter::setOutputReference(const Value& output, const Value& ref_freq) {
    if (auto missing = refRecordsMissing("setOutputReference")) return *missing;
    const bool on = pysem::truthy(output);
    const UD_REF locked = refs_->source;
    if (locked == UD_REF::EXTERNAL) return externalSourceRefusal();
    logger().info("Turn {} internal reference source output", on ? "ON" : "OFF");
    Value freq(std::int64_t{0});
    if (on) {
        logger().info("{}",
                      pysem::percentFormat("Setting reference source output: %d kHz", ref_freq));
        RetType checked = checkSupportedRef(Value(enumName(UD_REF::INTERNAL)), ref_freq);
        if (!checked.ok()) return checked;
        freq = ref_freq;
    }
    // Any index sent here selects the internal source: a module configured for an external
    // input (its signal perhaps absent, so the lock reads internal) is left alone.
    RetType listed = getRefConfigList();
    if (!listed.ok()) return listed;
    if (refConfigOfList(listed.data).source == UD_REF::EXTERNAL) return externalSourceRefusal();
    const RefType index = refTypeFor(Value(UD_REF::INTERNAL), freq);
    RetType sent = setRefConfig(Value(locked), Value(static_cast<std::int64_t>(index)));
    if (!sent.ok()) return sent;
    refs_->internal.set("output", on);
    return RetType();
}

RetType UDConverter::getFullRefSourceStatus() {
    if (auto missing = refRecordsMissing("getFullRefSourceStatus")) return *missing;
    RetType listed = getRefConfigList();
    if (!listed.ok()) return listed;
    const RefConfig config = refConfigOfList(listed.data);
    const Value status(Dict{{"source", Value(config.source)},
                            {"output", outputsInternal(config)},
                            {"freq", refConfigFreqKHz(config)}});
    logger().info("Full ref source status: {}", pysem::str(status));
    return RetType(RetCode::OK, std::nullopt, status);
}

}  // namespace orv::drivers::converter
