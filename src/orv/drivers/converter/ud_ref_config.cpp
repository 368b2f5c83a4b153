// The reference-clock configuration: the index the module holds, read back as a source and
// a frequency, and the checks and translation the source switch sends it through.
#include "orv/drivers/converter/ref_config.hpp"
#include "orv/drivers/converter/ud_converter.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/command_text.hpp"

namespace orv::drivers::converter {

RetType UDConverter::getRefFrequencyList(const Value& source) {
    if (auto missing = refRecordsMissing("getRefFrequencyList")) return *missing;
    // The source is first turned into its enumeration member, whose name is the key of the record.
    const Dict& record = refs_->byName(Value(enumName(udRefOf(source))));
    return RetType(RetCode::OK, std::nullopt, *record.find("supported_freq"));
}

// The index in the reply is decoded in two steps, to a RefType and then to its source and option.
// No set-up records are used here, so callers that touch refs_ check for them first.
RetType UDConverter::getRefConfigList() {
    RetType reply = queryInt("_getRefConfig");
    if (!reply.ok()) return reply;
    const RefConfig config = refConfigOf(refTypeOfIndex(reply.data));
    return RetType(RetCode::OK, std::nullopt, Value(refConfigList(config)));
}

RetType UDConverter::getRefConfig(const Value& returnIntSource) {
    if (auto missing = refRecordsMissing("getRefConfig")) return *missing;
    RetType listed = getRefConfigList();
    if (!listed.ok()) return listed;
    const RefConfig config = refConfigOfList(listed.data);
    const std::int64_t freq = refConfigFreqKHz(config);
    std::string text =
        "Get reference source from config: " + pysem::str(Value(config.source)) + ", and ";
    // Only the record that the module's setting concerns is updated. An internal source with
    // option 0 puts nothing out, so its cached frequency is left as it was.
    if (config.source == UD_REF::EXTERNAL) {
        refs_->external.set("freq", freq);
        text += "accept " + std::to_string(freq) + "kHz";
    } else if (config.option == 0) {
        text += "not output";
    } else {
        refs_->internal.set("freq", freq);
        text += "output " + std::to_string(freq) + "kHz";
    }
    logger().info("{}", text);
    const Value source = pysem::truthy(returnIntSource)
                             ? Value(static_cast<std::int64_t>(config.source))
                             : Value(config.source);
    return RetType(RetCode::OK, std::nullopt, Value(Dict{{"source", source}, {"freq", freq}}));
}

// Returns the frequency's 1-based position in the record's supported list: in a list of 10000 and
// 100000, asking for 100000 matches at i = 1 and returns 2.
RetType UDConverter::checkSupportedRef(const Value& source_name, const Value& freq) {
    if (auto missing = refRecordsMissing("__checkSupportedRef")) return *missing;
    Dict& record = refs_->byName(source_name);
    const ValueList& supported = record.find("supported_freq")->items();
    for (std::size_t i = 0; i < supported.size(); ++i) {
        if (supported[i] == freq) {
            // A match is also stored as the record's current frequency, while a frequency that is
            // not in the list leaves the record alone.
            record.set("freq", freq);
            return RetType(RetCode::OK, std::nullopt, Value(static_cast<std::int64_t>(i + 1)));
        }
    }
    return RetType(RetCode::ERROR_FREQ_RANGE,
                   pysem::str(source_name) + " reference source freq is not supported!");
}

Value UDConverter::convertToRefEnum(const Value& source, const Value& ref_freq) {
    return Value(refTypeFor(source, ref_freq));
}

// The source argument is ignored because the index alone already stands for both source and
// frequency.
RetType UDConverter::setRefConfig(const Value&, const Value& type_idx) {
    return sendCommand(CommandText("SET_REF_CONFIG").arg(refConfigIndexArgument(type_idx)),
                       RspType::RSP_INT);
}

}  // namespace orv::drivers::converter
