/*
 * Binds the entry names that the driver passes to invokeEntry to the instrument's command words
 * and reply types. TrillCell's initDevCmd calls it after the base has filled the table.
 */
#include "orv/drivers/trillcell/trillcell_commands.hpp"

namespace orv::drivers::trillcell {

void addCommands(CommandTable& table) {
    using R = RspType;
    // The beamformer's `_queryTCEnable` (integer reply) stays beside this text entry.
    table.set("queryTCEnable", {"QUERY_TC_SWITCH", R::RSP_STRING});
    table.set("_queryTCConfig", {"QUERY_TC_CONFIG", R::RSP_STRING});
    table.set("_setTCEnable", {"ATC_EN", R::RSP_INT});
    table.set("_queryICMode", {"QUERY_TDD", R::RSP_STRING});
    table.set("_queryStat", {"STAT:OPER?", R::RSP_STRING});
    table.set("_queryModuleConfig", {"QUERY_MODULE_CH_CONFIG", R::RSP_STRING});
    table.set("_setChannel", {"VIRTUAL_CH_CTRL", R::RSP_INT});
    // The reply must stay an integer here and for "_setAllCom": sendCommonGain compares it with
    // the number 0 to tell acceptance from refusal.
    table.set("_setIcComGain", {"COM_CH_IC_CTRL", R::RSP_INT});
    table.set("_setIcConfig", {"CH_IC_CTRL", R::RSP_INT});
    table.set("_setModuleConfig", {"CH_MODULE_CTRL", R::RSP_INT});
    table.set("_setAllChannel", {"ALL_VIRTUAL_CH_CTRL", R::RSP_INT});
    table.set("_setAllCom", {"ALL_COM_CH_CTRL", R::RSP_INT});
}

}  // namespace orv::drivers::trillcell
