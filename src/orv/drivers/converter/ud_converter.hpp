#pragma once

#include <optional>
#include <string_view>

#include "orv/base/enums.hpp"
#include "orv/service/device.hpp"

// The up/down converter module behind its USB-SPI bridge: it shifts a signal between RF and
// IF with a local oscillator, the UD frequency (RF = UD - IF or RF = UD + IF). Frequencies
// at every operation are in kHz. The LAN converter box derives from it and overrides the
// virtual operations below.
namespace orv::drivers::converter {

// The reference records: the source in use, and one record per source. `_ref` shows both
// records under the source names, so the two ways to reach a record reach the same one.
struct RefRecords {
    UD_REF source = UD_REF::INTERNAL;
    Dict internal;  // {"output", "supported_freq", "freq"}
    Dict external;  // {"supported_freq", "freq"}

    static RefRecords atSetUp();
    Dict view() const;  // {"source", "INTERNAL", "EXTERNAL"}
    // The record `_ref` holds under a source's name; KeyError for any other key.
    Dict& byName(const Value& name);
};

class UDConverter : public Device {
public:
    using Device::Device;

    // Every answer of a converter on the LAN is one line (CR LF, or LF for some models); it
    // echoes no command and writes no prompt or status line.
    ReplyFraming replyFraming() const override { return ReplyFraming::lines(); }
    void initDevCmd() override;
    void onConstructed() override;
    // Runs the set-up unless one has succeeded already; a set-up that fails answers
    // ERROR_DEV_NOT_INIT with the failure's text.
    RetType instanceInit(const Value& is_custom_calibration) override;
    // Queries versions, type, limits and state and builds the driver's records. Failures of
    // a reply the driver cannot read are thrown.
    virtual void initDevStruct();

    // Retired: always ERROR_METHOD_NOT_SUPPORT.
    RetType getRecommendLO(const Value& freq_rf, const Value& freq_if, const Value& bandwidth);
    RetType getInjectionLO(const Value& freq_rf, const Value& freq_if);  // {"LSI", "HSI"} kHz
    // The module's UD capability and current range in kHz, kept in the driver's tables.
    RetType getUDFreqLimit();
    RetType getUDFreqRange();

    virtual RetType getUDFreq();
    // Puts one UD frequency on the wire; the result's code (USB) or reply text (other links)
    // carries the module's status.
    virtual RetType sendUDFreqCmd(const Value& freq_ud, const Value& freq_rf, const Value& freq_if,
                                  const Value& forceSend);
    // Unless forced, checks the frequency equation (ERROR_FREQ_EQUATION, nothing sent) and
    // the harmonics; a harmonic near the IF answers WARNING_HARMONIC after setting.
    RetType setUDFreq(const Value& freq_ud, const Value& freq_rf, const Value& freq_if,
                      const Value& bandwidth, const Value& forceSend);
    // OK always; RetData true (with the warning text) when the IF lies near UD/8..UD.
    RetType getHarmonic(const Value& freq_ud, const Value& freq_if, const Value& bandwidth);

    Value transformFWState(const Value& value);
    Value convertUDState(const Value& state);
    virtual RetType getUDState(const Value& item, const Value& returnIntState);

    // The reference clock: its configuration index read and set, and the source switch
    // with its lock wait. The box keeps no reference records and answers
    // ERROR_METHOD_NOT_SUPPORT, sending nothing.
    RetType getRefFrequencyList(const Value& source);
    RetType getRefConfig(const Value& returnIntSource);
    RetType getRefConfigList();
    RetType checkSupportedRef(const Value& source_name, const Value& freq);
    Value convertToRefEnum(const Value& source, const Value& ref_freq);
    RetType setRefConfig(const Value& source, const Value& type_idx);
    RetType setRefSource(const Value& source, const Value& ext_ref_freq, const Value& timeout);
    RetType getOutputReference();
    RetType setOutputReference(const Value& output, const Value& ref_freq);
    RetType getFullRefSourceStatus();

    // The records of the set-up; nullopt before it (and on the box, which has none but the
    // type). Reads hand out copies.
    const std::optional<QEXDevType>& udType() const { return udType_; }
    const std::optional<Dict>& udLimit() const { return udLimit_; }
    const std::optional<Dict>& udRange() const { return udRange_; }
    const std::optional<RefRecords>& refs() const { return refs_; }
    // Whether the device type is a converter box ("DEV_UD_..."), which keeps no frequency
    // tables or reference records.
    bool isBoxType() const;

    Dict extraState() const override;
    void restoreExtraState(const Dict& state) override;

protected:
    // Over a local USB link every command line travels as the module's frame; web links and
    // non-text commands go as the base sends them.
    RetType sendLine(const Value& line, RspType rsp, const SendOptions& options) override;
    std::optional<RefRecords>& refRecords() { return refs_; }
    // The state read that ends the set-up; the box reads its own state string instead.
    virtual RetType stateAtSetUp();
    // The failed firmware query of the last set-up, nullopt once one succeeded: the version
    // then stays the base's placeholder, which a firmware gate must not take for the real one.
    const std::optional<RetType>& fwQueryFailure() const { return fwQueryFailure_; }

private:
    bool usesFrames() const;
    RetType readFreqTable(std::string_view operation, std::string_view entry,
                          std::optional<Dict>& table, std::string_view logPrefix);
    RetType notSetUp(std::string_view operation) const;
    static RetType notOnBox(std::string_view operation);
    // Why an operation on the reference records cannot run: the box has none, and a
    // converter has them only after its set-up. nullopt when they are there.
    std::optional<RetType> refRecordsMissing(std::string_view operation) const;
    RetType readState(const Value& item);
    void logStructTypeLine();

    bool structDone_ = false;
    std::optional<RetType> fwQueryFailure_;
    std::optional<QEXDevType> udType_;
    std::optional<Dict> udLimit_;
    std::optional<Dict> udRange_;
    std::optional<RefRecords> refs_;
};

}  // namespace orv::drivers::converter
