/*
 * Maps entry names to the word sent to the controller and the kind of reply expected, which is
 * text for all but two of the entries added. Order matters to the callers: the base table is
 * filled first so that these entries replace their namesakes, and the removal for the R&D tool
 * comes last.
 */
#include "orv/drivers/surface/ris_commands.hpp"

namespace orv::drivers::surface {

void addControllerCommands(CommandTable& table) {
    constexpr RspType text = RspType::RSP_STRING;
    table.set("_querySN", {"GET_SN", text});
    table.set("_qFWVer", {"GET_FW_VER", text});
    table.set("_qHWVer", {"GET_HW_VER", text});
    table.set("_qIPMode", {"GET_IP_MODE", text});
    table.set("_setIPMode", {"SET_IP_MODE", text});
    table.set("_qSubnetMsk", {"GET_SUBNET_MASK", text});
    table.set("_setSubnetMsk", {"SET_SUBNET_MASK", text});
    table.set("_qGateway", {"GET_GATEWAY", text});
    // This reply is read as an integer, unlike the text replies of the other network setters.
    table.set("_setGateway", {"SET_GATEWAY", RspType::RSP_INT});
    table.set("_getModuleInfo", {"GET_FE_INFO", text});
    table.set("_getRISchannel", {"GET_RIS_CHANNEL", text});
    table.set("_setRISchannel", {"SET_RIS_CHANNEL", text});
    table.set("_getPatternDirect", {"GET_PATTERN", text});
    table.set("_setPatternDirect", {"SET_PATTERN", text});
    table.set("_getPatternIdPtr", {"GET_PATTERN_ID_PTR", text});
    table.set("_setPatternIdPtr", {"SET_PATTERN_ID_PTR", text});
    table.set("_getPatternIdData", {"GET_PATTERN_ID_DATA", text});
    // Its argument is binary data: the word and the data go out as bytes, unchanged.
    table.set("_setPatternIdData", {"SET_PATTERN_ID_DATA", RspType::RSP_LIST, true});
    table.set("_getLoadedId", {"GET_LOADED_ID", text});
    table.set("_loadPatternId", {"LOAD_PATTERN_ID", text});
    table.set("_eraseAllPattern", {"ERASE_PATTERN_ROM", text});
    table.set("_getExtSpi", {"GET_EXT_SPI", text});
    table.set("_setExtSpi", {"SET_EXT_SPI", text});
    table.set("_setFindMe", {"SET_MODULE_FIND_ME", text});
}

// The erased name is not among the entries added above, so it can only come from the base table,
// which must be filled before this runs.
void removeRdtoolCommands(CommandTable& table) { table.erase("_qLoaderVer"); }

}  // namespace orv::drivers::surface
