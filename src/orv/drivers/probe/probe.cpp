/*
 * Runs the probe's operations along two paths: setters build a line with the protocol helpers and
 * pass the integer reply to acceptance(), while getters name a table entry and let a base query
 * helper convert the answer. The table must therefore hold the probe's entries before a getter is
 * used.
 */
#include "orv/drivers/probe/probe.hpp"

#include "orv/base/version.hpp"
#include "orv/drivers/probe/probe_commands.hpp"
#include "orv/drivers/probe/probe_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/text_arg.hpp"

namespace orv::drivers::probe {

void Probe::initDevCmd() {
    Device::initDevCmd();
    addCommands(cmdList());
}

RetType Probe::instanceInit(const Value& is_custom_calibration) {
    // A failed version query ends initialisation before the base's part runs; otherwise the
    // version is stored first.
    RetType fw = queryFWVer();
    if (!fw.ok()) return fw;
    setFwVer(VER(pysem::str(fw.data)));
    return Device::instanceInit(is_custom_calibration);
}

RetType Probe::setLevel(const Value& level, const Value& apply_sending) {
    // Converted before sending, so a level that cannot be converted throws with nothing sent.
    std::string line = levelCommand(pysem::toFloat(level));
    return acceptance(sendCMD(Value(line), RspType::RSP_INT, pysem::truthy(apply_sending)),
                      "Set level");
}

RetType Probe::getLevel() { return queryFloat("_qLevel"); }

RetType Probe::setLabel(const Value& label) {
    std::string line = labelCommand(requireText(label, "label"));
    return acceptance(sendCMD(Value(line), RspType::RSP_INT), "Set label");
}

RetType Probe::getLabel() { return queryText("_qLabel"); }

RetType Probe::getCount() { return queryInt("_qCount"); }

DisabledOperations ProbeLite::classDisabledOperations() {
    // Starts from the parent's list, so whatever Probe disables stays disabled here too.
    DisabledOperations ops = Probe::classDisabledOperations();
    ops.push_back({"setLabel", "ProbeLite"});
    return ops;
}

}  // namespace orv::drivers::probe
