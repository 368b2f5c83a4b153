/*
 * Stores the TC steps of one board's IC in the driver and sends the chain that holds it.
 * setTCConfig checks the whole list, finds the slot through convertBoard and icOrder, writes it,
 * and then passes the chain to setTCChainConfig. The class also adds its own disabled methods to
 * those inherited from Quarn.
 */
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarn/quarn_limits.hpp"
#include "orv/drivers/quarn/quarn_models.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

namespace {

constexpr std::int64_t kTcStepMax = 31;

// A TC step goes into a command line: only a whole step the instrument can take.
bool isTcStep(const Value& v) { return v.isInt() && v.asInt() >= 0 && v.asInt() <= kTcStepMax; }

// Takes a float by dropping its fraction, so 2.9 means board 2, and a bool as its int; other types
// throw.
std::int64_t boardArg(const Value& board) {
    if (board.isFloat()) return pysem::truncate(board.asFloat());
    if (board.isInt() || board.isBool()) return pysem::toInt(board);
    throw TypeError("board must be a number, not " + board.typeName());
}

}  // namespace

const std::vector<std::string>& Tavel::disabledMethodNames() {
    static constinit const OnFirstUse<std::vector<std::string>> names;
    return *names;
}

DisabledOperations Tavel::classDisabledOperations() {
    DisabledOperations ops = Quarn::classDisabledOperations();
    for (const std::string& name : disabledMethodNames()) ops.push_back({name, "Tavel"});
    return ops;
}

RetType Tavel::setTCConfig(const Value& config, const Value& board) {
    if (!config.isList()) throw TypeError("config must be a list, not " + config.typeName());
    const std::int64_t boardNumber = boardArg(board);
    const ValueList& steps = config.items();
    // Length and every step are checked before tcConfig is touched, so a refused list changes
    // nothing and sends nothing.
    bool valid = static_cast<std::int64_t>(steps.size()) == kTcStepsPerIc;
    for (const Value& step : steps) valid = valid && isTcStep(step);
    if (!valid) {
        RetType refused(RetCode::ERROR_BF_TC,
                        "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]");
        logger().error("{}", *refused.msg);
        return refused;
    }
    const Value address = convertBoard(Value(boardNumber));
    const std::int64_t chainIdx = at(address, 0).asInt();
    // convertBoard gives the IC's position on the chain, but tcConfig is laid out through icOrder:
    // with an order of 0, 2, 1 position 1 writes slot 2.
    Value& slot = at(at(tcConfig, chainIdx), at(icOrder, at(address, 1).asInt()));
    for (std::int64_t field = 0; field < kTcStepsPerIc; ++field) {
        at(slot, field) = steps[static_cast<std::size_t>(field)];
    }
    return setTCChainConfig(Value(chainIdx));
}

}  // namespace orv::drivers::quarn
