/*
 * Fills the command table that pairs an entry name, such as the "_getAntEleEirp" readPowerList
 * hands to invokeEntry, with the word the instrument takes and the type of its reply.
 */
#include "orv/drivers/quarncora/quarncora_commands.hpp"

#include "orv/drivers/fastbeam/fastbeam_commands.hpp"

namespace orv::drivers::quarncora {

void addCommands(CommandTable& table) {
    // The driver's own entries share the string reply type, so a caller that needs numbers parses
    // the text itself, as readPowerList does through parsePowerReply.
    constexpr RspType text = RspType::RSP_STRING;
    table.set("_getSysStatus", {"GET_SYS_STATUS", text});
    table.set("_setLoFreq", {"SET_LO_FREQ", text});
    table.set("_getLoFreq", {"GET_LO_FREQ", text});
    table.set("_getLoStatus", {"GET_LO_STATUS", text});
    table.set("_setRFFreq", {"SET_RF_FREQ", text});
    table.set("_getRFFreq", {"GET_RF_FREQ", text});
    table.set("_setRefSource", {"SET_REF_CONFIG", text});
    table.set("_getRefSource", {"GET_REF_CONFIG", text});
    table.set("_getRefStatus", {"GET_REF_STATUS", text});
    table.set("_setBeam", {"SETBEAM", text});
    table.set("_setTRx", {"TDD", text});
    table.set("_getTRx", {"TDD?", text});
    table.set("_setBficConfig", {"SET_BFIC_CONFIG", text});
    table.set("_setAllBficEnable", {"SET_BEAM_ENABLE", text});
    table.set("_setUdicAtt", {"SET_UDIC_ATT", text});
    table.set("_getBficPdet", {"GET_BFIC_PDET", text});
    table.set("_getBeamAngle", {"GET_BEAM_ANGLE", text});
    table.set("_getAntEleEirp", {"GET_ANT_ELE_EIRP", text});
    // These entries bring the reply type set in their own dictionary.
    for (const auto& [name, entry] : fastbeam::fbsCmdDict()) table.set(name, entry);
}

}  // namespace orv::drivers::quarncora
