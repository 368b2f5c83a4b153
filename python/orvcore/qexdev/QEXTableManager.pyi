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
    """Which modes a batch beam export covers: TX, RX or ALL; flags."""
    TX = 1
    RX = 2
    ALL = 3

class BTSetOption(Flag):
    """What a batch beam import does: VALIDATE, GET, SAVE, REPLACE_ALL, and the web host's combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE; flags."""
    VALIDATE = 1
    GET = 2
    SAVE = 4
    REPLACE_ALL = 8
    UI_IMPORT = 1
    UI_EXPORT = 3
    UI_SAVE_UPSERT = 5
    UI_SAVE_REPLACE = 13

class BTField(Enum):
    """Top-level keys of a beam-table file."""
    _version = "2.0.0"
    VERSION = 0
    SN = 1
    DEV_TYPE = 2
    FREQ = 3
    TESSEL_NAME = 4
    TX = 5
    RX = 6

class BTBeamField(Enum):
    """Keys of one beam in a beam-table file."""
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
    """Keys of an antenna kit in a kit table file."""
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
    """The calibration table of one beamformer unit.

    Reads "<sn>_..._<freq>GHz.csv" tables from the files folder (or their JSON form), or in web
    mode asks the remote table database. Gains are in dB, phases in degrees, frequencies in GHz.

    Args:
        sn: The unit's serial number (text).
        freq: The operating frequency in GHz.
        rf_layout: Callable returning (boards, ICs per board, channels per IC).
        support_polar: True for a unit with more than one polarisation. Default False.
        is_web_mode: The unit is driven through a web host (tables come from the remote
            database). Default False.
        fetchCsvFromFile: In local mode, search the table files now. Default True.

    Raises:
        Whatever ``rf_layout`` raises, or a failure when it does not return three values.
    """
    @property
    def sn(self) -> str:
        """The unit's serial number."""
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
    def defaultDir(self) -> Path:
        """The files folder the tables are read from (a Path)."""
    path_cali: str
    def __init__(self, sn: str, freq: float, rf_layout: Callable[[], Any],
                 support_polar: bool = False, is_web_mode: bool = False,
                 fetchCsvFromFile: bool = True) -> None: ...
    def _searchCaliFile(self, extension: str = ".csv") -> Union[str, bool]: ...
    def parse(self, freq: float, fileObject: Any = None, exportToJson: bool = False) -> RetType:
        """Loads the calibration table of a frequency.

        Args:
            freq: Frequency in GHz.
            fileObject: An open text stream holding a table to read instead of the file.
                Default None.
            exportToJson: Also write the table's JSON form next to it. Default False.

        Returns:
            RetType: OK; ERROR_BF_CALI_PATH "Can not find file for Cali table";
            ERROR_BF_CALI_PARSE "cali file is broken" or "parse exception";
            ERROR_BF_CALI_INCOMPLTE with "Version of Cali table is too low, please upgrade it.",
            "Wrong SN!" or "Wrong Freq". In web mode: the remote front's result.
        """
    def parseRawJson(self) -> RetType:
        """Loads the JSON form of the current frequency's table.

        Returns:
            RetType: OK, or ERROR_BF_CALI_PARSE "cali file error" when there is none.
        """
    def checkCaliTableLocation(self) -> RetType:
        """Tells whether the unit has a calibration table file.

        Returns:
            RetType: OK with True or False (always True in web mode).
        """
    def getFrequencyList(self, force_refresh: bool = False) -> RetType:
        """Lists the frequencies the unit has tables for.

        Args:
            force_refresh: Search the files again (local mode). Default False.

        Returns:
            RetType: OK with a list of frequencies in GHz, or the remote database's failure
            (ERROR_DB_SERVER, ERROR_DB_FEEDBACK).
        """
    def queryCaliTableVer(self) -> RetType:
        """Returns the loaded table's version.

        Returns:
            RetType: OK with the version text; ERROR_BF_CALI_INCOMPLTE "Can not found any
            calibration table"; or the remote database's failure.
        """
    def _getBoardsOffset(self, boards: list[int], rf_mode_str: str = "TX",
                         chip: int = 1) -> Union[list[list[int]], RetType]: ...
    def getDR(self, rf_mode: Union[RFMode, CellRFMode, int, None] = None) -> RetType:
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
    """The beam table of one beamformer unit.

    One file "Beam_Configuration_<sn>_<freq>GHz..." per unit, frequency and antenna kit in the
    files folder; a missing file is
    generated with default beams, an older document is upgraded. Each mode (TX, RX) holds
    beams by id: a BEAM entry (gain in dB, theta and phi in degrees) or a CHANNEL entry (per
    board common gain and per channel gain, switch and phase).

    Args:
        sn: The unit's serial number.
        devtype: The device type.
        num_beam: Number of beams per mode.
        rf_layout: (boards, ICs per board, channels per IC), or a callable returning it.
        check_funcs: None, or (beam check, IC gain check): the driver's checks of a beam's
            gain and angles and of a board's channel gains, used when beams are edited.
        is_web_mode: Tables come from and go to the web host's callback. Default False.

    Raises:
        A failure when ``rf_layout`` does not give three values.
    """
    _BeamTable: Optional[dict[str, Any]]
    def __init__(self, sn: str, devtype: int, num_beam: int,
                 rf_layout: Union[Callable[[], Any], tuple[int, int, int]],
                 check_funcs: Optional[Sequence[Optional[Callable[..., RetType]]]],
                 is_web_mode: bool = False) -> None: ...
    def _updateFreq(self, freq: float, DR: Any, comDR: Any, eleDR: Any) -> None: ...
    def _updateTessel(self, kitName: str) -> None: ...
    def _load(self, freq: float, tessel: str = "",
              callback: Optional[Callable[..., RetType]] = None) -> RetType:
        """Loads (or generates) the beam table of a frequency and kit.

        Args:
            freq: Frequency in GHz.
            tessel: The antenna kit's name. Default "".
            callback: The web host's table callback; its result is returned. Default None.

        Returns:
            RetType: OK with the table document; ERROR_BF_BEAM "BeamTable loading exception";
            ERROR_BF_BEAM_FILE for a file that does not fit the unit.
        """
    def _saveToBeamTableFile(self, callback: Optional[Callable[..., RetType]] = None,
                             new_table: Optional[dict[str, Any]] = None) -> RetType:
        """Writes the whole beam table.

        Args:
            callback: The web host's table callback (func_name "_saveToBeamTableFile"); its
                result is returned. Default None: write the file.
            new_table: A whole table to write instead of the loaded one. Default None.

        Returns:
            RetType: OK, or ERROR_BF_BEAM_FILE "BeamFile saving exception".
        """
    def getBeamIdStorage(self) -> RetType:
        """Returns the number of beams per mode.

        Returns:
            RetType: OK with the integer.
        """
    def getBeamPattern(self, mode: Union[RFMode, int], beamId: int) -> RetType:
        """Returns one beam of the loaded table.

        Args:
            mode: RFMode member or its integer.
            beamId: The beam id, 1 to the number of beams.

        Returns:
            RetType: OK with the beam entry (a beam never set answers its default CHANNEL entry) (beam_description, beam_type and beam_config or
            channel_config); ERROR_BF_BEAM "BeamTable is not ready" or "Invaid beam id: <id>".
        """
    def setBeamPattern(self, mode: Union[RFMode, int], beamId: Union[int, float],
                       beamType: Union[BeamType, int], config: Optional[dict[str, Any]] = None,
                       description: Optional[str] = None, save: bool = True) -> RetType:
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
    def _getBatchBeamPattern(self, mode_filter: Union[BTModeFilter, int] = BTModeFilter.ALL,
                             callback: Optional[Callable[..., RetType]] = None) -> RetType:
        """Exports the beams of one or both modes.

        Args:
            mode_filter: BTModeFilter (TX, RX, ALL) or its integer. Default ALL.
            callback: The web host's table callback; the table is loaded through it first.
                Default None.

        Returns:
            RetType: OK with {"TX": {id: entry}, "RX": {...}}, or ERROR_BF_BEAM "BeamTable is not
            ready".
        """
    def _setBatchBeamPattern(self, batch_config: dict[str, Any],
                             option: Union[BTSetOption, int],
                             callback: Optional[Callable[..., RetType]]) -> RetType:
        """Imports a batch of beams: check, hand back, merge or replace, save.

        Args:
            batch_config: {"TX"|"RX": {id: beam entry}} (dict), as getBatchBeamPattern gives.
            option: BTSetOption bits or their integer: VALIDATE checks every entry, GET hands the
                batch back, SAVE merges it and saves, SAVE|REPLACE_ALL replaces both modes.
            callback: The web host's table callback, or None.

        Returns:
            RetType: OK (with the batch for GET) or the first failure: ERROR_BF_BEAM ("BeamTable is
            not ready", "Checking board_<n> gain list failed", ...), a check's failure.

        Raises:
            TypeError: ``batch_config`` is not a dict.
        """

class QEXTableDBError(Exception):
    """A failure of the remote table database.

    Args:
        code: RetCode member: ERROR_DB_SERVER (no answer) or ERROR_DB_FEEDBACK (the server
            refused).
        msg: The message.

    Attributes:
        ret: RetType(code, msg).
    """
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
    """The antenna-kit tables of one beamformer type.

    Each kit ("tessel") is a "TESSEL_<name>.csv" file in the files folder: element spacing,
    horizontal and vertical steering range (degrees) and TX/RX channel offsets. Custom kits
    carry a time stamp in their name; official ones cannot be deleted.

    Args:
        devtype: The device type the kits are for.
        total_ch: Number of channels a kit's offsets cover.
        path: Accepted and not used: kits live in the files folder. Default "files/".
        num_polar: Number of polarisations. Default 1.
        support_dev: Further device types whose kits fit. Default [].
        is_web_mode: Kits come from the web host's callback. Default False.
    """
    _tessel_name: str
    _TesselTable: dict[str, _KitRecord]
    @property
    def _num_polarization(self) -> int: ...
    def __init__(self, devtype: Any, total_ch: int, path: str = "files/", num_polar: int = 1,
                 support_dev: list[int] = [], is_web_mode: bool = False) -> None: ...
    def _getTesselTablePath(self) -> list[str]: ...
    def parse(self) -> RetType:
        """Reads every kit file of the device type from the files folder.

        Returns:
            RetType: OK; ERROR_BF_NO_TESSEL "'<folder>' does not exist any Tessel table" or
            "No available Tessel table here".
        """
    def _selectTessel(self, kitName: str) -> RetType: ...
    def getTesselList(self, force_refresh: bool = False,
                      callback: Optional[Callable[[Any, int, list[int]], RetType]] = None
                      ) -> RetType:
        """Lists the names of the available kits.

        Args:
            force_refresh: Read the kit files again. Default False.
            callback: The web host's ``callback(devtype, total_ch, support_dev) -> RetType`` whose
                RetData is {kit name: kit record}. Default None.

        Returns:
            RetType: OK with a list of kit names, or ERROR_BF_NO_TESSEL.
        """
    def getTesselInfo(self, kitName: Optional[str] = None, local: bool = False) -> RetType:
        """Returns a kit record, or the whole kit table.

        Args:
            kitName: The kit. Default None: the selected kit.
            local: Return the whole kit table. Default False.

        Returns:
            RetType: OK with the record; ERROR_BF_TESSEL "Fail to getTesselInfo, please call
            selectTessel() first" or "getTesselInfo exception"; ERROR_BF_NO_TESSEL "There is NOT
            matched Tessel name: <kitName>".
        """
    def setTesselInfo(self, kitName: str, spacing: list[float], steeringH: list[float],
                      steeringV: list[float], offsetTx: Union[list[int], dict[str, list[int]]],
                      offsetRx: Union[list[int], dict[str, list[int]]], custom: int = 1,
                      callback: Optional[Callable[..., RetType]] = None,
                      dev_type: Optional[int] = None,
                      newKitName: Optional[str] = None) -> RetType:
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
    def deleteTesselInfo(self, kitName: str, callback: Optional[Callable[..., RetType]] = None,
                         check: bool = True) -> RetType:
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
    def saveTesselFile(self, kitName: Optional[str] = None,
                       callback: Optional[Callable[..., RetType]] = None, check: bool = True,
                       context: Optional[_KitRecord] = None) -> RetType:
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
    def computeTesselFullName(self, kitName: str) -> str:
        """Returns a custom kit's name stamped with the current time.

        Args:
            kitName: The kit's name, with or without an earlier stamp.

        Returns:
            str: The name with a fresh stamp.
        """

class UDDeltaFreqTableManager(metaclass=_pybind11_type):
    """The delta frequency of one up/down-converter box.

    Read from "<sn>.csv" in the files folder: the smallest difference between LO and IF the
    box's dual models need.

    Args:
        sn: The unit's serial number.
    """
    def __init__(self, sn: str) -> None: ...
    def parse(self) -> RetType:
        """Reads the delta-frequency file.

        Returns:
            RetType: OK; WARNING "Delta csv not exist, skip it" or "No delta freq info, skip it";
            ERROR "Exception while delta csv parsing".
        """
    def getUDDeltaFreq(self) -> RetType:
        """Returns the delta frequency read (0 before parse).

        Returns:
            RetType: OK with the integer.
        """
