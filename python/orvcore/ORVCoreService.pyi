import inspect
from typing import Any, Callable, Optional, final

from orvcore import _pybind11_type
from orvcore.QEXPublic import DevInterface, ScanFilter
from orvcore.QEXUtils import RetType

__all__ = ["ORVCoreService"]

_WebCallback = Callable[..., Any]

class ORVCoreService(metaclass=_pybind11_type):
    """The application's single entry to the instruments.

    Create one service, scan, initialise each instrument by serial number, then call any
    operation of its driver on the service by name with the serial number first (or as the
    keyword ``sn``): ``service.getRFMode(sn)``, ``service.setBeamAngle(sn, ...)``. The service's
    own operations always win over a driver operation of the same name.

    A by-name call returns the driver's own result unchanged, or a RetType with:
    ERROR_GET_SN when the serial number is missing, empty or not initialised;
    ERROR_METHOD_NOT_FOUND ("Device not support func: '<name>'") when the driver lacks the
    operation or the name starts with "_"; ERROR ("Exception from calling: <name>") when the
    operation raised (the failure goes to the log). Operations of one instrument run one at
    a time; threads may share the service.

    Args:
        web_callback: The hosting web application's command callback,
            ``web_callback(sn, payload, rspType) -> RetType``. None (default): local mode,
            the service opens its own links.
        web_client_id: The web client's id (text). When set, log lines go to the logger
            "ORVCoreServiceJson" with the field "user", and initDev hands out web links.
            Default None.
        working_root: Folder under which "files" (tables) and "orv_core_log" (logs) are
            created. Default None: the current directory.

    Raises:
        OSError: A working folder cannot be created (the reason is printed first).
        TypeError: ``working_root`` is not a path.
    """
    @final
    class _DriverCall:
        def __call__(self, *args: Any, **kwargs: Any) -> Any:
            """Call self as a function."""
        def __get__(self, instance: object, owner: type | None = None, /
                    ) -> ORVCoreService._DriverCall:
            """Return an attribute of instance, which is of type owner."""
        @property
        def __name__(self) -> str: ...
        @property
        def __qualname__(self) -> str: ...
        @property
        def __signature__(self) -> inspect.Signature: ...

    def __init__(
        self,
        web_callback: Optional[_WebCallback] = None,
        web_client_id: Any = None,
        working_root: Any = None,
    ) -> None: ...
    @property
    def running(self) -> bool:
        """True once the service is set up; False after ``__dealloc__``."""
    @property
    def version(self) -> str:
        """The package version text, as queryORVCoreVer returns it."""
    @property
    def web_client_id(self) -> Any:
        """The web client id given at construction, or None."""
    def _createDirectory(self, directory: Any) -> bool: ...
    def queryORVCoreVer(self) -> RetType:
        """Returns the library version.

        Returns:
            RetType: OK with the package version text as RetData.
        """
    def setRootDirectory(
        self, base_dir: Any = None, files_dir_name: Any = "files",
        log_dir_name: Any = "orv_core_log",
    ) -> RetType:
        """Moves the working folders to a new root.

        Creates the files and log folders under the new root and records them for the whole
        process (the table managers read them there). Files are not moved; the log configuration
        is not changed.

        Args:
            base_dir: New working root (path). Default None: the current directory.
            files_dir_name: Name of the tables folder under the root; an absolute path stands
                alone. Default "files".
            log_dir_name: Name of the log folder under the root. Default "orv_core_log".

        Returns:
            RetType: OK with RetData {"root_directory", "files_dir", "log_dir"} (texts), or
            ERROR with "Failed to create files directory: <path>", "Failed to create log
            directory: <path>" or "Error setting working directories: <reason>"; nothing changes
            on failure.
        """
    def getRootDirectory(self) -> RetType:
        """Returns this service's working folders.

        Returns:
            RetType: OK with RetData {"root_directory", "files_dir", "log_dir"} (texts).
        """
    def scanDevices(
        self,
        interface: DevInterface | int = ...,
        callback: Optional[Callable[..., Any]] = None,
        keepDevs: list[Any] = [],
    ) -> Any:
        """Finds the instruments on the given interfaces.

        First tears down every initialised driver (with a callback, all but those in
        ``keepDevs``), then scans and rebuilds the scan table that initDev and getScanInfo read.
        Scan lines read "sn,address,dev_type" with ",DFU" for an instrument in its boot loader.
        A LAN scan waits its turn behind the scans of the network namespace ahead of it, and fails
        with ERROR_SOCKET "LAN scan ports busy: process <pid> (<name>) has kept them over 10 s"
        when one of them keeps its turn that long.

        Args:
            interface: DevInterface member, or members combined with "|" (LAN, COMPORT, USB),
                or its integer value. Default DevInterface.LAN.
            callback: The web host's own scan, ``callback(ScanMode.SCAN_NORMAL, interface) ->
                RetType`` with a list of scan lines as RetData; that list is rewritten in place
                into the normalised lines. Default None: the communication service scans.
            keepDevs: Serial numbers whose drivers stay initialised; honoured only with a
                callback. Must be a list. Default [].

        Returns:
            RetType: The scan's result with the normalised lines as RetData. A failure with no
            line found (ERROR_SCAN "Can not found any device") keeps the previous scan table;
            a failure on one interface with lines from another still rebuilds it. A line that
            does not parse is logged and left out. ERROR_SCAN "Invalid scan result: ..." for
            RetData that is not a list, ERROR_COMM_NOT_INIT for a restored web service before
            ``_setWebCallback``.

        Raises:
            TypeError: ``keepDevs`` is not a list.
            ValueError: ``interface`` is an integer no DevInterface value has.
        """
    def getScanInfo(self, sn: Any = None, filter: ScanFilter = ...) -> RetType:
        """Returns entries of the last scan.

        Args:
            sn: Serial number to report. Default None: every instrument.
            filter: ScanFilter: ALL (default), NONE (nothing), NORMAL (not in the boot loader) or
                DFU (in the boot loader only).

        Returns:
            RetType: OK with RetData {sn: (address, dev_type, in_dfu)}, or ERROR_SCAN
            "CAN NOT find key:'<sn>' from scan result" when ``sn`` was not found.
        """
    def initDev(
        self, sn: Any, address: Any = "", dev_type: Any = -1, is_custom_calibration: Any = False
    ) -> RetType:
        """Creates, registers and initialises the driver of one instrument.

        With an address and a known device type the instrument is reached directly; otherwise
        its address and type come from the last scan. The driver stays registered whatever its
        initialisation answers; a second initDev from the scan table for the same serial number
        is skipped. A web driver whose serial number is removed while it is made (a DeInitDev or
        teardown on another thread) is not registered: its host heard its first queries before
        "disconnect".

        Args:
            sn: Serial number (text).
            address: IP address, serial port name or USB location. Default "": from the scan.
            dev_type: Device type, a QEXDevType value. Default -1: from the scan.
            is_custom_calibration: Passed to the driver's initialisation: use the customer's own
                calibration. Default False.

        Returns:
            RetType: The driver's initialisation result, or OK "There is device with the same
            SN(<sn>), skip this init"; the scan table's ERROR_SCAN answer; ERROR_SCAN
            "Invalid scan result: ..."; ERROR_INIT_OBJECT "Unknown device type for direct init:
            <type>" or "Dev init exception" (the failure goes to the log); ERROR_DISCONNECT
            "Fail to connect device: <sn>", or "The host was told <sn> is gone" when removed while
            made; ERROR_COMM_NOT_INIT without a communication service.
        """
    def DeInitDev(self, sn: Any) -> RetType:
        """Removes the driver of one instrument.

        The link stays open in the communication service until the next initDev of that serial
        number; a web driver sends "disconnect" to its host first. From then on, a command to that
        web driver (another thread's, or one the host sends while it hears "disconnect") answers
        ERROR_DISCONNECT "The host was told <sn> is gone". Removals of one serial number at once
        remove it once: one tells the host and removes the driver, the others answer ERROR_GET_SN.
        An error the host raises on "disconnect" is raised with the driver still registered and
        serving, so that a later DeInitDev tells the host again; a Ctrl-C raised there is raised
        after the driver is removed.

        Args:
            sn: Serial number.

        Returns:
            RetType: OK, or ERROR_GET_SN "[DeInit] Can not find sn: <sn>".
        """
    def getDeviceConnection(self, sn: Any) -> RetType:
        """Returns the command link an initialised driver holds.

        Args:
            sn: Serial number.

        Returns:
            RetType: OK with the link (a DevConnection, or a _webConn in web mode) as RetData,
            or ERROR_GET_SN "Can not find sn: <sn>".
        """
    def _parseScanedResult(self, dev_list: Any) -> dict[str, Any]: ...
    def _setWebCallback(self, web_callback: Optional[_WebCallback]) -> None: ...
    def _testDoc(self, sn: str, args: tuple[Any, ...]) -> DevInterface: ...
    def __dealloc__(self) -> None: ...
    def __del__(self) -> None: ...
    def __getattr__(self, func_name: str) -> _DriverCall: ...
