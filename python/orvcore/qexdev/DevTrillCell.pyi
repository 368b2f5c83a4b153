from enum import Enum, Flag
from typing import Any

from orvcore.QEXPublic import POLAR_SYNTHESIS as POL_SYN
from orvcore.QEXPublic import POLARIZATION as POL
from orvcore.QEXPublic import CellRFMode as CellRFMode
from orvcore.QEXPublic import RetCode as RetCode
from orvcore.QEXPublic import UD_PLO as UD_PLO
from orvcore.QEXPublic import UD_REF as UD_REF
from orvcore.QEXUtils import RetType as RetType
from orvcore.QEXUtils import _RspType as RspType
from orvcore.qexdev.DevQuarn import Quarn as Quarn
from orvcore.qexdev.DevQuarn import _ChField as _ChField
from orvcore.qexdev.DevQuarn import _ICMode as _ICMode
from orvcore.qexdev.device import DevInitState as State
from orvcore.qexdev.device import QEXDevType as QEXDevType

class _STAT(Enum):
    """Entry of the operating status.

    PRODUCT_ID 0, PRODUCT_VER 1, PDET 2, TEMPERATURE 3, POWER 4; str() is the name in lower case,
    which keys getOperatingStatus()'s result.
    """
    PRODUCT_ID = 0
    PRODUCT_VER = 1
    PDET = 2
    TEMPERATURE = 3
    POWER = 4

class _OPType(Enum):
    """Target of a beam or slot command: RF mode and path.

    TX_HORIZON 0, TX_VERTICAL 1, RX_HORIZON 2, RX_VERTICAL 3.
    """
    TX_HORIZON = 0
    TX_VERTICAL = 1
    RX_HORIZON = 2
    RX_VERTICAL = 3

class Slots(Flag):
    """Slots of the slot module as bits of a mask.

    NO_SET 0, SLOT_1 1, SLOT_2 2, SLOT_3 4, SLOT_4 8, ALL 15.
    """
    NO_SET = 0
    SLOT_1 = 1
    SLOT_2 = 2
    SLOT_3 = 4
    SLOT_4 = 8
    ALL = 15

class TrillCell(Quarn):
    """Driver of a dual-polarisation antenna module.

    A beamformer whose four channels each have a horizontal (HORIZON) and a vertical (VERTICAL)
    path. Its RF mode is read from the module ("QUERY_TDD") rather than remembered; gains and
    phases are set per polarisation with the beamformer's operations. Built with (sn, address,
    devtype, connection), by position only; a module that does not report its RF mode is not
    built.
    """
    _delta_polar_phase: int | float
    def __init__(self, *args: Any) -> None: ...
    def _initDevCmd(self) -> None:
        """Register this class's command-table entries after its parent's.

        A subclass calls it first through super(), then adds its own entries.
        """
    def _instanceInit(self, is_custom_calibration: Any = False) -> RetType:
        """Initialise the module: the beamformer's initialisation, then the TX and RX registers.

        After a successful beamformer initialisation the TX and RX registers are read into _dev_config
        (their results are not judged). The slot module initialises its slots instead: "INIT" of every
        slot, then STANDBY for the slots that came up.

        Args:
            is_custom_calibration: true to run without calibration and antenna-kit tables.
                Default False.
        Returns:
            RetType: the beamformer's initialisation result (see Quarn._instanceInit); on the slot
            module the STANDBY setting's result, or ERROR_INIT_OBJECT when no slot came up or the
            driver is not at ST_COMM.
        """
    def getRFMode(self) -> RetType:
        """Read the RF mode from the module ("QUERY_TDD").

        Returns:
            RetType: RetData the CellRFMode member, kept in _rf_mode. A failed query comes back
            unchanged and _rf_mode stays; KeyError for a reply naming no mode the module can hold.
        """
    def _getICRFMode(  # type: ignore[override]
        self, mode: Any = None, slot_bit: int | str | None = None
    ) -> _ICMode | RetType:
        """The IC mode named like an RF mode, else the one the module reports.

        Args:
            mode: RF mode member (CellRFMode, RFMode or _ICMode); None, or a name no IC mode has, asks
                the module. Default None.
            slot_bit: slot mask sent with the query (an integer or decimal text); None for none.
                Default None.
        Returns:
            _ICMode: the member; the failed query's RetType itself when the module cannot be asked.
        """
    def _getABValue(self, pol: POL) -> int:
        """The path index a channel command uses.

        Args:
            pol: POLARIZATION member.
        Returns:
            int: HORIZON 0 (path A), VERTICAL 1 (path B).
        """
    def _constructDefaultTessel(self) -> RetType:
        """Register the built-in antenna kit "Trill2x2" and select it.

        Returns:
            RetType: OK; the kit manager's result when registering (ERROR_BF_TESSEL) or selecting it
            fails.
        """
    def getOperatingConfig(self, mode: CellRFMode | int) -> RetType:
        """Read the register configuration of one RF mode into _dev_config.

        Args:
            mode: CellRFMode member or value, TX or RX.
        Returns:
            RetType: RetData a copy of the mode's entry of _dev_config, per polarisation DISABLE, GAIN,
            COM_STEP and PHASE steps. ERROR_BF_RFMODE for STANDBY; a failed query unchanged;
            ERROR_SEND_CMD when the reply's length does not fit (nothing stored).
        """
    def getOperatingStatus(self) -> RetType:
        """Read the module's detectors, temperature and supply rails ("STAT:OPER?").

        Returns:
            RetType: RetData {"pdet": {"horizon": [4 readings], "vertical": [4 readings]},
            "temperature": degrees Celsius, "power": {"vddPa": {"V": mV, "I": mA, "P": mW},
            "vdd1v8": {...}}}. A failed query unchanged; ERROR_BF_STATE for a reply without exactly
            16 values.
        """
    def setAllGainPhase(self, polar: POL | int, common_gain: Any = None, gain_db: Any = None,
                        phase_deg: Any = None, applySetting: Any = True) -> RetType:
        """Check a uniform gain-and-phase request.

        Only the polarisation is checked; no configuration changes and nothing is sent.

        Args:
            polar: POLARIZATION member or value.
            common_gain: not used. Default None.
            gain_db: not used. Default None.
            phase_deg: not used. Default None.
            applySetting: not used. Default True.
        Returns:
            RetType: OK. ValueError for a polarisation the enumeration refuses.
        """
    def _setPolarSynthesis(self, delta_phase: int | float) -> RetType:
        """Store the polarisation-synthesis phase (vertical minus horizontal).

        Stored only; no command carries it to the module.

        Args:
            delta_phase: phase difference in degrees, reduced into [0, 360).
        Returns:
            RetType: OK.
        """
    def _getPolarSynthesis(self) -> RetType:
        """The stored polarisation-synthesis phase.

        Returns:
            RetType: RetData the phase in degrees, 0 to below 360 (0 until set).
        """
    def _getPolarSynthesisName(self) -> RetType:
        """The synthesised polarisation the stored phase selects.

        Returns:
            RetType: RetData the POLAR_SYNTHESIS member whose value is the stored phase, or "Unknown".
        """
    def switchChannel(self, channel: int = 0, disable: Any = False,
                      polar: POL | int = POL.DUAL) -> RetType:
        """Switch a channel off or on in the cached RF mode, per polarisation, and send the chain.

        Args:
            channel: channel number from 1; 0 for every channel. Default 0.
            disable: true switches off, false on. Default False.
            polar: POLARIZATION member or value; DUAL switches both paths. Default POLARIZATION.DUAL.
        Returns:
            RetType: the chain command's result (ERROR_BF_BEAM when refused). A polarisation the
            enumeration refuses, or STANDBY (no stored configuration), raises.
        """
    def setIcComGain(self, polar: POL | int, board: int | float, common_gain: float) -> RetType:
        """Set the common gain of one IC, or of every IC, per polarisation, in the current mode.

        The gain becomes a 0.5 dB attenuation step below the top of the board's common range; it is
        sent with "COM_CH_IC_CTRL" (one board) or "ALL_COM_CH_CTRL" (board 0) and stored in
        _dev_config once the module accepted it. Element gains and phases stay.

        Args:
            polar: POLARIZATION member or value; DUAL sets HORIZON, then VERTICAL.
            board: board number from 1; 0 for every board.
            common_gain: common gain in dB, within the board's common range, a multiple of 0.5.
        Returns:
            RetType: the module's reply. ERROR_CMD in STANDBY or for a non-zero reply; ERROR_BF_GAIN
            from the range check; ERROR_CMD_PARAM for an invalid board or a polarisation without a
            path; a failed command unchanged.
        """
    def _setDeviceControl(self, mode: _ICMode, beamID: int = 0,
                          refConfigList: list[dict[str, Any]] | None = None) -> RetType:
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

class TrillCellEvb(TrillCell):
    """Driver of the evaluation board: 2x2 elements at 28 GHz, tables read at initialisation."""

class TrillCellOrbit(TrillCell):
    """Driver of the 32x32-element module at 29.5 GHz.

    The module steers its beam itself ("SETBEAM"); the driver adds LO-frequency and power-IC
    control, switches all channels of a polarisation at once and uses the external T/R relay as
    fast parallel mode. Its tables are not read at initialisation.
    """
    def getOperatingConfig(self, mode: CellRFMode | int) -> RetType:
        """Answer OK without reading: this edition keeps no register read-back.

        Args:
            mode: CellRFMode member or value; not examined.
        Returns:
            RetType: OK with no data; nothing is sent.
        """
    def setLOFreq(self, freq: int | float) -> RetType:
        """Set the LO frequency ("PLO_FREQ_CTRL").

        Args:
            freq: LO frequency in kHz (int or float, sent as its integer part); the range is not
                checked (the oscillator covers 180 MHz to 6 GHz, 720 MHz to 24 GHz at four times).
        Returns:
            RetType: OK when the module replied 0, else ERROR_UD_FREQ.
        """
    def switchChannel(self, channel: int = 0, disable: Any = False,
                      polar: POL | int = POL.DUAL) -> RetType:
        """Switch every channel of a polarisation off or on in the cached RF mode.

        Args:
            channel: not used; the command covers every channel. Default 0.
            disable: true switches off, false on. Default False.
            polar: POLARIZATION member or value. Default POLARIZATION.DUAL.
        Returns:
            RetType: OK when the module replied 0, else ERROR_CMD.
        """
    def setPwrIC(self, pwr_ic: int | float, disable: bool | int = False) -> RetType:
        """Power one of the 16 power-IC groups off or on.

        Args:
            pwr_ic: group number, 1 to 16.
            disable: true powers the group off, false on. Default False.
        Returns:
            RetType: the command's result. ERROR_CMD_PARAM for a group outside 1 to 16, nothing sent.
        """
    def setBeamAngle(self, gain_db: int | float = 0,  # type: ignore[override]
                     theta: int | float = 0, phi: int | float = 0,
                     polar: POL | int = POL.DUAL) -> RetType:
        """Steer the beam of one polarisation in the RF mode the module reports ("SETBEAM").

        The module computes the element settings; phi is sent as (phi + 180) modulo 360.

        Args:
            gain_db: gain in dB, sent unchanged. Default 0.
            theta: angle off broadside in degrees. Default 0.
            phi: tilt direction in degrees. Default 0.
            polar: HORIZON or VERTICAL. Default POLARIZATION.DUAL, which is refused.
        Returns:
            RetType: OK when the module replied 0. ERROR_BF_BEAM for DUAL or a refused command;
            ERROR_BF_RFMODE in STANDBY; a failed mode query unchanged.
        """
    def setFastParallelMode(self, toEnable: Any) -> RetType:
        """Switch the external T/R relay (this edition's fast parallel mode) on or off.

        Args:
            toEnable: true to switch on, false to switch off.
        Returns:
            RetType: OK without sending when the relay already is in that state; else the "Rel_TR"
            command's result.
        """
    def getFastParallelMode(self) -> RetType:
        """The state of the external T/R relay.

        Returns:
            RetType: RetData true when on; a failed query unchanged.
        """

class TrillCellMarl(TrillCell):
    """Driver of the slot module.

    Up to four slots of 16x16 elements at 26.5, 28 or 29.5 GHz, addressed by a list of slot numbers
    1 to 4 (sent as a bit mask, slot n being bit n - 1). Initialisation starts the slots and puts
    them in STANDBY; no calibration or antenna-kit table is loaded.
    """
    _supported_freq: list[float | int]
    _TrillCellMarl__init_list: list[int]
    _rf_mode_list: list[CellRFMode]
    _cali_tbl_L2: dict[str, dict[str, list[Any]]]
    _cali_tbl: dict[str, Any]
    def _convertDictToList(self, slots: list[Any]) -> int:
        """The bit mask of a slot list.

        Args:
            slots: list of slot numbers 1 to 4; others add nothing, a slot named twice counts once.
        Returns:
            int: the mask, slot n being bit n - 1. TypeError for anything but a list.
        """
    def _initBF(self, slots: list[Any] = [1, 2, 3, 4]) -> RetType:
        """Initialise slots ("INIT <mask>").

        Args:
            slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
        Returns:
            RetType: RetData the slots that came up (a warning is logged when some did not).
            ERROR_INIT_OBJECT "all slots init failed" when none did; a failed command unchanged.
        """
    def getInitStatus(self) -> RetType:
        """The slots the last initialisation started.

        Returns:
            RetType: RetData a copy of the list of slot numbers (empty before initialisation).
        """
    def getRFMode(self, slots: list[Any] = [1, 2, 3, 4]) -> RetType:
        """Read the RF mode of every slot asked.

        Args:
            slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
        Returns:
            RetType: RetData {slot text: CellRFMode member}, the first kept in _rf_mode. A failed
            query unchanged.
        """
    def getOperatingConfig(self, mode: CellRFMode | int) -> RetType:
        """Answer OK without reading: the slot module keeps no register read-back.

        Args:
            mode: CellRFMode member or value; not examined.
        Returns:
            RetType: OK with no data; nothing is sent.
        """
    def setRFMode(  # type: ignore[override]
        self, mode: CellRFMode | int, slots: list[Any] = [1, 2, 3, 4]
    ) -> RetType:
        """Switch slots to an RF mode ("TDD v,v,<mask>").

        Args:
            mode: CellRFMode member or value.
            slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
        Returns:
            RetType: OK when the module replied 0, else ERROR_BF_RFMODE.
        """
    def getFrequencyList(self) -> RetType:  # type: ignore[override]
        """The operating frequencies the slot module accepts.

        Returns:
            RetType: RetData a copy of the list in GHz, [26.5, 28, 29.5].
        """
    def setLOFreq(self, freq: int | float) -> RetType:
        """Set the LO frequency ("PLO_FREQ_CTRL").

        Args:
            freq: LO frequency in kHz (int or float, sent as its integer part); the range is not
                checked (the oscillator covers 180 MHz to 6 GHz, 720 MHz to 24 GHz at four times).
        Returns:
            RetType: OK when the module replied 0, else ERROR_UD_FREQ.
        """
    def setOperatingFreq(self, freq: int | float) -> RetType:
        """Set the operating frequency, one of getFrequencyList(); nothing is sent.

        Args:
            freq: frequency in GHz.
        Returns:
            RetType: OK, the frequency kept in _freq. ERROR_FREQ_RANGE for another frequency.
        """
    def getCaliTable(self, slots: list[Any] = [1, 2, 3, 4]) -> RetType:
        """The slots' gain limits; the module is not asked.

        Args:
            slots: list of slot numbers. Default [1, 2, 3, 4].
        Returns:
            RetType: RetData a copy of {"theta_max": 60, slot text: {"TX"/"RX": {"HORIZON"/"VERTICAL":
            [-8, 0]}}}, slots of earlier calls included.
        """
    def setFastParallelMode(self, toEnable: Any) -> RetType:
        """Switch the external T/R relay (this edition's fast parallel mode) on or off.

        Args:
            toEnable: true to switch on, false to switch off.
        Returns:
            RetType: OK without sending when the relay already is in that state; else the "Rel_TR"
            command's result.
        """
    def getFastParallelMode(self) -> RetType:
        """The state of the external T/R relay.

        Returns:
            RetType: RetData true when on; a failed query unchanged.
        """
    def setBeamAngle(self, gain_att_step: int | float = 0,  # type: ignore[override]
                     theta: int | float = 0, phi: int | float = 0,
                     mode: CellRFMode | int = CellRFMode.STANDBY, polar: POL | int = POL.DUAL,
                     slots: list[Any] = [1, 2, 3, 4]) -> RetType:
        """Steer the beam of some slots for one RF mode and one polarisation ("SETBEAM").

        The module computes the element settings; the values are sent unchanged.

        Args:
            gain_att_step: gain attenuation in the module's steps. Default 0.
            theta: angle off broadside in degrees. Default 0.
            phi: tilt direction in degrees. Default 0.
            mode: TX or RX. Default CellRFMode.STANDBY, which is refused.
            polar: HORIZON or VERTICAL. Default POLARIZATION.DUAL, which is refused.
            slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
        Returns:
            RetType: OK when the module replied 0. ERROR_BF_BEAM for DUAL or a refused command;
            ERROR_BF_RFMODE for STANDBY.
        """
    def setFlexibleBeam(self, gain_att_step: int | float = 0, theta: int | float = 0,
                        phi: int | float = 0, mode: CellRFMode | int = CellRFMode.STANDBY,
                        polar: POL | int = POL.DUAL,
                        beam_range: list[Any] = [(0, 0), (15, 15)]) -> RetType:
        """Steer the beam over an element range for one RF mode and one polarisation ("SETBEAM").

        As setBeamAngle(), with an element range in place of the slots.

        Args:
            gain_att_step, theta, phi, mode, polar: as setBeamAngle(), with the same defaults.
            beam_range: list of two (start, end) index pairs. Default [(0, 0), (15, 15)].
        Returns:
            RetType: as setBeamAngle(); ERROR_CMD_PARAM for a range that is not two pairs.
        """
    def _setBeamBase(self, gain_att_step: int | float, theta: int | float, phi: int | float,
                     mode: CellRFMode | int, polar: POL | int, beam_range: Any) -> RetType:
        """Send one "SETBEAM" for setBeamAngle() and setFlexibleBeam().

        Args:
            gain_att_step: gain attenuation in the module's steps.
            theta: angle off broadside in degrees.
            phi: tilt direction in degrees.
            mode: TX or RX.
            polar: HORIZON or VERTICAL.
            beam_range: a slot mask (int) or two (start, end) index pairs.
        Returns:
            RetType: as setBeamAngle().
        """
    def setAmpAttenuation(self, mode: CellRFMode | int, polar: POL | int = POL.DUAL,
                          att_com: int | float = 15, att_ele: int | float = 15,
                          slots: list[Any] = [1, 2, 3, 4]) -> RetType:
        """Set the amplifier IC's common and element attenuation of some slots ("AMP_IC_CTRL").

        Args:
            mode: TX or RX.
            polar: the paths that take the values; the others get 0. Default POLARIZATION.DUAL.
            att_com: common attenuation step, sent unchanged. Default 15.
            att_ele: element attenuation step, sent unchanged. Default 15.
            slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
        Returns:
            RetType: OK when the command succeeded. ERROR_BF_RFMODE for STANDBY; ERROR_CMD for a
            failed command.
        """
    def setUdAttenuation(self, mode: CellRFMode | int, polar: POL | int = POL.DUAL,
                         ud_att_step: Any = 15, slots: list[Any] = [1, 2, 3, 4]) -> RetType:
        """Set the up/down-converter IC's user attenuation of some slots.

        Args:
            mode: TX ("TX_USER_ATT") or RX ("RX_USER_ATT").
            polar: POLARIZATION member or value; not sent. Default POLARIZATION.DUAL.
            ud_att_step: two steps for TX, one for RX. Default 15 (RX only).
            slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
        Returns:
            RetType: OK when the command succeeded. ERROR_BF_RFMODE for STANDBY; ERROR_CMD_PARAM for
            steps that do not fit the mode; ERROR_CMD for a failed command.
        """
    def disableSlot(self, disable: Any = False, mode: CellRFMode | int = CellRFMode.STANDBY,
                    polar: POL | int = POL.DUAL, slots: list[Any] = [1, 2, 3, 4]) -> RetType:
        """Switch the RF of some slots off or back on for one mode and path ("DISable_SLOT").

        Args:
            disable: true switches off, false on. Default False.
            mode: TX or RX. Default CellRFMode.STANDBY, which is refused.
            polar: HORIZON or VERTICAL. Default POLARIZATION.DUAL, which is refused.
            slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
        Returns:
            RetType: OK when the command succeeded. ERROR_BF_RFMODE for STANDBY; ERROR_BF_BEAM for
            DUAL; ERROR_CMD for a failed command.
        """
    def getUDState(self, returnIntState: Any = False) -> RetType:
        """The lock state of the converter's LO.

        Args:
            returnIntState: true for the integer value instead of the member. Default False.
        Returns:
            RetType: RetData the UD_PLO member (LOCK or UNLOCK). A failed query unchanged.
        """
    def getRefConfig(self, returnIntSource: Any = False) -> RetType:
        """The reference-clock source set in the module.

        Args:
            returnIntSource: true for the integer value instead of the member. Default False.
        Returns:
            RetType: RetData the UD_REF member (INTERNAL or EXTERNAL). A failed query unchanged.
        """
    def _setRefConfig(self, source: UD_REF | int) -> RetType:
        """Send the reference-source selection.

        Args:
            source: UD_REF member.
        Returns:
            RetType: the "SET_REF_CONFIG" command's result.
        """
    def setRefSource(self, source: UD_REF | int, ext_ref_freq: int | float = 100000.0,
                     timeout: int | float = 0) -> RetType:
        """Select the reference-clock source; optionally wait until the LO has locked again.

        The external reference signal must be connected before EXTERNAL is selected.

        Args:
            source: UD_REF member or value, INTERNAL or EXTERNAL.
            ext_ref_freq: external reference frequency in kHz, only logged. Default 100000.0.
            timeout: seconds to wait for two locked readings 0.3 s apart; 0 does not wait.
                Default 0.
        Returns:
            RetType: OK when selected (and locked). The selection's failure unchanged;
            ERROR_REF_CHANGE "Reference source changing timeout for <s>s" when the LO did not lock in
            time.
        """
