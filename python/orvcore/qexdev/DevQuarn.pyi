from enum import Enum
from typing import Any, Callable

from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.QEXTableManager import *  # noqa: F403  (every public name is offered)
from orvcore.qexdev.device import Device as Device
from orvcore.qexdev.device import DevInitState as DevInitState
from orvcore.qexdev.device import DevInitState as State
from orvcore.qexdev.device import deny_when_custom_calibration as deny_when_custom_calibration

class _ICMode(Enum):
    """Operating mode of a beamformer IC.

    STANDBY 0, TX 1, RX 2, SLEEP 3. The names are those of the RF modes; the value is the number
    the "TDD" command carries.
    """
    STANDBY = 0
    TX = 1
    RX = 2
    SLEEP = 3

class TCField(Enum):
    """Temperature-compensation step of one IC.

    TXC 0 and RXC 2 are the common-gain attenuation steps (about 1 dB each), TXQ 1 and RXQ 3 the
    element-gain attenuation steps (about 0.5 dB each); a TC list holds them in this order.
    """
    TXC = 0
    TXQ = 1
    RXC = 2
    RXQ = 3

class _ChField(Enum):
    """Field of one channel's configuration.

    DISABLE 0 (1 switches the channel off), PHASE 1, GAIN 2, COM_STEP 3 (one value per IC). str()
    gives the bare name, which keys the configuration trees.
    """
    DISABLE = 0
    PHASE = 1
    GAIN = 2
    COM_STEP = 3

proxy_methods: list[tuple[str, type, list[str]]]

def _proxy_method(src_class: type, method_name: str, attr_name: str) -> Callable[..., Any]:
    """Build an operation that forwards to a table manager the driver holds.

    Args:
        src_class: the manager class; it must have the operation.
        method_name: the manager operation's name.
        attr_name: the driver field holding the manager ("_cali_mgt", "_tessel_mgt", "_beam_mgt").
    Returns:
        A method that calls the manager found in attr_name at call time with the same arguments and
        returns its result unchanged; it carries the manager operation's name, text and signature.
        AttributeError when the class has no such operation.
    """

class Quarn(Device):
    """Driver of a phased-array beamformer.

    The base of every beamformer model and of the dual-polarisation modules. The facade builds it
    with (sn, address, devtype, connection), by position only, and then calls _instanceInit().
    Every public operation returns a RetType. The table operations of its calibration, antenna-kit
    and beam-table managers (getDR, getTesselList, getBeamPattern, ...) are offered as its own.
    """
    _cali_mgt: Any
    _tessel_mgt: Any
    _beam_mgt: Any
    _supportDevTypes: dict[Any, Any]
    _freq: Any
    _tessel_name: Any
    _rf_mode: Any
    _dfu_support: bool
    _num_board: int
    _num_ic_per_board: int
    _num_channel_per_ic: int
    _num_channel_per_row: int
    _num_polarization: int
    _beam_storage_limit: int
    _beam_saving_count: int
    _ic_order: list[int]
    _chain_ic_map: list[int]
    _TC_config_defalut: list[Any]
    _TC_config: list[Any]
    _dev_config: dict[Any, Any]
    _ui_config: dict[Any, Any]
    _pre_load_table: bool
    _load_beam_table: bool
    def __init__(self, *parent: Any) -> None: ...
    def _initDevCmd(self) -> None:
        """Register this class's command-table entries after its parent's.

        A subclass calls it first through super(), then adds its own entries.
        """
    def _instanceInit(self, is_custom_calibration: Any = False) -> RetType:
        """Initialise the driver after it was built: "INIT 0", zeroed configurations, tables.

        Resets _dev_config and _ui_config to zeros in the device's layout and, unless
        is_custom_calibration, creates the calibration and antenna-kit managers (reading their tables
        when _pre_load_table is set). The stage moves through ST_CALI_TABLE and ST_TESSEL_TABLE to
        ST_INIT_OK.

        Args:
            is_custom_calibration: true to run without calibration and antenna-kit tables; every
                table-based operation is then refused. Default False.
        Returns:
            RetType: OK when done. ERROR_INIT_OBJECT when the driver is not at ST_COMM; the link's own
            result when "INIT 0" fails; ERROR_DEV_NOT_INIT for a non-zero reply or an unexpected
            failure; a loader's result, or the table database's result, when a table fails.
        """
    def _getRFLayout(self) -> tuple[int, int, int]:
        """The device's RF layout, logged on every call.

        Returns:
            tuple: (boards, ICs per board, channels per IC).
        """
    def queryHWVer(self) -> RetType:
        """Read the hardware version.

        Returns:
            RetType: RetData the version text. A single-polarisation unit with firmware below 1.2.11
            answers "unknown" without sending. A failed query comes back unchanged.
        """
    def queryMAC(self) -> RetType:
        """Read the MAC address.

        Returns:
            RetType: RetData the address text. A single-polarisation unit with firmware 1.2.9 or older
            answers "unknown" without sending. A failed query comes back unchanged.
        """
    def getRFMode(self) -> RetType:
        """The RF mode last accepted by setRFMode().

        Returns:
            RetType: RetData the RFMode member (CellRFMode on dual-polarisation units).
            ERROR_BF_RFMODE "Please call setRFMode() first" when no mode was set.
        """
    def _getICRFMode(self, mode: Any = None) -> _ICMode:
        """The IC mode named like an RF mode.

        Args:
            mode: an RFMode or CellRFMode member; None for the current RF mode. Default None.
        Returns:
            _ICMode: the member of the same name; STANDBY, logged, for a mode no IC mode is named after.
            Not a RetType.
        """
    def _loadCalibrationTable(self, forceLoad: Any = False) -> RetType:
        """Create the calibration manager and, on request, read its table.

        A full load takes the table's TC steps, starts every user gain at the top of its mode's
        dynamic range and then checks the TC setting of the device.

        Args:
            forceLoad: true to read the table of the operating frequency now. Default False.
        Returns:
            RetType: OK, or the first failing step's result (table parse, dynamic range, TC check).
            Refused with ERROR_METHOD_NOT_SUPPORT under custom calibration.
        """
    def _loadTesselTable(self, preLoad: Any = False) -> RetType:
        """Create a new antenna-kit manager and, on request, read its kits.

        Args:
            preLoad: true to read the kit files now (dual-polarisation units register their built-in
                kit instead). Default False.
        Returns:
            RetType: OK, or the kit manager's result (ERROR_BF_NO_TESSEL when no kit file exists).
            Refused with ERROR_METHOD_NOT_SUPPORT under custom calibration.
        """
    def _constructDefaultTC(self, per_IC_config: list[Any]) -> None:
        """Append default TC steps for every IC of every control chain.

        Args:
            per_IC_config: the steps of one IC, [TXC, TXQ, RXC, RXQ]; each IC gets its own copy.
        """
    def queryTCEnable(self) -> RetType:
        """Ask whether the device runs its own temperature compensation.

        Returns:
            RetType: RetData 1 when dynamic TC is on, 0 when off; a failed query unchanged.
        """
    def queryTCConfig(self) -> RetType:
        """The TC steps in use.

        Reads them from the device while its dynamic TC is on; otherwise returns the driver's own.

        Returns:
            RetType: RetData the steps [chain][IC][TXC, TXQ, RXC, RXQ]. A failed query unchanged;
            ERROR_METHOD_NOT_SUPPORT for an empty reply.
        """
    def _checkTCConfig(self) -> RetType:
        """Write the driver's TC steps to every chain while the device's dynamic TC is off.

        Returns:
            RetType: OK, the TC query's failure, or the first chain's failure.
        """
    def _setTCChainConfig(self, chain_idx: Any) -> RetType:
        """Send the TC steps of one control chain.

        Dual-polarisation units answer OK without sending.

        Args:
            chain_idx: chain index from 0.
        Returns:
            RetType: OK when the device replied 0. ERROR_BF_TC for another reply or a failure.
        """
    def getBoardCount(self) -> RetType:
        """The number of RF boards.

        Returns:
            RetType: RetData the board count.
        """
    def setRFMode(self, mode: Any, slots: list[Any] | None = None) -> RetType:
        """Switch the ICs to an RF mode with one "TDD" command.

        The mode is remembered, and used by the channel operations, only when the device accepts it.

        Args:
            mode: RFMode (single polarisation) or CellRFMode (dual polarisation) member, or its value.
            slots: list of slot numbers 1 to 4 for the slot module; None for none. Default None.
        Returns:
            RetType: OK when the device replied 0. ERROR_BF_RFMODE for another reply, a failed link,
            a mode with no IC mode, or slots on a driver without slots.
        """
    def _phaseDegShift(self, deg: float, step: int = 5, divide: bool = True) -> int | float:
        """Snap a phase to the grid of step degrees.

        Args:
            deg: phase in degrees, any sign and size.
            step: grid spacing in degrees; below 1 gives 0, logged. Default 5.
            divide: false to only round to 0.1 and reduce into [0, 360). Default True.
        Returns:
            The snapped phase, an integer multiple of step in 0 to 359 (with divide false, the
            reduced real value). ValueError for a phase that is not finite.
        """
    def _convertChainICCh(self, channel: int, board: int) -> tuple[int, int, int]:
        """Convert a channel number into (chain, IC, channel) indices counted from 0.

        Args:
            channel: channel number from 1; above the device's count it is reduced modulo it, logged.
            board: board number from 1, or -1 to count the channel over the whole device.
        Returns:
            tuple: (chain_idx, ic_idx, channel_idx).
        """
    def _convertBoard(self, board: int) -> tuple[int, int]:
        """Convert a board number into (chain, IC) indices.

        Args:
            board: board number from 1.
        Returns:
            tuple: (chain_idx, ic_idx) of the board's last IC; (0, 0) beyond the last chain.
        """
    def _setChainConfig(self, mode: _ICMode, chain_idx: int, beamId: int = 0,
                        config_list: list[Any] = ...) -> RetType:
        """Send one control chain's configuration for one IC mode.

        Args:
            mode: _ICMode member.
            chain_idx: chain index from 0.
            beamId: 0 for the live setting; above 0 to store the configurations in beam memory.
                Default 0.
            config_list: configurations in device steps shaped like one mode of _dev_config; empty for
                _dev_config itself. Default [].
        Returns:
            RetType: OK when every line was answered 0. ERROR_BF_BEAM naming the first refused line,
            or "Invalid beam id" for beamId below 0.
        """
    def _setDevConfig(self, board: int, channel: int, field: _ChField, value: Any) -> RetType:
        """Store a raw register value for the current RF mode and send its chain.

        Args:
            board: board number from 1, or -1.
            channel: channel number from 1 (0 with DISABLE: every channel).
            field: _ChField member.
            value: the raw value (a truth value for DISABLE).
        Returns:
            RetType: the chain command's result; the getRFMode() failure when no RF mode is set.
        """
    def switchChannel(self, channel: int, disable: Any, board: int = -1) -> RetType:
        """Switch a channel off or on in the current RF mode and send its chain.

        Args:
            channel: channel number from 1; 0 for every channel of the device.
            disable: true switches off, false on.
            board: board number from 1, or -1 to count the channel over the device. Default -1.
        Returns:
            RetType: the chain command's result (ERROR_BF_BEAM when refused); ERROR_BF_RFMODE when no
            RF mode is set.
        """
    def setChannelPhaseStep(self, channel: int, phase_step: int, board: int = -1) -> RetType:
        """Set a channel's raw phase step in the current RF mode and send its chain.

        Args:
            channel: channel number from 1.
            phase_step: phase register step, 0 to 63; not range-checked.
            board: board number from 1, or -1 to count the channel over the device. Default -1.
        Returns:
            RetType: the chain command's result (ERROR_BF_BEAM when refused); ERROR_BF_RFMODE when no
            RF mode is set.
        """
    def setChannelGainStep(self, channel: int, gain_step: int, board: int = -1) -> RetType:
        """Set a channel's raw element gain step in the current RF mode and send its chain.

        Args:
            channel: channel number from 1.
            gain_step: element attenuation step, about 0.5 dB each, 0 to 31; not range-checked.
            board: board number from 1, or -1 to count the channel over the device. Default -1.
        Returns:
            RetType: the chain command's result (ERROR_BF_BEAM when refused); ERROR_BF_RFMODE when no
            RF mode is set.
        """
    def setComGainStep(self, gain_step: int, board: int = -1) -> RetType:
        """Set an IC's raw common gain step in the current RF mode and send its chain.

        Args:
            gain_step: common attenuation step, about 1 dB each, 0 to 15; not range-checked.
            board: board number from 1 (its IC holding channel 1), or -1 for the first IC. Default -1.
        Returns:
            RetType: the chain command's result (ERROR_BF_BEAM when refused); ERROR_BF_RFMODE when no
            RF mode is set.
        """
    def getChannelSwitch(self, mode: Any, polar: Any = None, chain: int = 1) -> RetType:
        """The stored channel switches of one chain.

        Nothing is sent: the values are those last written to _dev_config.

        Args:
            mode: RFMode member or value (CellRFMode on dual-polarisation units).
            polar: POLARIZATION member or value; required on dual-polarisation units. Default None.
            chain: chain number from 1. Default 1.
        Returns:
            RetType: RetData one list per IC of 0 (on) and 1 (off) per channel. ERROR_CMD "Dual
            polarity device must assign polarity" without polar on a dual-polarisation unit.
        """
    def _setDeviceControl(self, mode: _ICMode, beamID: int = 0,
                          refConfigList: list[Any] | None = None) -> RetType:
        """Convert settings in dB and degrees into register steps and send them chain by chain.

        Phases get the antenna-kit and calibration offsets and are snapped to the 5-degree grid; each
        IC takes the common step of the calibration table that fits best. The dual-polarisation
        modules compute their steps from the calibration ranges instead.

        Args:
            mode: _ICMode member TX or RX.
            beamID: 0 for the live setting, stored in _dev_config; above 0 to store refConfigList in
                beam memory. Default 0.
            refConfigList: configurations shaped like one mode of _ui_config; None for _ui_config
                itself. Default None.
        Returns:
            RetType: the last chain's result. ERROR_BF_BEAM when the calibration table has no fitting
            step, a chain is refused or a setting cannot be converted. Refused with
            ERROR_METHOD_NOT_SUPPORT under custom calibration.
        """
    def _checkCommonGain(self, mode: Any, board_idx: int, user_com_gain: float,
                         polar: Any = None) -> RetType:
        """Check an IC's common gain against its calibration range.

        Args:
            mode: RF mode member.
            board_idx: board index from 0.
            user_com_gain: common gain in dB.
            polar: POLARIZATION member; required on dual-polarisation units. Default None.
        Returns:
            RetType: OK when the gain lies in the board's common range and is a multiple of 0.5 dB,
            else ERROR_BF_GAIN, logged. Refused with ERROR_METHOD_NOT_SUPPORT under custom
            calibration.
        """
    def _checkIcChannelGain(self, mode: Any, board_idx: int, gain: list[Any],
                            user_com_gain: float | None = None, polar: Any = None) -> RetType:
        """Check the channel gains of one IC against its calibration ranges.

        Args:
            mode: RF mode member.
            board_idx: board index from 0.
            gain: list of gains in dB, one per channel: element gains when user_com_gain is given,
                total gains otherwise.
            user_com_gain: the IC's common gain in dB, or None. Default None.
            polar: POLARIZATION member or value; None on a dual-polarisation unit checks both
                polarisations. Default None.
        Returns:
            RetType: OK with RetData the given list. ERROR_BF_GAIN for a gain out of range, a spread
            above the element limit or a common gain off the 0.5 dB grid; the table database's result
            for a failed remote lookup. Refused with ERROR_METHOD_NOT_SUPPORT under custom
            calibration.
        """
    def _checkDR(self, mode: Any, gain: float, polar: Any = None) -> RetType:
        """Check a beam gain against the device's dynamic range.

        Args:
            mode: RF mode member.
            gain: gain in dB.
            polar: POLARIZATION member; DUAL checks both. Default None (one range).
        Returns:
            RetType: OK when the gain lies in the range and is a multiple of 0.5 dB, else
            ERROR_BF_GAIN, logged; the range lookup's failure. Refused with ERROR_METHOD_NOT_SUPPORT
            under custom calibration.
        """
    def setChannelGainPhase(self, channel: int, gain_db: Any, phase_deg: Any,
                            polar: Any = ..., board: int = -1,
                            applySetting: bool = True) -> RetType:
        """Set the gain and phase of one channel, or of every channel, in the current RF mode.

        The values are stored in _ui_config, each IC touched is checked against its calibration ranges,
        and the whole mode is applied through device control. A failed apply resets the channels
        written to the top of the mode's dynamic range and phase 0.

        Args:
            channel: channel number from 1; 0 for every channel.
            gain_db: total gain in dB; for channel 0 a list, one value per channel in board order
                (HORIZON's, then VERTICAL's with DUAL). The values used are removed from the list.
            phase_deg: phase in degrees; for channel 0 a list like gain_db.
            polar: POLARIZATION member or value selecting the paths of dual-polarisation units; ignored
                on single-polarisation units. Default POLARIZATION.DUAL.
            board: board number from 1, or -1 to count the channel over the device. Default -1.
            applySetting: false to store only, for a later call to send. Default True.
        Returns:
            RetType: the device control's result, or OK when only stored. ERROR_BF_RFMODE when no RF
            mode is set; ERROR_METHOD_NOT_SUPPORT in STANDBY; ERROR_BF_GAIN from the range check.
        """
    def setIcChannelGain(self, board: int, ch_gain: list[Any], common_gain: Any = None,
                         polar: Any = ..., applySetting: bool = True) -> RetType:
        """Set the channel gains of one IC, or of every board's IC, in the current RF mode.

        The gains are checked against the board's calibration ranges, stored in _ui_config and applied
        through device control. A failed apply resets them to the top of the mode's dynamic range.

        Args:
            board: board number from 1; 0 for every board.
            ch_gain: one gain in dB per channel; for board 0 one such list per board.
            common_gain: None when ch_gain holds total gains; else the IC's common gain in dB (a
                multiple of 0.5), ch_gain then holding element gains from 0 up to the element limit.
                For board 0 a list, one per board. Default None.
            polar: POLARIZATION member or value selecting the paths of dual-polarisation units; ignored
                on single-polarisation units. Default POLARIZATION.DUAL.
            applySetting: false to store only, for a later call to send. Default True.
        Returns:
            RetType: the device control's result, or OK when only stored. ERROR_BF_GAIN for a gain out
            of range, a list of the wrong length or an invalid board; ERROR_BF_RFMODE when no RF mode
            is set; ERROR_METHOD_NOT_SUPPORT in STANDBY or under custom calibration.
        """
    def getBeamGainList(self, polar: Any = ...) -> RetType:
        """The gains last set for the current RF mode, one list per IC.

        Reports what the driver holds, not a reading of the device.

        Args:
            polar: HORIZON or VERTICAL on dual-polarisation units; ignored on single-polarisation
                units. Default POLARIZATION.DUAL.
        Returns:
            RetType: RetData one list of gains in dB (floats) per IC. ERROR_BF_RFMODE when no RF mode
            is set; ERROR_CMD for DUAL or None on a dual-polarisation unit.
        """
    def getBeamPhaseList(self, polar: Any = ...) -> RetType:
        """The phases last set for the current RF mode, one list per IC, on the 5-degree grid.

        Reports what the driver holds, not a reading of the device.

        Args:
            polar: HORIZON or VERTICAL on dual-polarisation units; ignored on single-polarisation
                units. Default POLARIZATION.DUAL.
        Returns:
            RetType: RetData one list of phases in degrees (multiples of 5, 0 to 355) per IC.
            ERROR_BF_RFMODE when no RF mode is set; ERROR_CMD for DUAL or None on a dual-polarisation
            unit.
        """
    def setOperatingFreq(self, freq: float) -> RetType:
        """Set the operating frequency and reload the tables for it.

        Only a frequency of the calibration table's list is taken. The calibration table, and with
        _load_beam_table the beam table, are read for it; any failure puts the old frequency back.
        Nothing else is sent.

        Args:
            freq: frequency in GHz, one of getFrequencyList().
        Returns:
            RetType: OK when the tables were loaded. ERROR_FREQ_RANGE for a frequency outside the list;
            the list's or a loader's result when they fail; the table database's result; ERROR
            "Exception" for an unexpected failure. Refused with ERROR_METHOD_NOT_SUPPORT under custom
            calibration.
        """
    def getOperatingFreq(self) -> RetType:
        """The operating frequency held by the driver.

        Returns:
            RetType: RetData the frequency in GHz (28 until one is set, or the model's default).
        """
    def selectTessel(self, kitName: str) -> RetType:
        """Select an antenna kit; the beam table follows it.

        Args:
            kitName: a kit name as getTesselList() lists it.
        Returns:
            RetType: the kit manager's result (ERROR_BF_NO_TESSEL for an unknown kit); when a beam table is
            in use outside web mode, the result of reloading it for the current frequency. Refused with
            ERROR_METHOD_NOT_SUPPORT under custom calibration.
        """
    def setBeamAngle(self, gain_db: float, theta: float, phi: float, polar: Any = ...,
                     mode: Any = None) -> RetType:
        """Steer the beam to (theta, phi) with the same element gain on every channel.

        Computes one phase per element from the operating frequency and the selected kit's element
        spacing, switches every channel on and applies the mode through device control.

        Args:
            gain_db: element gain in dB, within the calibrated dynamic range, a multiple of 0.5.
            theta: angle off broadside in degrees, its magnitude up to the kit's steering limit.
            phi: direction of the tilt in degrees (0 along a row, 90 across the rows); reduced modulo
                360, on a single-row array snapped to 0 or 180.
            polar: POLARIZATION member or value selecting the paths of dual-polarisation units; ignored
                on single-polarisation units. Default POLARIZATION.DUAL.
            mode: RF mode member; None for the current RF mode. Default None.
        Returns:
            RetType: the device control's result. ERROR_BF_TESSEL when the kit table is not loaded or
            no kit is selected; ERROR_BF_BEAM for theta beyond the steering limit; ERROR_BF_GAIN from
            the dynamic-range check; ERROR_BF_PHASE when the phases cannot be computed. Refused with
            ERROR_METHOD_NOT_SUPPORT under custom calibration.
        """
    def _checkBeam(self, mode: Any, gain_db: float, theta: float, phi: float,
                   polar: Any) -> RetType:
        """Check a beam request and normalise phi.

        Args:
            mode: RF mode member.
            gain_db: gain in dB.
            theta: angle off broadside in degrees.
            phi: tilt direction in degrees.
            polar: POLARIZATION member, or None for one range.
        Returns:
            RetType: OK with RetData (gain_db, theta, phi), phi normalised. ERROR_BF_TESSEL before the
            kit table stage or without a kit; ERROR_BF_BEAM for theta beyond the kit's steering limit;
            ERROR_BF_GAIN from the dynamic-range check.
        """
    def _convertAngleToPhaseMatrix(self, theta: float, phi: float) -> RetType:
        """Compute the phase of every element for a beam direction.

        Args:
            theta: angle off broadside in degrees.
            phi: tilt direction in degrees.
        Returns:
            RetType: RetData the phases in degrees [chain][IC][channel], neither reduced nor snapped.
            ERROR_BF_PHASE "exception" when no kit is selected or the frequency or spacing is
            unusable.
        """
    def _loadBeamPatternTable(self, forceLoad: Any = False, syncToDev: Any = False) -> RetType:
        """Load the beam table of the current frequency and kit; optionally store it in the device.

        Creates the beam-table manager on first use and hands it the calibration ranges. Firmware
        1.2.9 or older has no beam memory: a warning is logged and OK returned.

        Args:
            forceLoad: true to read the table again although a manager exists. Default False.
            syncToDev: true to store every beam of both RF modes in the device, then save the table
                file. Default False.
        Returns:
            RetType: OK, the table load's result, the first failing beam group's result, or the
            file save's result. Refused with ERROR_METHOD_NOT_SUPPORT under custom calibration.
        """
    def _syncBeamPatternTable(self, mode: Any, beamId: int, step: int) -> RetType:
        """Store one group of consecutive beams of an RF mode in the device's beam memory.

        Args:
            mode: RFMode member.
            beamId: first beam id of the group (1 to 64).
            step: number of beams in the group.
        Returns:
            RetType: the device control's result. A failed beam lookup or angle conversion ends the
            group unsent; ERROR_BF_BEAM_FILE "<trace>: config count is empty" for step below 1.
        """
    def setFastParallelMode(self, toEnable: Any) -> RetType:
        """Switch fast parallel mode (stored beams under external SPI control) on or off.

        Switching on first stores every beam of the beam table in the device, then turns on fast beam
        mode and external SPI; switching off turns them off in reverse order. Nothing is sent when the
        device already is in the requested state.

        Args:
            toEnable: true to switch on, false to switch off.
        Returns:
            RetType: OK when done. ERROR_FW_NOT_SUPPORT on firmware 1.2.9 or older; the beam table
            load's result; ERROR_BF_BEAM when a switching command fails or is refused. Refused with
            ERROR_METHOD_NOT_SUPPORT under custom calibration.
        """
    def getFastParallelMode(self) -> RetType:
        """Whether the device is in fast parallel mode.

        Returns:
            RetType: RetData true when the TDBS, FBS and external-SPI switches are all on.
            ERROR_FW_NOT_SUPPORT on firmware 1.2.9 or older; a failed query unchanged. Refused with
            ERROR_METHOD_NOT_SUPPORT under custom calibration.
        """
    def getChannelCount(self, inBoard: Any = False) -> RetType:
        """The number of channels.

        Args:
            inBoard: true for the channels of one board, false for the whole device. Default False.
        Returns:
            RetType: RetData the channel count.
        """
    def getTemperatureADC(self) -> RetType:
        """Read the temperature sensor of every IC.

        Returns:
            RetType: RetData the raw ADC values, one per IC, chain by chain. ERROR_METHOD_NOT_SUPPORT
            when a reply holds the wrong number of values.
        """
    def exportDevLog(self, export_folder: Any = ".") -> RetType:
        """Dump the device's own log into "DevLog_<sn>_<YYYYmmdd-HHMMSS>.log".

        The dump runs over the raw TCP link and ends after 0.1 s of silence; the file is appended to.

        Args:
            export_folder: folder for the file (text or path), made when missing. Default ".".
        Returns:
            RetType: OK when the whole dump was written. ERROR_EXPORT_LOG "exception" for any failure,
            a dump cut short included.
        """
    def getFrequencyList(self, force_refresh: Any = False) -> RetType:
        """Lists the frequencies the unit has tables for.

        Args:
            force_refresh: Search the files again (local mode). Default False.

        Returns:
            RetType: OK with a list of frequencies in GHz, or the remote database's failure
            (ERROR_DB_SERVER, ERROR_DB_FEEDBACK).
        """
    def checkCaliTableLocation(self) -> RetType:
        """Tells whether the unit has a calibration table file.

        Returns:
            RetType: OK with True or False (always True in web mode).
        """
    def queryCaliTableVer(self) -> RetType:
        """Returns the loaded table's version.

        Returns:
            RetType: OK with the version text; ERROR_BF_CALI_INCOMPLTE "Can not found any
            calibration table"; or the remote database's failure.
        """
    def getDR(self, rf_mode: Any = None) -> RetType:
        """Returns the gain dynamic range of the table, in dB.

        Args:
            rf_mode: RFMode or CellRFMode member, or its integer. Default None: every mode.

        Returns:
            RetType: OK with the whole range dict (None), or [min, max] of the mode
            (per polarisation name for a dual-polarisation unit); or the remote database's
            failure.
        """
    def getCOMDR(self) -> RetType:
        """Returns the common-gain range of every chain, in dB.

        Returns:
            RetType: OK with the table's "COMDR" list.
        """
    def getELEDR(self) -> RetType:
        """Returns the element-gain range of every chain, in dB.

        Returns:
            RetType: OK with the table's "ELEDR" list.
        """
    def getTesselList(self, force_refresh: Any = False, callback: Any = None) -> RetType:
        """Lists the names of the available kits.

        Args:
            force_refresh: Read the kit files again. Default False.
            callback: The web host's ``callback(devtype, total_ch, support_dev) -> RetType`` whose
                RetData is {kit name: kit record}. Default None.

        Returns:
            RetType: OK with a list of kit names, or ERROR_BF_NO_TESSEL.
        """
    def getTesselInfo(self, kitName: Any = None, local: Any = False) -> RetType:
        """Returns a kit record, or the whole kit table.

        Args:
            kitName: The kit. Default None: the selected kit.
            local: Return the whole kit table. Default False.

        Returns:
            RetType: OK with the record; ERROR_BF_TESSEL "Fail to getTesselInfo, please call
            selectTessel() first" or "getTesselInfo exception"; ERROR_BF_NO_TESSEL "There is NOT
            matched Tessel name: <kitName>".
        """
    def setTesselInfo(self, kitName: Any, spacing: Any, steeringH: Any, steeringV: Any,
                      offsetTx: Any, offsetRx: Any, custom: Any = 1, callback: Any = None,
                      dev_type: Any = None, newKitName: Any = None) -> RetType:
        """Adds or changes a kit and saves it.

        Args:
            kitName: The kit's name (text).
            spacing: Element spacing [horizontal, vertical] (list).
            steeringH: Horizontal steering range [min, max] in degrees (list).
            steeringV: Vertical steering range [min, max] in degrees (list).
            offsetTx: TX channel offsets (one integer per channel, or per polarisation name a list).
            offsetRx: RX channel offsets, in the same form.
            custom: 1 (default): a custom kit, stamped with the time; 0: an official kit.
            callback: The web host's table callback. Default None.
            dev_type: Device type to record. Default None: the manager's.
            newKitName: Rename the kit. Default None.

        Returns:
            RetType: OK with the name the kit now stands under, or ERROR_BF_TESSEL ("Tessel
            field checking failed", ...).

        Raises:
            TypeError: ``kitName`` is not text, or a range or spacing is not a list.
        """
    def deleteTesselInfo(self, kitName: Any, callback: Any = None,
                         check: Any = True) -> RetType:
        """Deletes a custom kit and its file.

        Args:
            kitName: The kit.
            callback: The web host's table callback (called with func_name "deleteTesselInfo");
                its result is returned. Default None.
            check: Refuse official kits. Default True.

        Returns:
            RetType: OK; ERROR_BF_TESSEL "<kitName> not exist in list" or "<kitName> must be
            customized Tessel for deletion".
        """
    def saveTesselFile(self, kitName: Any = None, callback: Any = None, check: Any = True,
                       context: Any = None) -> RetType:
        """Writes a kit's file.

        Args:
            kitName: The kit. Default None: the selected kit.
            callback: The web host's table callback (called with func_name "saveTesselFile").
                Default None.
            check: Check the kit's fields first. Default True.
            context: A kit record to write instead of the stored one. Default None.

        Returns:
            RetType: OK; ERROR_BF_TESSEL ("Fail to save, please call selectTessel() first or
            assign tessel name", "<kitName> not exist in list", "exception"); or the callback's
            failing result.
        """
    def getBeamIdStorage(self) -> RetType:
        """Returns the number of beams per mode.

        Returns:
            RetType: OK with the integer.
        """
    def getBeamPattern(self, mode: Any, beamId: Any) -> RetType:
        """Returns one beam of the loaded table.

        Args:
            mode: RFMode member or its integer.
            beamId: The beam id, 1 to the number of beams.

        Returns:
            RetType: OK with the beam entry (a beam never set answers its default CHANNEL entry) (beam_description, beam_type and beam_config or
            channel_config); ERROR_BF_BEAM "BeamTable is not ready" or "Invaid beam id: <id>".
        """
    def setBeamPattern(self, mode: Any, beamId: Any, beamType: Any, config: Any = None,
                       description: Any = None, save: Any = True) -> RetType:
        """Changes one beam of the loaded table, checked against the unit's limits.

        Args:
            mode: RFMode member or its integer.
            beamId: The beam id, 1 to the number of beams (int).
            beamType: BeamType member or its integer: BEAM or CHANNEL.
            config: BEAM: {"db": gain dB, "theta": deg, "phi": deg}. CHANNEL: {"board_<n>":
                {"common_db": dB, "channel_<m>": {"db": dB, "sw": on/off, "deg": degrees}}}.
                Default None: keep the entry's values.
            description: The beam's description (text). Default None: unchanged.
            save: Write the table file afterwards. Default True.

        Returns:
            RetType: OK; ERROR_BF_BEAM ("BeamTable is not ready", "Invaid beam id: <id>",
            "BeamID_<id>: Checking channel config failed: ...", "SetBeamPattern exception") or
            the beam check's failure; ERROR_BF_BEAM_FILE when saving fails.

        Raises:
            TypeError: ``beamId``, ``config`` or ``description`` of the wrong type.
        """
