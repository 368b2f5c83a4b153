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
    PRODUCT_ID = 0
    PRODUCT_VER = 1
    PDET = 2
    TEMPERATURE = 3
    POWER = 4

class _OPType(Enum):
    TX_HORIZON = 0
    TX_VERTICAL = 1
    RX_HORIZON = 2
    RX_VERTICAL = 3

class Slots(Flag):
    NO_SET = 0
    SLOT_1 = 1
    SLOT_2 = 2
    SLOT_3 = 4
    SLOT_4 = 8
    ALL = 15

class TrillCell(Quarn):
    _delta_polar_phase: int | float
    def __init__(self, *args: Any) -> None: ...
    def _initDevCmd(self) -> None: ...
    def _instanceInit(self, is_custom_calibration: Any = False) -> RetType: ...
    def getRFMode(self) -> RetType: ...
    def _getICRFMode(self, mode: Any = None, slot_bit: int | str | None = None) -> _ICMode | RetType: ...
    def _getABValue(self, pol: POL) -> int: ...
    def _constructDefaultTessel(self) -> RetType: ...
    def getOperatingConfig(self, mode: CellRFMode | int) -> RetType: ...
    def getOperatingStatus(self) -> RetType: ...
    def setAllGainPhase(self, polar: POL | int, common_gain: Any = None, gain_db: Any = None,
                        phase_deg: Any = None, applySetting: Any = True) -> RetType: ...
    def _setPolarSynthesis(self, delta_phase: int | float) -> RetType: ...
    def _getPolarSynthesis(self) -> RetType: ...
    def _getPolarSynthesisName(self) -> RetType: ...

class TrillCellEvb(TrillCell): ...

class TrillCellOrbit(TrillCell): ...

class TrillCellMarl(TrillCell):
    _supported_freq: list[float | int]
    _TrillCellMarl__init_list: list[int]
    _rf_mode_list: list[CellRFMode]
    _cali_tbl_L2: dict[str, dict[str, list[Any]]]
    _cali_tbl: dict[str, Any]
