import csv as csv
import glob as glob
import importlib as importlib
import json as json
import logging as logging
import time as time
from datetime import datetime as datetime
from enum import Enum, Flag
from enum import auto as auto
from pathlib import Path as Path
from typing import Any, Callable, Optional, Sequence, Union

from orvcore import _pybind11_type
from orvcore.QEXPublic import POLARIZATION as POL
from orvcore.QEXPublic import BeamType as BeamType
from orvcore.QEXPublic import CellRFMode as CellRFMode
from orvcore.QEXPublic import RetCode as RetCode
from orvcore.QEXPublic import RFMode as RFMode
from orvcore.QEXUtils import RetType as RetType
from orvcore.QEXUtils import _Utils as _Utils

class BTModeFilter(Flag):
    TX = 1
    RX = 2
    ALL = 3

class BTSetOption(Flag):
    VALIDATE = 1
    GET = 2
    SAVE = 4
    REPLACE_ALL = 8
    UI_IMPORT = 1
    UI_EXPORT = 3
    UI_SAVE_UPSERT = 5
    UI_SAVE_REPLACE = 13

class BTField(Enum):
    _version = "2.0.0"
    VERSION = 0
    SN = 1
    DEV_TYPE = 2
    FREQ = 3
    TESSEL_NAME = 4
    TX = 5
    RX = 6

class BTBeamField(Enum):
    beam_description = 0
    beam_type = 1
    beam_config = 2
    db = 3
    theta = 4
    phi = 5
    channel_config = 6
    board_ = 7
    common_db = 8
    channel_ = 9
    sw = 10
    deg = 11

class TesselField(Enum):
    TESSEL_NAME = 0
    DEV_TYPE = 1
    TYPE = 2
    SPACING = 3
    STEERING_H = 4
    STEERING_V = 5
    OFFSET_TX = 6
    OFFSET_RX = 7

trill_cali: dict[str, Any]

class CalibrationTableManager(metaclass=_pybind11_type):
    @property
    def sn(self) -> str: ...
    _freq_list: list[float]
    @property
    def _num_board(self) -> int: ...
    @property
    def _num_ic_per_board(self) -> int: ...
    @property
    def _num_channel_per_ic(self) -> int: ...
    @property
    def _cali_table_ver_limit(self) -> str: ...
    _CaliTable: dict[str, Any]
    @property
    def defaultDir(self) -> Path: ...
    path_cali: str
    def __init__(self, sn: str, freq: float, rf_layout: Callable[[], Any],
                 support_polar: bool = False, is_web_mode: bool = False,
                 fetchCsvFromFile: bool = True) -> None: ...
    def _searchCaliFile(self, extension: str = ".csv") -> Union[str, bool]: ...
    def parse(self, freq: float, fileObject: Any = None, exportToJson: bool = False) -> RetType: ...
    def parseRawJson(self) -> RetType: ...
    def checkCaliTableLocation(self) -> RetType: ...
    def getFrequencyList(self, force_refresh: bool = False) -> RetType: ...
    def queryCaliTableVer(self) -> RetType: ...
    def _getBoardsOffset(self, boards: list[int], rf_mode_str: str = "TX",
                         chip: int = 1) -> Union[list[list[int]], RetType]: ...
    def getDR(self, rf_mode: Union[RFMode, CellRFMode, int, None] = None) -> RetType: ...
    def getCOMDR(self) -> RetType: ...
    def getELEDR(self) -> RetType: ...
    def _getBoardCOMDR(self, mode: Union[RFMode, int], board_idx: int) -> Any: ...
    def _getBoardELEDR(self, mode: Union[RFMode, int], board_idx: int) -> Any: ...
    def _getTC(self) -> list[list[list[Any]]]: ...
    def _searchComStepDR(self, board: int, rf_mode_str: str, min: float, max: float,
                         polar: Any = None) -> list[str]: ...
    def _getComData(self, rf_mode_str: str, board: int, chip: int, channel: list[int],
                    gain: list[list[float]], phase: list[list[int]],
                    com_list: list[list[str]]) -> list[dict[str, list[Any]]]: ...

# ---- beam tables --------------------------------------------------------------------------

class BeamPatternTableManager(metaclass=_pybind11_type):
    _BeamTable: Optional[dict[str, Any]]
    def __init__(self, sn: str, devtype: int, num_beam: int,
                 rf_layout: Union[Callable[[], Any], tuple[int, int, int]],
                 check_funcs: Optional[Sequence[Optional[Callable[..., RetType]]]],
                 is_web_mode: bool = False) -> None: ...
    def _updateFreq(self, freq: float, DR: Any, comDR: Any, eleDR: Any) -> None: ...
    def _updateTessel(self, kitName: str) -> None: ...
    def _load(self, freq: float, tessel: str = "",
              callback: Optional[Callable[..., RetType]] = None) -> RetType: ...
    def _saveToBeamTableFile(self, callback: Optional[Callable[..., RetType]] = None,
                             new_table: Optional[dict[str, Any]] = None) -> RetType: ...
    def getBeamIdStorage(self) -> RetType: ...
    def getBeamPattern(self, mode: Union[RFMode, int], beamId: int) -> RetType: ...
    def setBeamPattern(self, mode: Union[RFMode, int], beamId: Union[int, float],
                       beamType: Union[BeamType, int], config: Optional[dict[str, Any]] = None,
                       description: Optional[str] = None, save: bool = True) -> RetType: ...
    def _getBatchBeamPattern(self, mode_filter: Union[BTModeFilter, int] = BTModeFilter.ALL,
                             callback: Optional[Callable[..., RetType]] = None) -> RetType: ...
    def _setBatchBeamPattern(self, batch_config: dict[str, Any],
                             option: Union[BTSetOption, int],
                             callback: Optional[Callable[..., RetType]]) -> RetType: ...

class QEXTableDBError(Exception):
    ret: RetType
    def __init__(self, code: RetCode, msg: Optional[str]) -> None: ...

class _QEXTableDB(metaclass=_pybind11_type):
    def __init__(self, table_name: str, temp: dict[str, Any]) -> None: ...
    def getTableList(self, name: str) -> RetType: ...
    def setFreq(self, freq: float) -> RetType: ...
    def setTesselName(self, name: str) -> RetType: ...
    def cleanQueryCache(self) -> None: ...
    def query(self, key: Any = "", category: str = "GENERAL",
              applySetting: bool = True) -> RetType: ...

# ---- antenna kits and the converters' delta frequency ---------------------------------------

_KitRecord = dict[str, Any]

class TesselTableManager(metaclass=_pybind11_type):
    _tessel_name: str
    _TesselTable: dict[str, _KitRecord]
    @property
    def _num_polarization(self) -> int: ...
    def __init__(self, devtype: Any, total_ch: int, path: str = "files/", num_polar: int = 1,
                 support_dev: list[int] = [], is_web_mode: bool = False) -> None: ...
    def _getTesselTablePath(self) -> list[str]: ...
    def parse(self) -> RetType: ...
    def _selectTessel(self, kitName: str) -> RetType: ...
    def getTesselList(self, force_refresh: bool = False,
                      callback: Optional[Callable[[Any, int, list[int]], RetType]] = None
                      ) -> RetType: ...
    def getTesselInfo(self, kitName: Optional[str] = None, local: bool = False) -> RetType: ...
    def setTesselInfo(self, kitName: str, spacing: list[float], steeringH: list[float],
                      steeringV: list[float], offsetTx: Union[list[int], dict[str, list[int]]],
                      offsetRx: Union[list[int], dict[str, list[int]]], custom: int = 1,
                      callback: Optional[Callable[..., RetType]] = None,
                      dev_type: Optional[int] = None,
                      newKitName: Optional[str] = None) -> RetType: ...
    def deleteTesselInfo(self, kitName: str, callback: Optional[Callable[..., RetType]] = None,
                         check: bool = True) -> RetType: ...
    def saveTesselFile(self, kitName: Optional[str] = None,
                       callback: Optional[Callable[..., RetType]] = None, check: bool = True,
                       context: Optional[_KitRecord] = None) -> RetType: ...
    def computeTesselFullName(self, kitName: str) -> str: ...

class UDDeltaFreqTableManager(metaclass=_pybind11_type):
    def __init__(self, sn: str) -> None: ...
    def parse(self) -> RetType: ...
    def getUDDeltaFreq(self) -> RetType: ...
