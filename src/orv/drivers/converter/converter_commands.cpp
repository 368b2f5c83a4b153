/*
 * Registers the converter's command words under the driver's keys and finds the USB identifier of
 * a word. Only _queryDevType is marked RSP_INT, which makes frameReply parse its payload as an
 * integer.
 */
#include "orv/drivers/converter/converter_commands.hpp"

namespace orv::drivers::converter {

void addCommands(CommandTable& table) {
    table.set("_queryDevType", {"GET_DEVICE_TYPE", RspType::RSP_INT});
    table.set("_getLOCapability", {"GET_LO_CAPABILITY", RspType::RSP_STRING});
    table.set("_getLORange", {"GET_LO_RANGE", RspType::RSP_STRING});
    table.set("_setLOFreq", {"SET_LO_FREQ", RspType::RSP_STRING});
    table.set("_setLOFreqNS", {"SET_LO_FREQ_NOSAVE", RspType::RSP_STRING});
    table.set("_queryFreq", {"GET_LO_FREQ", RspType::RSP_STRING});
    table.set("_getAllStatus", {"GET_ALL_STATUS", RspType::RSP_STRING});
    table.set("_getSysStatus", {"GET_SYS_STATUS", RspType::RSP_STRING});
    table.set("_getLOStatus", {"GET_LO_STATUS", RspType::RSP_STRING});
    table.set("_getRefStatus", {"GET_REF_STATUS", RspType::RSP_STRING});
    table.set("_getRefConfig", {"GET_REF_CONFIG", RspType::RSP_STRING});
}

// The match is exact, so the caller must cut off any argument first; commandFrame does so and
// turns nullopt into ERROR_CMD.
std::optional<std::uint16_t> frameId(std::string_view word) {
    for (const FrameWord& entry : kFrameWords) {
        if (entry.word == word) return entry.id;
    }
    return std::nullopt;
}

}  // namespace orv::drivers::converter
