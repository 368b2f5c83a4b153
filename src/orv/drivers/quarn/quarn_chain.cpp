#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarn/quarn_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

namespace {

const Value& strictIntArg(const Value& v, const char* what) {
    if (!v.isInt()) throw TypeError(std::string(what) + " must be int, not " + v.typeName());
    return v;
}

}  // namespace

RetType Quarn::sendChainLine(const std::string& line, const std::string& modeName, bool apply) {
    return judgeChainReply(sendCMD(Value(line), RspType::RSP_INT, apply), line, modeName);
}

RetType Quarn::judgeChainReply(RetType reply, std::string_view line, const std::string& modeName) {
    const bool zero =
        reply.data.kind() == Value::Kind::Int ? reply.data.asInt() == 0 : reply.data == Value(0);
    if (reply.ok() && zero) return reply;
    const std::string word(line.substr(0, line.find(' ') + 1));
    const std::string message = "[" + sn() + "] SCPI cmd:" + word + " with " + modeName +
                                " mode return: (" + reply.str() + ")";
    logger().error("{}", message);
    return RetType(RetCode::ERROR_BF_BEAM, message);
}

RetType Quarn::sendPlainChain(const Value& mode, std::int64_t chain, const PlainChain& steps) {
    trace_name::set("SetChainConfig");
    const std::string& modeName = mode.asEnum().name();
    // Sent as sendCMD sends it, the ending added in the line's own storage: the line is
    // digits, commas and blanks, or CommandText's checked text.
    std::string line =
        plainLiveLine(mode.asEnum().value, chain, steps, icOrder, cmdEnding().size());
    const std::size_t length = line.size();
    line += cmdEnding();
    const Value sent(std::move(line));
    RetType reply =
        judgeChainReply(sendLine(sent, RspType::RSP_INT, SendOptions{std::nullopt, true}),
                        std::string_view(sent.asStr()).substr(0, length), modeName);
    // Stored before the answer is judged, as setChainConfig's caller stores its steps.
    storePlainChain(modeItem(devConfig, modeName), chain, steps);
    return reply.ok() ? RetType() : reply;
}

RetType Quarn::setChainConfig(const Value& mode, const Value& chainIdx, const Value& beamId,
                              const Value& configList) {
    if (!mode.isEnum<ICMode>()) throw TypeError("mode must be _ICMode, not " + mode.typeName());
    // The chain indexes a list, as Python indexes it; the beam id is compared through its
    // nearest int64 and goes to the instrument whole.
    const std::int64_t chain = pyops::sequenceIndex(strictIntArg(chainIdx, "chain_idx"));
    const std::int64_t beam = pysem::clampedInt(strictIntArg(beamId, "beamId"));
    if (beam < 0) {
        RetType refused(RetCode::ERROR_BF_BEAM, "Invalid beam id: " + pysem::str(beamId));
        logger().error("{}", *refused.msg);
        return refused;
    }
    if (!configList.isSequence()) {
        throw TypeError("config_list must be a list, not " + configList.typeName());
    }
    trace_name::set("SetChainConfig");
    const std::string& modeName = mode.asEnum().name();
    std::vector<Value> ownConfigs;  // only when the driver's own steps are sent
    const std::vector<Value>* configs = &configList.items();
    if (configs->empty()) {
        logger().debug("[{}] Take dev_config", trace_name::get());
        ownConfigs.push_back(item(devConfig, modeName));
        configs = &ownConfigs;
    }
    const std::vector<std::string> lines =
        chainLines(mode.asEnum().value, chain, beamId, *configs,
                   ChainShape{chainIcMap, icOrder, numPolarization, beamSavingCount});
    // Every line is sent in order; the first refusal is the answer, so a refused step line
    // is not hidden behind an accepted phase line.
    RetType result;
    auto judge = [&](const std::string& line, bool apply) {
        RetType reply = sendChainLine(line, modeName, apply);
        if (result.ok() && !reply.ok()) result = reply;
    };
    for (const std::string& line : lines) {
        logger().debug("[{}] SCPI cmd: {}", trace_name::get(), line);
        if (beam > 0) judge(line, false);
    }
    if (beam == 0 || beam == beamStorageLimit - 1) judge(lines.back(), true);
    return result.ok() ? RetType() : result;
}

}  // namespace orv::drivers::quarn
