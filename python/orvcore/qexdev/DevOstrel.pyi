from typing import Any

from orvcore.QEXPublic import RetCode as RetCode, UD_REF as UD_REF, UDFreq as UDFreq
from orvcore.QEXPublic import UDState as UDState
from orvcore.QEXUtils import VER as VER, RetType as RetType, _RspType as RspType
from orvcore.qexdev.DevFreqShifter import UDConverter as UDConverter
from orvcore.qexdev.QEXTableManager import UDDeltaFreqTableManager as UDDeltaFreqTableManager
from orvcore.qexdev.device import QEXDevType as QEXDevType

class Ostrel(UDConverter):
    """Driver of the LAN converter box.

    A UDConverter with its own UD frequency query, a nine-item state string and the box's static
    IP address. Frequencies are in kHz.

    Args:
        sn, address, devtype, connection: The facade's values, by position only.

    Raises:
        TypeError: A keyword argument.
    """
    def __init__(self, *args: Any) -> None: ...
    def _initDevCmd(self) -> None:
        """Register this class's command-table entries after its parent's.

        A subclass calls it first through super(), then adds its own entries.
        """
    def _initDevStruct(self) -> None: ...
    def queryStaticIP(self) -> RetType:
        """Reads the box's static IP address.

        Needs firmware 3.0.2.2 or newer.

        Returns:
            RetType: RetData is the address as text. ERROR_FW_NOT_SUPPORT "This FW ver: ... not
            support query Static IP, please upgrade to v3.1.0 or later." (nothing sent).
        """
    def resetStaticIP(self, reboot: Any = False) -> RetType:
        """Resets the box's static IP address to its default.

        Needs firmware 3.0.2.2 or newer.

        Args:
            reboot: True lets the box reboot itself ("RESET_STATIC_IP_REBOOT"); False resets and then
                reboots through the driver. Default False.

        Returns:
            RetType: The last command's result; ERROR_FW_NOT_SUPPORT on older firmware (nothing
            sent).
        """
    def getUDFreq(self) -> RetType:
        """Reads the UD frequency currently set in the box.

        Returns:
            RetType: RetData is {"UDFreq": kHz, "RFFreq": 0, "IFFreq": 0}. A failed query comes back
            unchanged; any other failure gives ERROR_CMD "Exception".
        """
    def _sendUDFreqCmd(self, freq_ud: Any, freq_rf: Any, freq_if: Any,
                       forceSend: Any = False) -> RetType: ...
    def getUDState(self, item: Any = UDState.NO_SET) -> RetType:  # type: ignore[override]
        """Reads the box's state string.

        Args:
            item: UDState member or its value: PLO_LOCK, CH1, CH2, OUT_10M, OUT_100M, SOURCE_100M,
                LED_100M, PWR_5V, PWR_9V, or NO_SET (default) for all.

        Returns:
            RetType: RetData is the dict of all items for NO_SET, else the item's integer.
            ERROR_UD_STATE for a state string that cannot be read; ERROR_PLO_UNLOCK "PLO unlock for
            <t>s" when the PLO stays unlocked for 3 s; a failed query comes back unchanged.

        Raises:
            ValueError: An integer item that no UDState member has.
        """
    def setUDState(self, newState: Any, item: Any = UDState.NO_SET) -> RetType:
        """Sets the box's state: all items, or one.

        Args:
            newState: With NO_SET, a dict holding all nine item names; else the item's new value
                (for SOURCE_100M a UD_REF member or value).
            item: UDState member or its value. Default UDState.NO_SET.

        Returns:
            RetType: RetData is the whole state dict as the box reports it afterwards.
            ERROR_UD_STATE "SetUDState exception" for a value or item that cannot be used; the state
            check's refusals (ERROR_UD_STATE, ERROR_PLO_UNLOCK).
        """
    def _Ostrel__checkUDState(self, state_str: Any,
                              item_get: Any = UDState.NO_SET) -> RetType: ...
    @property
    def _Ostrel__state(self) -> dict[Any, Any]: ...
    @property
    def _delta_mgt(self) -> UDDeltaFreqTableManager | None: ...
