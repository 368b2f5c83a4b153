/*
 * Edits a command table in place, erasing two entries and setting the box's own words. Replies to
 * all of these words are read as text, so numbers in them are left for later parsing, as
 * freqConfigOfReply does.
 */
#include "orv/drivers/converter/box_commands.hpp"

namespace orv::drivers::converter {

void addBoxCommands(CommandTable& table) {
    table.erase("_qLoaderVer");
    table.erase("_setDFUMode");
    table.set("_querySN", {"QUERYSN?", RspType::RSP_STRING});
    table.set("_qHWVer", {"QUERYHWV?", RspType::RSP_STRING});
    table.set("_qFWVer", {"QUERYFWV?", RspType::RSP_STRING});
    table.set("_qMAC", {"QUERYMAC?", RspType::RSP_STRING});
    table.set("_resetIP", {"RESET_STATIC_IP", RspType::RSP_STRING});
    table.set("_resetIPReboot", {"RESET_STATIC_IP_REBOOT", RspType::RSP_STRING});
    // Must run after addCommands, which sets these same frequency keys to the module's words.
    table.set("_setLOFreq", {"FREQ", RspType::RSP_STRING});
    table.set("_setLOFreqNS", {"FREQ:NOSAVE", RspType::RSP_STRING});
    table.set("_queryFreq", {"QUERYFREQ?", RspType::RSP_STRING});
    table.set("_getState", {"UDGETSTATE", RspType::RSP_STRING});
    table.set("_setState", {"UDSETSTATE", RspType::RSP_STRING});
}

}  // namespace orv::drivers::converter
