#pragma once

#include <string>

#include "orv/service/device.hpp"

// The power detector on a serial port: one JSON request line per command, one result line
// per reply; voltage and power readings per frequency (GHz), and a calibration cache that is
// sent again whenever the detector has been restarted.
namespace orv::drivers::power {

class PD : public Device {
public:
    // The interface is always the serial port, whatever the arguments say.
    explicit PD(DeviceArgs args);

    // Every answer of the detector is one line holding a result's JSON form; the status
    // lines it writes while it works are no answers.
    ReplyFraming replyFraming() const override { return ReplyFraming::jsonResults(); }
    void initDevCmd() override;
    void onConstructed() override;
    RetType instanceInit(const Value& is_custom_calibration) override;

    // The detector voltage in mV; the frequency goes to the detector as it was given.
    RetType getVoltageValue(const Value& freq);
    // The power in dBm, as the detector reports it.
    RetType getPowerValue(const Value& freq);
    // Caches every frequency's record (a frequency stored again keeps its place) and sends
    // the whole mapping in one command; RetData is always None. TypeError for a non-dict.
    RetType setCaliConfig(const Value& config);
    // Restarts the detector by reopening its serial link, then initialises and calibrates it
    // again; on a web connection, which can do neither, it fails at once.
    RetType reboot() override;

    // The request line of `cmd_id` carrying `data`, logged as it is made.
    std::string genCmd(const Value& cmd_id, const Value& data = Value(""));
    // The reading path shared by voltage and power: recovers a lost local link first.
    RetType getPDValue(const Value& cmd_id, const Value& freq);
    // Sends the cache again, one frequency per command, stopping at the first refusal.
    RetType reCaliConfig();
    // Reopens the link with a restart, checks whom it reaches, initialises and calibrates.
    RetType recoverInitAndCali();
    const Dict& caliCache() const { return caliCache_; }

    Dict extraState() const override;
    void restoreExtraState(const Dict& state) override;

private:
    // The connection, for an operation the host would call on it; AttributeError for none.
    DeviceLink& link(const char* operation) const;
    // After a restart another detector may answer on the port: only the one this driver was
    // made for gets the initialisation and the calibrations.
    RetType checkSerialNumber();

    Dict caliCache_;
};

}  // namespace orv::drivers::power
