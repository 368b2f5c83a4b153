from enum import IntEnum
from typing import Any

from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.device import Device

_MAX_UD_GAIN_DB: int
_MIN_UD_GAIN_STEPS: int
_MAX_UD_GAIN_STEPS: int
_MAX_BF_GAIN_DB: int
_MIN_BF_GAIN_STEPS: int
_MAX_BF_GAIN_STEPS: int
_MAX_BF_GAIN_STEP_PER_IC: int
_RF_MODE_MAP: dict[str, int]
_POL_MAP: dict[str, int]
_SYNTHESIS_OFFSET: dict[int, int]
_TMODE_LOOKUP: dict[tuple[int, int], _TMode]

class _LO_STATUS(IntEnum):
    LO_LOCKED = 0
    LO_UNLOCKED = 17

class _REF_STATUS(IntEnum):
    REF_LOCKED_IN = 0
    REF_LOCKED_EXT = 1
    REF_UNLOCKED = 17

class _SYS_STATUS(IntEnum):
    SYS_NORMAL = 0
    SYS_ERROR = 17

class _REF_SOURCE(IntEnum):
    INTERNAL = 0
    EXTERNAL_10M = 1
    EXTERNAL_100M = 2

class _TMode(IntEnum):
    TX_A = 0
    TX_B = 1
    RX_A = 2
    RX_B = 3

def _PolTRx2TMode(pol: Any, rf_mode: Any) -> _TMode: ...

class QuarnCora(Device):
    _dfu_support: bool
    _fpga_support: bool
    _az_max: int
    _el_max: int
    _array_gain: float
    _element_pattern: float
    _rf_freq_min: int
    _rf_freq_max: int
    _if_freq_min: int
    _if_freq_max: int
    _lo_freq_min: int
    _lo_freq_max: int
    _slot: int
    external_control_enabled: bool
    def __init__(self, *args: Any) -> None: ...
    def _initDevCmd(self) -> None: ...
    def _dB2Step(self, dB: float, ic: str) -> int: ...
    def _Deg2Step(self, deg: float) -> int: ...
    def _validate_not_external_control(self) -> RetType: ...
    def getSysStatus(self) -> RetType: ...
    def setLoFreq(self, lo_freq: Any = 21000000) -> RetType: ...
    def getLoFreq(self) -> RetType: ...
    def getLoStatus(self) -> RetType: ...
    def setRFFreq(self, rf_freq: Any = 28000000) -> RetType: ...
    def getRFFreq(self) -> RetType: ...
    def setRefSource(self, source: Any = 0) -> RetType: ...
    def getRefSource(self) -> RetType: ...
    def setRFMode(self, rf_mode: Any) -> RetType: ...
    def getRFMode(self) -> RetType: ...
    def getUdRange(self) -> RetType: ...
    def setUdGain(self, polar: Any, rf_mode: Any, gain_db: float) -> RetType: ...
    def checkHarmonic(self, lo_freq: Any, if_freq: Any, bandwidth: Any) -> RetType: ...
    def getFastParallelMode(self) -> RetType: ...
    def setFastParallelMode(self, toEnable: Any, fbs_mode: Any = ...) -> RetType: ...
    def eraseFastBeamConfig(self) -> RetType: ...
    def _fbs_cmd_dict(self) -> dict[str, tuple[str, Any]]: ...
