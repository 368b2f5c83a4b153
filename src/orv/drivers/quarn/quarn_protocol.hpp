#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/drivers/quarn/quarn_limits.hpp"
#include "orv/drivers/quarn/quarn_plain_chain.hpp"
#include "orv/pysem/value.hpp"

// Beamformer command lines and replies: lines in, lines out, no I/O.
namespace orv::drivers::quarn {

// "TC_MODULE_CTRL_ n,chain" then TXC,TXQ,RXC,RXQ of each IC of the chain in line order
// (`icOrder` names the table slot at each position). Python's index rules apply to the
// chain, the order and the table: IndexError for what is missing. Steps are written as
// CommandText writes values: text that would break the line raises ValueError.
std::string tcChainLine(const Value& tcConfig, std::int64_t chainIdx, const ChainIcMap& chains,
                        const std::vector<std::int64_t>& icOrder);

// Stores a "QUERY_TC_PARAMS" reply (four steps per IC, chains in order, ICs in line order)
// into `tcConfig`. Parts after the last IC are ignored; a part int() refuses raises
// ValueError and a reply too short raises IndexError, after the steps before it are stored.
void storeTcReply(const std::string& reply, Value& tcConfig, const ChainIcMap& chains,
                  const std::vector<std::int64_t>& icOrder);

// One IC's values of a read-back reply, as the instrument sends them (no scaling, any size).
struct IcReadback {
    Value temperatureAdc;
    std::array<Value, kPowerDetectorsPerIc> powerDetectors;
};

// "MODULE_READBACK:M<chain>", the read-back query of one control chain.
std::string readbackLine(std::int64_t chainIdx);

// A chain's read-back reply (blanks around the line and the values allowed) as its ICs in
// result order: position p takes block `icOrder`[p]. nullopt when the reply does not hold
// exactly one block per IC; a value int() refuses raises ValueError.
std::optional<std::vector<IcReadback>> parseReadback(const std::string& reply, std::int64_t ics,
                                                     const std::vector<std::int64_t>& icOrder);

// "DUMP_LOG <pages>\r\n": the raw-channel request for the instrument's whole log.
std::string dumpLogCommand();
// What a chain's channel lines are built from besides the configurations.
struct ChainShape {
    const ChainIcMap& chains;
    const std::vector<std::int64_t>& icOrder;  // the IC index written at each line position
    std::int64_t numPolarization;
    std::int64_t beamSavingCount;
};

// The lines that write every IC of one chain, in sending order: beamId 0 gives the one live
// line ("MODULE_CTRL_", or "CH_MODULE_CTRL" on dual-polarisation drivers); a beamId above 0
// the two beam-store lines (disable, gain and common step, then phases) for storage index
// beamId / beamSavingCount. Each configuration is shaped like one mode's entry of the
// configuration trees; at every IC they follow one another. Python's index rules apply;
// text values raise ValueError as in the TC line.
std::vector<std::string> chainLines(std::int64_t icModeValue, std::int64_t chainIdx,
                                    const Value& beamId, const std::vector<Value>& configs,
                                    const ChainShape& shape);

// The live line of one chain from its plain steps: the text chainLines gives for beamId 0 on
// a single-polarisation driver whose configuration holds these steps. The first `steps.ics`
// positions of `icOrder` must each name one of the chain's ICs (ordersEveryIc). The text's
// storage has room for `roomAfter` more characters (the line's ending) where it can.
std::string plainLiveLine(std::int64_t icModeValue, std::int64_t chainIdx, const PlainChain& steps,
                          const std::vector<std::int64_t>& icOrder, std::size_t roomAfter = 0);
bool ordersEveryIc(const std::vector<std::int64_t>& icOrder, std::int64_t ics);

// "<boards> * <ICs per board> * <channels per IC>", as the layout line shows it.
std::string layoutText(std::int64_t boards, std::int64_t icsPerBoard, std::int64_t channelsPerIc);

}  // namespace orv::drivers::quarn
