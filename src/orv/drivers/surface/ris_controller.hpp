#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orv/service/device.hpp"

// The reconfigurable surface controller on the LAN: up to four surface modules, one behind
// each port, described by the controller (or by built-in records on old firmware), and the
// controller's own network settings.
namespace orv::drivers::surface {

class RISController : public Device {
public:
    using Device::Device;

    // Every answer of the controller is one line ending in CR LF, the module description (a
    // JSON object) too; it echoes no command and writes no prompt or status line.
    ReplyFraming replyFraming() const override { return ReplyFraming::lines(); }
    void initDevCmd() override;
    // Reads the versions and the module description, as the driver's constructor does.
    void onConstructed() override;

    // The module description; rebuilds the module table. A description that cannot be used
    // answers ERROR_RIS_MODULE naming the fault and keeps the previous table.
    virtual RetType getRISModuleInfo();
    // The built-in raw record of `f_mhz` (keyed under "1" when `package_include_mod_id`),
    // or None, logged, for a band without one.
    Value createDefaultModuleInfo(const Value& f_mhz, const Value& package_include_mod_id);
    // Rebuilds the module table from a raw description and edits its records in place into
    // the form callers get. ValueError naming the fault for a description that cannot be
    // used; the table is then kept.
    void updateFreqConfig(Dict& mod_info);
    // Adds each record's feature flags.
    static void updateFeaturesConfig(Dict& mod_info);
    // OK when the module table holds module int(module_number); else ERROR_INVALID_PARAMETER.
    RetType validateModuleNumber(const Value& module_number);

    // Sends `header` and row words as one binary block, its reply read as a list.
    RetType sendCMDBytes(const Value& header, const Value& payload);

    // Direct patterns. `module_pattern` is one pattern (module 1's) or module number ->
    // pattern; every module is written and the first failed transfer is the result.
    RetType setRISPattern(const Value& module_pattern);
    // The patterns read back (firmware 1.0.0 on) or last written: the bare pattern when one
    // module yields one, else module key -> pattern.
    RetType getRISPattern(const Value& module);
    // The controller's hexadecimal text as a module pattern, in RetData; the module-number
    // check's refusal for a module without an entry.
    RetType hexPatternToIntMatrix(const Value& module_number, const Value& hex_pattern);
    // Points the surface made of the modules of module_config["module"] from the incident
    // towards the reflection direction: one generated pattern per module, turned where the
    // module is mounted turned, uploaded with setRISPattern.
    RetType setRISAngle(const Value& incident, const Value& reflection, const Value& module_config,
                        const Value& save = Value(false));
    // A module pattern stretched onto `phy_size` physical rows and columns.
    Value scalePattern(const Value& orip, const Value& dri_size, const Value& phy_size) const;

    virtual RetType getNetInfo();
    RetType setIPMode(const Value& ip_mode);
    RetType setSubnetMsk(const Value& mask);
    RetType setGateway(const Value& gateway);

    // Ports and pattern memory (firmware 0.1.0.6 on). Where the module number is optional,
    // None or 0 works on the port already selected; a module number selects its port first.
    RetType getPort();
    RetType selectPort(const Value& module_number);
    RetType clearMemoryPatterns(const Value& module_number = Value());
    // Checks every entry (index key -> 128 bytes as hex text) before anything is sent; with
    // `erase_first` the module's memory is erased once all of them passed.
    RetType setMemoryPatterns(const Value& pattern_dict, const Value& erase_first = Value(true),
                              const Value& module_number = Value());
    // Index text -> the controller's text of each slot whose pointer could be set.
    RetType getMemoryPatterns(const Value& indexs, const Value& module_number = Value());
    RetType getMemoryPointer(const Value& module_number = Value());
    RetType setMemoryPointer(const Value& index, const Value& module_number = Value());
    RetType applyMemoryPatternToAnt(const Value& index, const Value& module_number = Value());
    RetType getLoadedId();

    // External SPI control and find-me (firmware 0.1.0.6 on).
    RetType getFastParallelMode();
    RetType setFastParallelMode(const Value& toEnable);
    RetType setFindMe(const Value& isEnable, const Value& module_number);

    bool dfuSupport() const { return dfuSupport_; }
    const Dict& freqConfig() const { return freqConfig_; }
    const Dict& pattern() const { return pattern_; }

    Dict extraState() const override;
    void restoreExtraState(const Dict& state) override;

protected:
    void setDfuSupport(bool on) { dfuSupport_ = on; }

private:
    // Replaces the module table with the one made from a checked raw description.
    RetType takeDescription(Dict description);
    // The raw description the controller's versions call for, or a failure to hand back.
    RetType readDescription();
    RetType reportedDescription();
    RetType bandsOnlyDescription(const Dict& reported);
    RetType moduleFault(const std::string& fault) const;
    void logModulesAndResetPatterns();
    // A network setter's argument checked before anything is sent.
    RetType sendSetting(const char* entry, const std::optional<std::string>& argument,
                        const std::string& refusal);
    // The firmware gate of the port, memory and mode operations.
    RetType checkMemoryFirmware() const;
    // Selects the port of `module` through selectPort; nothing for no module.
    RetType selectModulePort(const std::optional<Value>& module);
    // Firmware gate, port of an optional module number, then the entry without argument.
    RetType sendOnModulePort(const Value& module_number, const char* entry);
    // The checked data of every entry, or the refusal of the first that cannot be stored.
    RetType prepareMemoryPatterns(const Dict& patterns, std::vector<std::string>& data);
    RetType storeMemoryPatterns(const Dict& patterns, const std::vector<std::string>& data,
                                const std::optional<Value>& module);
    RetType memoryStepFailed(const char* entry, RetType failed, const Value& key,
                             const std::optional<Value>& module) const;

    // The size check, port selection and transfer of one module's pattern.
    RetType checkPatternSize(const std::string& key, const Value& pattern) const;
    ValueList physicalRowWords(const std::string& key, const Value& pattern) const;
    RetType transferRowWords(ValueList words);
    const Dict& moduleConfig(const std::string& key) const;
    RetType refuseSteering(const std::string& message) const;
    // The pattern module `key` holds now, or nullopt when it does not answer.
    std::optional<Value> readModulePattern(const std::string& key);

    bool dfuSupport_ = true;
    Dict freqConfig_;
    Dict pattern_;
};

// The R&D tool: one built-in module, nothing asked of it beyond its versions, no network
// query and no firmware update.
class RISRdtool : public RISController {
public:
    using RISController::RISController;

    void initDevCmd() override;
    void onConstructed() override;
    RetType getRISModuleInfo() override;
    RetType getNetInfo() override;
};

}  // namespace orv::drivers::surface
