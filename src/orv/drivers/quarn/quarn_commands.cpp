/*
 * Fills the caller's command table with the beamformer's entries, tying each driver method name to
 * the text of its command and the type of response expected, so a method and its entry must agree
 * on the name.
 */
#include "orv/drivers/quarn/quarn_commands.hpp"

namespace orv::drivers::quarn {

void addCommands(CommandTable& table) {
    using R = RspType;
    table.set("_initBF", {"INIT 0", R::RSP_INT});
    table.set("_setDFUMode", {"IAPEnable 1", R::RSP_INT});
    table.set("_queryTCEnable", {"QUERY_TC_SWITCH", R::RSP_INT});
    table.set("_queryTCConfig", {"QUERY_TC_PARAMS", R::RSP_STRING});
    table.set("_queryTDBS", {"QUERY_TDBS_SWITCH", R::RSP_BOOL});
    table.set("_queryFBS", {"QUERY_FBS_SWITCH", R::RSP_BOOL});
    table.set("_queryExtSPI", {"QUERY_ExternalSPI?", R::RSP_BOOL});
    table.set("_setExtSPI", {"ExternalSPI:EN_", R::RSP_INT});
    table.set("_setFastBeamMode", {"FAST_BEAM_MODE_", R::RSP_INT});
}

}  // namespace orv::drivers::quarn
