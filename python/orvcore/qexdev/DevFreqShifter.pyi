import enum
from typing import Any

from orvcore.QEXPublic import RVMState
from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.device import Device, QEXDevType

class _SideBand(enum.Enum):
    """Side band of a conversion: LOWER_SIDE_BAND (0) or UPPER_SIDE_BAND (1)."""
    LOWER_SIDE_BAND = 0
    UPPER_SIDE_BAND = 1

class _Ref_Type(enum.Enum):
    """The module's reference configuration index: INTERNAL (0), INTERNAL_OUT_10M (1), INTERNAL_OUT_100M (2), EXTERNAL_IN_10M (3), EXTERNAL_IN_100M (4)."""
    INTERNAL = 0
    INTERNAL_OUT_10M = 1
    INTERNAL_OUT_100M = 2
    EXTERNAL_IN_10M = 3
    EXTERNAL_IN_100M = 4

class UDConverter(Device):
    """Driver of the up/down converter module.

    Shifts a signal between an RF and an IF frequency with a local oscillator, the UD frequency:
    RF = UD - IF or RF = UD + IF. Frequencies at this interface are in kHz.

    Args:
        sn, address, devtype, connection, devinterface: The facade's values, by position only;
            devinterface is optional.

    Raises:
        TypeError: Another number of arguments, or a keyword.
    """
    def __init__(self, *args: Any) -> None: ...
    def _initDevStruct(self) -> None: ...
    def _initDevCmd(self) -> None:
        """Register this class's command-table entries after its parent's.

        A subclass calls it first through super(), then adds its own entries.
        """
    def _instanceInit(self, is_custom_calibration: Any = False) -> RetType: ...
    def getRecommendLO(self, freq_rf: Any, freq_if: Any, bandwidth: Any) -> RetType:
        """Retired; getInjectionLO takes its place.

        Args:
            freq_rf, freq_if, bandwidth: Not used.

        Returns:
            RetType: Always ERROR_METHOD_NOT_SUPPORT "getRecommendLO is deprecated".
        """
    def getInjectionLO(self, freq_rf: Any, freq_if: Any) -> RetType:
        """The two UD frequencies that convert an RF frequency to an IF frequency.

        Sends nothing.

        Args:
            freq_rf: RF frequency in kHz.
            freq_if: IF frequency in kHz.

        Returns:
            RetType: OK; RetData is {"LSI": freq_rf - freq_if, "HSI": freq_rf + freq_if} in kHz (floats).
        """
    def getUDFreqLimit(self) -> RetType:
        """Reads the lowest and highest UD frequency the module can reach ("GET_LO_CAPABILITY").

        Returns:
            RetType: RetData is {"IFFreq": ..., "UDFreq": {"min": kHz, "max": kHz}, "RFFreq": the
            same}. A failed query comes back unchanged; ERROR_METHOD_NOT_SUPPORT on the converter box;
            ERROR_DEV_NOT_INIT before the set-up ran.
        """
    def getUDFreqRange(self) -> RetType:
        """Reads the UD frequency range currently available on the module ("GET_LO_RANGE").

        Returns:
            RetType: RetData is {"IFFreq": ..., "UDFreq": {"min": kHz, "max": kHz}, "RFFreq": the
            same}. A failed query comes back unchanged; ERROR_METHOD_NOT_SUPPORT on the converter box;
            ERROR_DEV_NOT_INIT before the set-up ran.
        """
    def getUDFreq(self) -> RetType:
        """Reads the UD frequency currently set ("GET_LO_FREQ").

        Returns:
            RetType: RetData is {"UDFreq": kHz, "RFFreq": 0, "IFFreq": 0} (0 when the module reports
            none). A failed query comes back unchanged; a reply that cannot be read gives ERROR_CMD
            "Exception".
        """
    def _sendUDFreqCmd(self, freq_ud: Any, freq_rf: Any, freq_if: Any,
                       forceSend: Any = False) -> RetType: ...
    def setUDFreq(self, freq_ud: Any, freq_rf: Any = 0, freq_if: Any = 0,
                  bandwidth: Any = 100000, forceSend: Any = False) -> RetType:
        """Sets the UD frequency.

        Unless forced, first checks the frequency equation (freq_rf = freq_ud - freq_if or
        freq_ud + freq_if) and the harmonic check (getHarmonic).

        Args:
            freq_ud: UD frequency in kHz, within getUDFreqRange.
            freq_rf: RF frequency in kHz. Default 0.
            freq_if: IF frequency in kHz. Default 0.
            bandwidth: Signal bandwidth in kHz. Default 100000.
            forceSend: True skips both checks. Default False.

        Returns:
            RetType: OK without data; WARNING_HARMONIC with the harmonic warning as RetMsg and True
            as RetData when the IF is near a harmonic (the frequency is set all the same).
            ERROR_FREQ_EQUATION "Frequency equation error !" (nothing sent); a range refusal;
            ERROR_PLO_CRC "PLO response CRC error"; the module's status code; ERROR_CMD "exception".
        """
    def getHarmonic(self, freq_ud: Any, freq_if: Any, bandwidth: Any) -> RetType:
        """Tells whether the IF lies near UD/8, UD/4, UD/2 or the UD frequency itself.

        A window is the centre plus and minus (bandwidth + 20000) kHz, both ends included. Sends
        nothing.

        Args:
            freq_ud: UD frequency in kHz.
            freq_if: IF frequency in kHz.
            bandwidth: Signal bandwidth in kHz.

        Returns:
            RetType: Always OK. RetData True with RetMsg "Harmonic warning <LO:..,IF:..> by IF range:
            (low, high)" on a hit, otherwise False.

        Raises:
            TypeError: An argument is not a number.
        """
    def _transformFWState(self, value: Any) -> Any: ...
    def _convertUDState(self, state: Any) -> Any: ...
    def getUDState(self, item: Any = RVMState.ALL, returnIntState: Any = False) -> RetType:
        """Reads the module's state items.

        Args:
            item: RVMState member, a combination with "|", or its value: SYSTEM, PLO_LOCK,
                REF_LOCK or ALL. Default RVMState.ALL.
            returnIntState: True gives integer values instead of members. Default False.

        Returns:
            RetType: RetData is {"SYSTEM": RVM_SYS, "PLO_LOCK": UD_PLO, "REF_LOCK": UD_REF} with the
            requested items only. A failed status command comes back unchanged.

        Raises:
            ValueError: A reply that is not a decimal integer.
        """
    def getRefFrequencyList(self, source: Any) -> RetType:
        """The reference frequencies a source supports, in kHz.

        Args:
            source: UD_REF member or its value.

        Returns:
            RetType: OK; RetData is [10000, 100000] for INTERNAL, [10000] for EXTERNAL.

        Raises:
            ValueError: No UD_REF member has that value.
        """
    def getRefConfig(self, returnIntSource: Any = False) -> RetType:
        """Reads the module's reference configuration ("GET_REF_CONFIG").

        Args:
            returnIntSource: True gives the source as an integer. Default False.

        Returns:
            RetType: RetData is {"source": UD_REF, "freq": kHz} (freq 0 when the internal reference
            is not put out). A failed query comes back unchanged.
        """
    def _getRefConfigList(self) -> RetType: ...
    def _UDConverter__checkSupportedRef(self, source_name: Any, freq: Any) -> RetType: ...
    def _convertToRefEnum(self, source: Any, ref_freq: Any = 0) -> _Ref_Type: ...
    def _setRefConfig(self, source: Any, type_idx: Any) -> RetType: ...
    def setRefSource(self, source: Any, ext_ref_freq: Any = 0, timeout: Any = 0) -> RetType:
        """Switches the reference source and, if asked, waits until the module is locked to it.

        Args:
            source: UD_REF member or its value.
            ext_ref_freq: External reference frequency in kHz, one of getRefFrequencyList(EXTERNAL);
                ignored for the internal source. Default 0.
            timeout: Lock wait in seconds; 0 (default) does not wait.

        Returns:
            RetType: OK without data. ERROR_FREQ_RANGE "<source> reference source freq is not
            supported!"; ERROR_REF_CHANGE "Reference source changing timeout for <t>s"; a failed
            command's result.
        """
    def getOutputReference(self) -> RetType:
        """Reads whether the internal reference is put out to other equipment.

        Returns:
            RetType: RetData True or False (always False while locked to an external reference). A
            failed configuration read comes back unchanged.
        """
    def setOutputReference(self, output: Any, ref_freq: Any = 0) -> RetType:
        """Switches the reference output on or off.

        Args:
            output: True switches on.
            ref_freq: Output frequency in kHz, 10000 or 100000 when switching on; ignored when
                switching off. Default 0.

        Returns:
            RetType: OK without data. ERROR_UD_STATE "Not allow output from external reference
            source." while locked to an external reference; ERROR_FREQ_RANGE for another frequency;
            a failed command's result.
        """
    def getFullRefSourceStatus(self) -> RetType:
        """The configured source, whether the internal reference is put out, and the frequency.

        Returns:
            RetType: RetData is {"source": UD_REF, "output": bool, "freq": kHz}. A failed
            configuration read comes back unchanged.
        """
    @property
    def _ud_type(self) -> QEXDevType: ...
    @property
    def _ud_limit_dict(self) -> dict[Any, Any]: ...
    @property
    def _ud_range_dict(self) -> dict[Any, Any]: ...
    @property
    def _ref(self) -> dict[Any, Any]: ...
    @property
    def _ref_internal(self) -> dict[Any, Any]: ...
    @property
    def _ref_external(self) -> dict[Any, Any]: ...
