/*
 * Reads the module's configuration and operating status back and turns the replies into value
 * trees. The configuration path sends a query for one IC mode, parses the integers, checks their
 * count and files them by polarisation, chain and IC, following chainIcMap. The result replaces
 * that mode's entry in devConfig and is also returned. The status path keeps nothing and just
 * returns the parsed record. Failed commands and refused replies return an error RetType, while
 * malformed numbers raise.
 */
#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/drivers/trillcell/trillcell.hpp"
#include "orv/drivers/trillcell/trillcell_protocol.hpp"
#include "orv/drivers/trillcell/trillcell_steps.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/oper_status.hpp"

namespace orv::drivers::trillcell {

namespace {

// One polarisation's block into its field lists at [chain][ic].
void storeBlock(Value& fields, const Dict& block, std::int64_t chain, std::int64_t ic) {
    // The keys made by configBlock choose the target lists, so the configuration tree must use the
    // same names. COM_STEP stores a single number at [chain][ic], the other keys a list of four.
    for (std::size_t i = 0; i < block.size(); ++i) {
        Value& field = quarn::item(fields, block.keyAt(i).asStr());
        quarn::at(quarn::at(field, chain), ic) = block.valueAt(i);
    }
}

}  // namespace

RetType TrillCell::getOperatingConfig(const Value& mode) {
    const Value member = cellRfModeOf(mode);
    const std::string& name = member.asEnum().name();
    // STANDBY is refused before any command goes out.
    if (member == Value(CellRFMode::STANDBY)) {
        RetType refused(RetCode::ERROR_BF_RFMODE, name + " not support get config, only TX/RX");
        logger().error("{}", *refused.msg);
        return refused;
    }
    const quarn::IcModeResult ic = icModeOf(member);
    if (!ic.ok()) return *ic.failure;
    RetType reply =
        invokeEntry("_queryModuleConfig", Value(std::to_string(ic.mode.asEnum().value)));
    if (!reply.ok()) return reply;
    const ValueList values = integerFields(pysem::str(reply.data));
    // This tests for whole ICs only: 52 values are two ICs, 53 are refused. A whole number of ICs
    // that is too few for the layout is caught later, by the IndexError of configBlock.
    if (values.size() % kIcValues != 0) {
        RetType refused(RetCode::ERROR_SEND_CMD,
                        "Response length not match, please check network transmission");
        logger().error("{}", *refused.msg);
        return refused;
    }
    // Built aside and swapped in whole, so a reply too short for the layout stores nothing.
    Value perMode = quarn::item(devConfig, name);
    std::size_t start = 0;
    for (std::size_t chain = 0; chain < chainIcMap.size(); ++chain) {
        // The offset runs on across chains instead of restarting. With two ICs in chain 0, the
        // first IC of chain 1 starts at value 52, its VERTICAL block at 65.
        for (std::int64_t ic = 0; ic < chainIcMap[chain]; ++ic, start += kIcValues) {
            for (std::size_t p = 0; p < 2; ++p) {
                storeBlock(quarn::item(perMode, kPolarisations[p]),
                           configBlock(values, start + p * kBlockValues),
                           static_cast<std::int64_t>(chain), ic);
            }
        }
    }
    quarn::item(devConfig, name) = perMode;
    // The level is tested first so that the whole tree is not rendered to text when debug logging
    // is off.
    if (logger().enabled(log::DEBUG)) logger().debug("[Mod_Config] {}", pysem::str(perMode));
    return RetType(RetCode::OK, std::nullopt, perMode);
}

RetType TrillCell::getOperatingStatus() {
    RetType reply = invokeEntry("_queryStat");
    if (!reply.ok()) return reply;
    // The record's keys are the lower-case names of _STAT's PDET, TEMPERATURE and POWER.
    std::optional<Dict> record = operStatusRecord(pysem::str(reply.data));
    if (!record) {
        RetType refused(RetCode::ERROR_BF_STATE,
                        "FW returns the wrong numbers of operating status");
        logger().error("{}", *refused.msg);
        return refused;
    }
    // The record is logged before the return statement moves it away.
    Value status(std::move(*record));
    if (logger().enabled(log::DEBUG)) logger().debug("[IC_Stat] {}", pysem::str(status));
    return RetType(RetCode::OK, std::nullopt, std::move(status));
}

}  // namespace orv::drivers::trillcell
