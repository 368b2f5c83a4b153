from enum import Enum, IntEnum
from types import ModuleType
from typing import Any, Callable, TypeVar

from orvcore import _pybind11_type
from orvcore.QEXUtils import VER, RetType, _RspType

__all__ = [
    "Device",
    "DevInitState",
    "QEXDevType",
    "State",
    "deny_when_custom_calibration",
    "getDevClassInfo",
]

_F = TypeVar("_F", bound=Callable[..., Any])

class DevInitState(Enum):
    """Initialisation stage of a driver, in order.

    ST_COMM (built, talking to the device), ST_DEV_INIT, ST_CALI_TABLE, ST_TESSEL_TABLE,
    ST_INIT_OK (ready). Also known as State.
    """
    ST_COMM = 0
    ST_DEV_INIT = 1
    ST_CALI_TABLE = 2
    ST_TESSEL_TABLE = 3
    ST_INIT_OK = 4

State = DevInitState

class QEXDevType(IntEnum):
    """Device type of an instrument.

    Built from the integer device type the instrument reports; the registry serves each type with
    a driver class (getDevClassInfo).
    """
    DEV_TAVEL_28A = 1
    DEV_TAVEL_26A = 2
    DEV_TAVEL_39A = 3
    DEV_QUARN_BRIO_28A = 4
    DEV_QUARN_BRIO_28A_VT = 5
    DEV_QUARN_BRIO_26A = 6
    DEV_QUARN_BRIO_39A = 7
    DEV_QUARN_ALTO_28A = 8
    DEV_QUARN_ALTO_28A_VT = 9
    DEV_QUARN_ALTO_26A = 10
    DEV_QUARN_ALTO_39A = 11
    DEV_TRILLCELL = 12
    DEV_TRILLCELL_EVB = 13
    DEV_TRILLCELL_ORBIT = 14
    DEV_TRILLCELL_MARL = 15
    DEV_QUARNCORA = 16
    DEV_RIS_CONTROLLER = 17
    DEV_RIS_RDTOOL = 18
    DEV_UD_00E = 19
    DEV_UD_00F = 20
    DEV_RVM_USB = 23
    DEV_PD_COMPORT = -2

class Device(metaclass=_pybind11_type):
    # Built by the service: (sn, address, devtype, connection, is_web_mode) by position.
    """Base of every device driver.

    Keeps the device's identity (sn, address, devtype), its connection, its initialisation stage
    and its command table _cmd_list: every entry is callable as a method of its name, with no
    argument or one argument sent after the command word, and the keyword user_delay for the
    link. Built with (sn, address, devtype, connection, devinterface=None); the facade then calls
    _instanceInit().
    """
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def sn(self) -> str:
        """The instrument's serial number, as the driver was built with it."""
    @property
    def address(self) -> Any:
        """The instrument's address: an IP text for the LAN, a port name for serial, or empty."""
    @property
    def devtype(self) -> int:
        """The device type number the driver was built with."""
    @property
    def connection(self) -> Any:
        """The command link the driver sends through; assigning one replaces it."""
    @connection.setter
    def connection(self, value: Any) -> None: ...
    @property
    def is_web_mode(self) -> bool:
        """True when the driver talks through a web host's callback instead of its own link."""
    @property
    def _logger(self) -> Any: ...
    @property
    def _dev_state(self) -> Any: ...
    @_dev_state.setter
    def _dev_state(self, value: Any) -> None: ...
    @property
    def _dev_interface(self) -> Any: ...
    @property
    def _fw_ver(self) -> VER: ...
    @_fw_ver.setter
    def _fw_ver(self, value: VER) -> None: ...
    @property
    def _hw_ver(self) -> VER: ...
    @_hw_ver.setter
    def _hw_ver(self, value: VER) -> None: ...
    @property
    def _is_custom_calibration(self) -> bool: ...
    @_is_custom_calibration.setter
    def _is_custom_calibration(self, value: bool) -> None: ...
    @property
    def _cmd_ending(self) -> str: ...
    @_cmd_ending.setter
    def _cmd_ending(self, value: str) -> None: ...
    @property
    def _cmd_list(self) -> Any: ...
    def _initDevCmd(self) -> None:
        """Register the base's command-table entries.

        A driver's own version calls this first, then adds or replaces its entries.
        """
    def _instanceInit(self, is_custom_calibration: Any = False) -> RetType:
        """Initialise a driver that defines no set-up of its own.

        Args:
            is_custom_calibration: kept as _is_custom_calibration. Default False.
        Returns:
            RetType: OK; the stage becomes ST_INIT_OK.
        """
    def _sendCMD(
        self, cmd: Any, rsp_type: _RspType = ..., apply_sending: bool = True
    ) -> RetType:
        """Send a hand-built command line and read the reply.

        Args:
            cmd: the command text, without line ending.
            rsp_type: RspType member telling how to read the reply. Default RspType.RSP_NONE.
            apply_sending: false lets a web connection collect the line into its batch; a local link
                ignores it. Default True.
        Returns:
            RetType: RetData the reply converted by rsp_type; the link's failure unchanged.
        """
    def _invoke(self, name: str) -> RetType:
        """Run a command-table entry without an argument.

        Args:
            name: the entry's key in _cmd_list.
        Returns:
            RetType: the entry's result. KeyError for a name the table does not hold.
        """
    def queryFWVer(self) -> RetType:
        """Read the firmware version ("QUERY_FW_VERSION").

        Returns:
            RetType: RetData the version text; a failed query unchanged.
        """
    def queryHWVer(self) -> RetType:
        """Read the hardware version ("QUERY_HW_VERSION").

        Returns:
            RetType: RetData the version text; a failed query unchanged.
        """
    def _reboot(self) -> RetType:
        """Ask the device to restart ("REBOOT"); no reply is read.

        Returns:
            RetType: the send's result.
        """
    def checkFWVersion(self, version: Any) -> RetType:
        """Whether the firmware is new enough.

        Args:
            version: the oldest firmware version that will do, as text ("1.2.10").
        Returns:
            RetType: OK when the firmware read at construction is at least version, else
            ERROR_FW_NOT_SUPPORT, logged.
        """
    def checkHWVersion(self, versions: list[Any], check_version: Any = None) -> RetType:
        """Whether the hardware version is a supported one.

        Args:
            versions: list of supported version texts.
            check_version: the version to test; None for the one read from the device. Default None.
        Returns:
            RetType: OK when it equals one of versions, else ERROR_NOT_SUPPORT, logged.
        """
    def checkFPGAVersion(self, version: Any) -> RetType:
        """Whether the FPGA is new enough.

        The FPGA version is read ("GET_FPGA_VER") at the first call and kept once read.

        Args:
            version: the oldest FPGA version that will do, as text.
        Returns:
            RetType: OK when the FPGA is at least version, else ERROR_FW_NOT_SUPPORT, logged; a failed
            read unchanged (tried again next time).
        """
    def _checkState(self, stage: DevInitState) -> bool:
        """Whether the driver has reached an initialisation stage.

        Args:
            stage: DevInitState member; stages run ST_COMM, ST_DEV_INIT, ST_CALI_TABLE,
                ST_TESSEL_TABLE, ST_INIT_OK.
        Returns:
            bool: true when the driver is at that stage or past it.
        """
    def _getCurrentDevClassInfo(self) -> tuple[Any, Any]:
        """Where this driver's class lives.

        Returns:
            tuple: (module name, class name) of the object's class.
        """
    def _convert_azel_to_thetaphi(self, azimuth: Any, elevation: Any) -> tuple[float, float]:
        """Convert azimuth and elevation into theta and phi.

        Args:
            azimuth: degrees.
            elevation: degrees.
        Returns:
            tuple: (theta, phi) in degrees, theta 0 to 90 from broadside, phi 0 to below 360.
        """
    def _convert_thetaphi_to_azel(self, theta: Any, phi: Any) -> tuple[float, float]:
        """Convert theta and phi into azimuth and elevation.

        Args:
            theta: angle from broadside in degrees.
            phi: direction in degrees, counted from the azimuth axis.
        Returns:
            tuple: (azimuth, elevation) in degrees.
        """
    def _get_max_theta_at_phi(self, az_max: Any, el_max: Any, phi: Any) -> float:
        """The largest theta at a direction phi that stays within azimuth and elevation limits.

        Args:
            az_max: largest magnitude of azimuth in degrees.
            el_max: largest magnitude of elevation in degrees.
            phi: direction in degrees.
        Returns:
            float: theta in degrees.
        """
    # The entries of the instrument's command table, read as methods.
    def __getattr__(self, name: str) -> Callable[..., RetType]:
        """A command-table entry of this driver, callable as a method.

        The method takes no argument or one (its text follows the command word) and the keyword
        user_delay for the link, and returns a RetType whose RetData is the reply converted by the
        entry's reply type. AttributeError for a name the table does not hold.
        """

def deny_when_custom_calibration(func: _F) -> _F:
    """Method decorator: the wrapped operation does not run under custom calibration.

    While the driver's _is_custom_calibration is true, a call answers ERROR_METHOD_NOT_SUPPORT
    "<name> is not available while custom calibration is in use", logged. The wrapper keeps the
    operation's name, text and signature.

    Args:
        func: the driver operation to wrap.
    """
def getDevClassInfo(dev_type: Any) -> tuple[ModuleType, str]:
    """The driver class that serves a device type.

    Args:
        dev_type: QEXDevType member or its integer value.
    Returns:
        tuple: (module, class name), the module imported.
    """
