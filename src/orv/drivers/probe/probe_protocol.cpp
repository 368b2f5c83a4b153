/*
 * Builds the probe's set lines and reduces the reply to a set command to plain OK or ERROR_CMD.
 */
#include "orv/drivers/probe/probe_protocol.hpp"

#include "orv/base/enums.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/command_text.hpp"

namespace orv::drivers::probe {

std::string levelCommand(double level) { return CommandText("SET_LEVEL").arg(level).str(); }

std::string labelCommand(const std::string& label) {
    return CommandText("SET_LABEL").text(label).str();
}

RetType acceptance(const RetType& reply, const std::string& what) {
    if (!reply.ok()) return RetType(RetCode::ERROR_CMD, what + " refused: " + enumName(reply.code));
    if (reply.data == Value(0)) return RetType();
    // The exchange itself worked here, so the number is the reason given: data 3 for "Set level"
    // reads "Set level refused: 3".
    return RetType(RetCode::ERROR_CMD, what + " refused: " + pysem::str(reply.data));
}

}  // namespace orv::drivers::probe
