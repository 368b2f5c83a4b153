from typing import Any

from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.device import Device

MAX_MEMORY_PATTERNS_INDEX: int

class RISController(Device):
    """Driver of the reconfigurable surface's controller.

    Up to four surface modules, one per port ("1"~"4"); a module pattern is a list of rows of 0
    and 1, one per element. Construction reads the module description.

    Args:
        sn, address, devtype, connection, devinterface: The facade's values, by position only;
            devinterface is optional.

    Raises:
        TypeError: Another number of arguments, or a keyword.
    """
    def __init__(self, *args: Any) -> None: ...
    def _initDevCmd(self) -> None:
        """Register this class's command-table entries after its parent's.

        A subclass calls it first through super(), then adds its own entries.
        """
    def getRISModuleInfo(self) -> RetType:
        """Reads the module description and rebuilds the driver's module table.

        Returns:
            RetType: RetData is {"<port>": module record}. ERROR_RIS_MODULE "No module information
            found, please check module connection"; a failed query comes back unchanged.
        """
    def getNetInfo(self) -> RetType:
        """Reads the controller's network settings.

        Returns:
            RetType: RetData is the network-information record. On RISRdtool always
            ERROR_METHOD_NOT_SUPPORT "Not support for getting network info on RD Tool".
        """
    def setIPMode(self, ip_mode: Any) -> RetType:
        """Sets how the controller gets its IP address.

        Args:
            ip_mode: IPMode member or its value: DHCP (0) or STATIC.

        Returns:
            RetType: The command's code and message, RetData None. ERROR_INVALID_PARAMETER "Invalid IP
            mode: ..." for a value no IPMode member has; nothing is sent then.
        """
    def setSubnetMsk(self, mask: str) -> RetType:
        """Sets the controller's subnet mask.

        Args:
            mask: Dotted text of four numbers, e.g. "255.255.255.0".

        Returns:
            RetType: The command's code and message, RetData None. ERROR_INVALID_PARAMETER "Invalid
            subnet mask: ..." for a malformed mask; nothing is sent then.

        Raises:
            TypeError: mask is not text.
        """
    def setGateway(self, gateway: str) -> RetType:
        """Sets the controller's gateway address.

        Args:
            gateway: Dotted text of four numbers.

        Returns:
            RetType: The command's code and message, RetData None. ERROR_INVALID_PARAMETER "Invalid
            gateway: ..." for a malformed address; nothing is sent then.

        Raises:
            TypeError: gateway is not text.
        """
    def _validateModuleNumber(self, module_number: Any) -> RetType: ...
    def setRISPattern(self, module_pattern: Any) -> RetType:
        """Writes module patterns to the surface.

        Args:
            module_pattern: One module pattern (for module 1) or {module_number: pattern}; a pattern
                is a list of rows of 0 and 1 of the module's antenna size.

        Returns:
            RetType: OK with RetData None when every module was written, else the first failed
            transfer's result (the other modules are still written). ERROR_CMD_PARAM "Module <n>'s
            Pattern size: ... is NOT equal to antenna size: ..." (earlier modules stay written) or
            "No module pattern given"; a failed port selection.
        """
    def getRISPattern(self, module: Any = 1) -> RetType:
        """Reads module patterns back.

        Args:
            module: Module number or a list of them. Default 1.

        Returns:
            RetType: OK; RetData is the pattern when one module yields one, else
            {module_key: pattern}; a module whose read fails is left out.
        """
    def setRISAngle(
        self, incident: dict[Any, Any], reflection: dict[Any, Any], module_config: dict[Any, Any], save: Any = False
    ) -> RetType:
        """Points the surface: from a feed direction to a reflection direction.

        Computes the module patterns with surface_phase_synth and writes them with setRISPattern.

        Args:
            incident: RIS_Dir of the feed: "angle" (theta, phi) in degrees, theta 0~60, and
                "distance" in metres.
            reflection: RIS_Dir of the target, theta 0~60.
            module_config: RIS_ModuleConfig: "central_freq_mhz", "module", "module_mn" and an
                optional "module_rotate".
            save: Accepted and ignored. Default False.

        Returns:
            RetType: setRISPattern's result. ERROR_CMD_PARAM "Invalid incident theta: ...",
            "Invalid reflection theta: ..." or for a module layout the controller does not have;
            nothing is sent then.
        """
    def hexPatternToIntMatrix(self, module_number: Any, hex_pattern: str) -> Any:
        """Turns a module's hex pattern text into its pattern.

        Args:
            module_number: Module number the controller described.
            hex_pattern: Hex text (either case, no "0x"); rows lie driver-size bits apart.

        Returns:
            list: Rows of 0 and 1 of the module's antenna size; a RetType ERROR_INVALID_PARAMETER
            "Invalid module number: <n>." for an unknown module.

        Raises:
            TypeError: hex_pattern is not text, or module_number is no number.
            ValueError: A character that is not hex.
        """
    def getPort(self) -> RetType:
        """Reads the selected port ("GET_RIS_CHANNEL").

        Needs firmware 0.1.0.6 or newer.

        Returns:
            RetType: RetData is the reply text (the port number, not converted); the firmware
            check's refusal.
        """
    def selectPort(self, module_number: Any) -> RetType:
        """Selects the port of a module ("SET_RIS_CHANNEL").

        Needs firmware 0.1.0.6 or newer.

        Args:
            module_number: Module number, 1~4, one the controller described.

        Returns:
            RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid module number: <n>.";
            the firmware check's refusal.
        """
    def clearMemoryPatterns(self, module_number: Any = None) -> RetType:
        """Erases all stored patterns of a module ("ERASE_PATTERN_ROM").

        Needs firmware 0.1.0.6 or newer.

        Args:
            module_number: Module number; None or 0 (default) keeps the selected port.

        Returns:
            RetType: The command's result; the module-number check's or firmware check's refusal.
        """
    def setMemoryPatterns(
        self, pattern_dict: dict[Any, Any], override: Any = True, module_number: Any = None
    ) -> RetType:
        """Stores patterns in a module's pattern memory.

        Needs firmware 0.1.0.6 or newer. Every entry is checked before anything is sent or erased.

        Args:
            pattern_dict: {"<index>": hex pattern text of 128 bytes}, index 0~32767.
            override: True (default) erases the memory first.
            module_number: Module number; None or 0 (default) keeps the selected port.

        Returns:
            RetType: OK without data. ERROR "Invalid patterns index"; ERROR_INVALID_PARAMETER
            "Pattern for index <i> must be 128 bytes ..."; the first failed command's result
            (entries before it stay stored); the firmware or module-number check's refusal.

        Raises:
            TypeError: pattern_dict is not a dict.
            ValueError: An empty dict or a pattern that is not hex text.
        """
    def getMemoryPatterns(self, indexs: list[Any] = ..., module_number: Any = None) -> RetType:
        """Reads stored patterns of a module.

        Needs firmware 0.1.0.6 or newer.

        Args:
            indexs: List of indexes, 0~32767. Default [0].
            module_number: Module number; None or 0 (default) keeps the selected port.

        Returns:
            RetType: RetData is {"<index>": pattern text}; an index whose pointer cannot be set is
            left out. ERROR "Invalid patterns index"; a failed data read ends the call with its
            result.
        """
    def getMemoryPointer(self, module_number: Any = None) -> RetType:
        """Reads a module's pattern-memory pointer.

        Needs firmware 0.1.0.6 or newer.

        Args:
            module_number: Module number; None or 0 (default) keeps the selected port.

        Returns:
            RetType: RetData is the reply text; the command's or a check's refusal.
        """
    def setMemoryPointer(self, index: Any, module_number: Any = None) -> RetType:
        """Moves a module's pattern-memory pointer.

        Needs firmware 0.1.0.6 or newer.

        Args:
            index: Memory index, 0~32767.
            module_number: Module number; None or 0 (default) keeps the selected port.

        Returns:
            RetType: The command's result. ERROR "Invalid patterns index"; a check's refusal.
        """
    def applyMemoryPatternToAnt(self, index: Any, module_number: Any = None) -> RetType:
        """Loads a stored pattern into a module's antenna ("LOAD_PATTERN_ID").

        Needs firmware 0.1.0.6 or newer. LoadPatternFromMemory is its older name.

        Args:
            index: Memory index, 0~32767.
            module_number: Module number; None or 0 (default) keeps the selected port.

        Returns:
            RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid pattern index"; a
            check's refusal.
        """
    def LoadPatternFromMemory(self, index: Any, module_number: Any = None) -> RetType:
        """Loads a stored pattern into a module's antenna ("LOAD_PATTERN_ID").

        Needs firmware 0.1.0.6 or newer. LoadPatternFromMemory is its older name.

        Args:
            index: Memory index, 0~32767.
            module_number: Module number; None or 0 (default) keeps the selected port.

        Returns:
            RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid pattern index"; a
            check's refusal.
        """
    def getLoadedId(self) -> RetType:
        """Reads the index of the pattern loaded into the antenna.

        Needs firmware 0.1.0.6 or newer.

        Returns:
            RetType: RetData is the reply text; the firmware check's refusal.
        """
    def getFastParallelMode(self) -> RetType:
        """Reads whether the external SPI control (fast parallel mode) is on.

        Returns:
            RetType: The command's code and message; RetData True when the reply is a non-zero
            integer.

        Raises:
            ValueError: The reply is not an integer.
        """
    def setFastParallelMode(self, toEnable: Any) -> RetType:
        """Switches the external SPI control (fast parallel mode) on or off ("SET_EXT_SPI").

        Args:
            toEnable: Truth value.

        Returns:
            RetType: The command's result.
        """
    def setFindMe(self, isEnable: Any, module_number: Any) -> RetType:
        """Makes a module show itself, or stops it.

        Args:
            isEnable: Truth value.
            module_number: Module number the controller described; not 0 when switching on.

        Returns:
            RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid module number" or the
            module-number check's refusal; the hardware check's refusal. Nothing is sent then.
        """
    def _createDefaultModuleInfo(
        self, f_mhz: Any = 28000, package_include_mod_id: Any = True
    ) -> dict[Any, Any] | None: ...
    def _updateFreqConfig(self, mod_info: dict[Any, Any]) -> None: ...
    def _update_features_config(self, mod_info: dict[Any, Any]) -> dict[Any, Any]: ...
    def _RISController__getDefaultPattern(self, size: list[Any]) -> list[Any]: ...
    def _RISController__scalePattern(self, orip: list[Any], dri_size: list[Any], phy_size: int) -> list[Any]: ...
    def _RISController__traverse_list(self, lst: Any) -> list[Any]: ...
    def _RISController__sendCMDBytes(self, header: str, payload: list[Any] = ...) -> RetType: ...
    @property
    def _dfu_support(self) -> bool: ...
    @property
    def _RISController__freq_config(self) -> dict[Any, Any]: ...
    @property
    def _RISController__pattern(self) -> dict[Any, Any]: ...
    @property
    def _RISController__freq_range(self) -> dict[Any, Any]: ...
    @property
    def _RISController__size(self) -> int: ...
    @property
    def _RISController__row_bytes(self) -> float: ...

class RISRdtool(RISController):
    """The surface controller of the RD tool.

    A RISController with one built-in 28000 MHz module "1"; getNetInfo is not supported.
    """
