/*
 * Builds the fast-beam command list, pairing each entry name with its command text and response
 * type.
 */
#include "orv/drivers/fastbeam/fastbeam_commands.hpp"

namespace orv::drivers::fastbeam {

CommandList fbsCmdDict() {
    // Every entry is declared to answer with text, including the two queries whose command ends in
    // a question mark.
    constexpr RspType kText = RspType::RSP_STRING;
    return {
        {"_getExtCtrl", {"ExtCtrl_EN?", kText}},
        {"_setExtCtrl", {"ExtCtrl_EN", kText}},
        {"_setBeamPatternEnable", {"BEAM_PATTERN_STORE_EN", kText}},
        {"_getBeamPatternEnable", {"BEAM_PATTERN_STORE_EN?", kText}},
        {"_eraseBeamPattern", {"BEAM_PATTERN_ERASE", kText}},
        {"_setBeamPatternStoreTDBS", {"BEAM_PATTERN_STORE_TDBS_BEAM", kText}},
        {"_setBeamPatternStoreFBS", {"BEAM_PATTERN_STORE_FBS_BEAM", kText}},
        {"_applyBeamPatternToBFIC", {"BEAM_PATTERN_APPLY_BFIC", kText}},
    };
}

}  // namespace orv::drivers::fastbeam
