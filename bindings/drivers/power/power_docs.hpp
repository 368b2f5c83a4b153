/*
 * Holds the help texts that the power binding passes to pybind11 for the detector class and its
 * three public operations. They are raw strings, so their line breaks and indentation reach help()
 * just as written here. Being inline constexpr, they can be included by several sources without
 * clashing at link time.
 */
#pragma once

// What help() shows for orvcore.qexdev.DevPowerSense: the power detector.
namespace orv::binding::docs::power {

inline constexpr const char* pd = R"doc(Driver of the power detector on a serial port.

Frequencies are in GHz, voltages in mV, powers in dBm. A reading on a lost serial link
first reconnects, initialises and sends the kept calibration records again (ERROR_COMM_INIT or
ERROR_PD_CALI when that fails).

Args:
    sn, address, devtype, connection: The facade's four values, by position.

Raises:
    ValueError: Another number of arguments.)doc";

inline constexpr const char* getVoltageValue = R"doc(Reads the detector voltage at a frequency.

Args:
    freq: Signal frequency in GHz.

Returns:
    RetType: RetData is the voltage in mV. ERROR_PD_SOURCE "Please connect the signal source"
    when the detector reads 0; a failed command's result.)doc";

inline constexpr const char* getPowerValue = R"doc(Reads the measured power at a frequency.

Args:
    freq: Signal frequency in GHz.

Returns:
    RetType: RetData is the power in dBm. ERROR_PD_CALI "Please calibrate PD" when the
    detector has no valid calibration; a failed command's result.)doc";

// A config that is not a dict is reported as an exception, while a command the detector fails
// comes back in the returned RetType, so a caller has to handle both ways.
inline constexpr const char* setCaliConfig =
    R"doc(Sends calibration records to the detector and keeps them.

Args:
    config: {"<f>GHz": {"lowPower": dBm, "lowVolt": mV, "highPower": dBm, "highVolt": mV}}.

Returns:
    RetType: The command's code and message, without data.

Raises:
    TypeError: config is not a dict.)doc";

}  // namespace orv::binding::docs::power
