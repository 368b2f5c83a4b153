from typing import Any

from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.device import Device

class PD(Device):
    """Driver of the power detector on a serial port.

    Frequencies are in GHz, voltages in mV, powers in dBm. A reading on a lost serial link
    first reconnects, initialises and sends the kept calibration records again (ERROR_COMM_INIT or
    ERROR_PD_CALI when that fails).

    Args:
        sn, address, devtype, connection: The facade's four values, by position.

    Raises:
        ValueError: Another number of arguments.
    """
    def __init__(self, *args: Any) -> None: ...
    def _initDevCmd(self) -> None:
        """Register this class's command-table entries after its parent's.

        A subclass calls it first through super(), then adds its own entries.
        """
    def _instanceInit(self, is_custom_calibration: Any = False) -> RetType: ...
    def getVoltageValue(self, freq: Any) -> RetType:
        """Reads the detector voltage at a frequency.

        Args:
            freq: Signal frequency in GHz.

        Returns:
            RetType: RetData is the voltage in mV. ERROR_PD_SOURCE "Please connect the signal source"
            when the detector reads 0; a failed command's result.
        """
    def getPowerValue(self, freq: Any) -> RetType:
        """Reads the measured power at a frequency.

        Args:
            freq: Signal frequency in GHz.

        Returns:
            RetType: RetData is the power in dBm. ERROR_PD_CALI "Please calibrate PD" when the
            detector has no valid calibration; a failed command's result.
        """
    def setCaliConfig(self, config: dict[Any, Any]) -> RetType:
        """Sends calibration records to the detector and keeps them.

        Args:
            config: {"<f>GHz": {"lowPower": dBm, "lowVolt": mV, "highPower": dBm, "highVolt": mV}}.

        Returns:
            RetType: The command's code and message, without data.

        Raises:
            TypeError: config is not a dict.
        """
    def _reboot(self) -> RetType:
        """Ask the device to restart ("REBOOT"); no reply is read.

        Returns:
            RetType: the send's result.
        """
    def _PD__genCmd(self, cmdId: Any, data: Any = "") -> str: ...
    def _PD__getPDValue(self, cmd_id: Any, freq: Any) -> RetType: ...
    def _PD__reCaliConfig(self) -> RetType: ...
    def _PD__recoverInitAndCali(self) -> RetType: ...
    @property
    def _PD__cali_cache(self) -> dict[Any, Any]: ...
