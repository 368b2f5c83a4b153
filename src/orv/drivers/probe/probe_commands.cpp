/*
 * Registers the probe's queries, with replies kept as text even where the getter wants a number.
 */
#include "orv/drivers/probe/probe_commands.hpp"

namespace orv::drivers::probe {

void addCommands(CommandTable& table) {
    table.set("_qLevel", {"QUERY_LEVEL", RspType::RSP_STRING});
    table.set("_qLabel", {"QUERY_LABEL", RspType::RSP_STRING});
    table.set("_qCount", {"QUERY_COUNT", RspType::RSP_STRING});
}

}  // namespace orv::drivers::probe
