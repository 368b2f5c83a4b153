#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "orv/drivers/converter/ud_converter.hpp"
#include "orv/tables/ud_delta.hpp"

// The up/down converter box reached over the LAN (or through a web host): a converter that
// takes text lines ended by a line feed, with its own command words, a frequency command and
// query that depend on its firmware, static-IP commands and a state string of switch digits.
// Frequencies are in kHz on the wire too.
namespace orv::drivers::converter {

class Ostrel : public UDConverter {
public:
    using UDConverter::UDConverter;

    void initDevCmd() override;
    // Re-opens the link (or tells the web host), runs the set-up and reads the unit's delta
    // frequency table; a failure ends the construction.
    void onConstructed() override;
    // The set-up ran at construction; a unit whose firmware version could not be read then
    // answers ERROR_DEV_NOT_INIT naming the failed query.
    RetType instanceInit(const Value& is_custom_calibration) override;
    void initDevStruct() override;

    // Firmware 3.0.2.2 on, else ERROR_FW_NOT_SUPPORT with nothing sent.
    RetType queryStaticIP();
    RetType resetStaticIP(const Value& reboot);

    RetType getUDFreq() override;
    RetType sendUDFreqCmd(const Value& freq_ud, const Value& freq_rf, const Value& freq_if,
                          const Value& forceSend) override;

    // `item`: a UDState member or its value; NO_SET reads every item.
    RetType getUDState(const Value& item);
    // Callers that hold the converter reach the box's state read; the flag has no meaning here.
    RetType getUDState(const Value& item, const Value& returnIntState) override;
    // RetData: the whole state as the box reports it after the change; ERROR_UD_STATE
    // "SetUDState exception" for a state it cannot send.
    RetType setUDState(const Value& newState, const Value& item);
    // Parses a state string into the cache and waits for the PLO to lock.
    RetType checkUDState(const Value& state_str, const Value& item_get);

    // The items of the last state string read, by name.
    const Dict& stateCache() const { return state_; }
    // The unit's delta-frequency table, for the models that have one.
    const std::shared_ptr<tables::UDDeltaFreqTableManager>& deltaMgt() const { return deltaMgt_; }

    Dict extraState() const override;
    void restoreExtraState(const Dict& state) override;

protected:
    RetType stateAtSetUp() override;

private:
    void reopenLink();
    void readDeltaTable();
    // nullopt when the firmware version is known; else the ERROR_DEV_NOT_INIT answer of a
    // firmware-gated operation.
    std::optional<RetType> refuseWithoutFirmware(std::string_view operation) const;
    std::optional<RetType> refuseStaticIp() const;
    bool takesThreeFreqCommand() const;
    RetType parseState(const std::string& first, const std::optional<UDState>& item);
    RetType stateResult(const std::optional<UDState>& item) const;

    Dict state_;
    std::shared_ptr<tables::UDDeltaFreqTableManager> deltaMgt_;
};

}  // namespace orv::drivers::converter
