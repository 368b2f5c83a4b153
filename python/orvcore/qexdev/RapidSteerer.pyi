from enum import IntEnum
from typing import Any, Callable, Dict, Optional, Tuple, TypeVar

from orvcore.QEXPublic import FBSMode as FBSMode
from orvcore.QEXPublic import RFMode as RFMode
from orvcore.QEXUtils import RetType as RetType
from orvcore.QEXUtils import _RspType as RspType
from orvcore.qexdev.LobeTableKeeper import LobeTableKeeper as LobeTableKeeper

__all__ = ["RapidSteerer", "StartEndEnum", "_require_beam_pattern_setup"]

_F = TypeVar("_F", bound=Callable[..., Any])

class StartEndEnum(IntEnum):
    """Place of a store command within an upload: OTHER (0), START (1, the first), END (2, the last), START_END (3)."""
    OTHER = 0
    START = 1
    END = 2
    START_END = 3

def _require_beam_pattern_setup(func: _F) -> _F: ...

class RapidSteerer:
    """Fast beam steering for a driver, mixed in beside Device.

    Gives the driver the fast-beam command set, the external-control switch (fast parallel mode),
    its in-memory fast-beam tables and the pattern-memory writes. Setting an entry changes only
    the tables in memory; syncFastBeamConfig writes them to the instrument. A driver must define
    _create_beam_pattern_mgr and the five per-entry operations, or it cannot be instantiated.
    """

    _beam_pattern_mgr: Optional[LobeTableKeeper[Any]]
    @property
    def external_control_enabled(self) -> bool: ...
    @property
    def beam_pattern_mgr(self) -> LobeTableKeeper[Any]:
        """The driver's in-memory fast-beam tables (a LobeTableKeeper).

        Made by _create_beam_pattern_mgr on first use and kept for the driver's life.
        """
    def _create_beam_pattern_mgr(self) -> LobeTableKeeper[Any]: ...
    def _fbs_cmd_dict(self) -> Dict[str, Tuple[str, RspType]]: ...
    def getFastParallelMode(self) -> RetType:
        """Reads whether the instrument is under external control ("ExtCtrl_EN?").

        Leaves external_control_enabled as it is.

        Returns:
            RetType: RetData True when the reply is a non-zero integer. A failed query comes back
            unchanged.

        Raises:
            ValueError: The reply is not an integer.
        """
    def setFastParallelMode(self, toEnable: Any, fbs_mode: FBSMode = ...) -> RetType:
        """Switches external control (fast parallel mode) on or off ("ExtCtrl_EN").

        While it is on, the driver refuses its steering operations with ERROR_METHOD_NOT_SUPPORT.

        Args:
            toEnable: Truth value; zero, empty and None switch off.
            fbs_mode: FBSMode member or integer. Default FBSMode.FULL_GAIN_PHASE.

        Returns:
            RetType: OK without data, and external_control_enabled follows toEnable; a failed command
            comes back unchanged and the flag keeps its value.

        Raises:
            TypeError: fbs_mode has no integer value.
        """
    def eraseFastBeamConfig(self) -> RetType:
        """Erases the instrument's fast-beam pattern memory.

        Sends: storing opened, erase, storing closed, apply to the BFICs.

        Returns:
            RetType: OK without data, or the failed result of opening or erasing (the closing steps
            are sent all the same).
        """
    def getFastBeamGain(self, rf_mode: RFMode, beam_id: int) -> RetType:
        """One fast-beam gain entry from the in-memory tables; each driver defines it.

        Args:
            rf_mode: RFMode member or its value.
            beam_id: Entry id.

        Returns:
            RetType: RetData is the gain entry (in web mode its dict).

        Raises:
            NotImplementedError: The driver does not define it.
        """
    def getFastBeamPattern(self, beam_id: int) -> RetType:
        """One fast-beam phase entry from the in-memory tables; each driver defines it.

        Args:
            beam_id: Entry id.

        Returns:
            RetType: RetData is the phase entry (in web mode its dict).

        Raises:
            NotImplementedError: The driver does not define it.
        """
    def setFastBeamGain(
        self, rf_mode: RFMode, beam_id: int, enable: bool, com_gain: int = 0, ele_gain: int = 0
    ) -> RetType:
        """Sets one fast-beam gain entry in memory; each driver defines it.

        Args:
            rf_mode: RFMode member or its value.
            beam_id: Entry id.
            enable: Whether the entry is on.
            com_gain: Common gain in dB. Default 0.
            ele_gain: Element gain in dB. Default 0.

        Returns:
            RetType: The table's result.

        Raises:
            NotImplementedError: The driver does not define it.
        """
    def setFastBeamPatternThetaPhi(
        self, beam_id: int, rf_freq: float, theta: float, phi: float
    ) -> RetType:
        """Sets one fast-beam phase entry in memory to a frequency and theta/phi; each driver defines it.

        Args:
            beam_id: Entry id.
            rf_freq: RF frequency in kHz.
            theta: Theta in degrees.
            phi: Phi in degrees.

        Returns:
            RetType: The table's result.

        Raises:
            NotImplementedError: The driver does not define it.
        """
    def setFastBeamPatternAzEl(
        self, beam_id: int, rf_freq: float, azimuth: float, elevation: float
    ) -> RetType:
        """Sets one fast-beam phase entry in memory to a frequency and azimuth/elevation; each driver defines it.

        Args:
            beam_id: Entry id.
            rf_freq: RF frequency in kHz.
            azimuth: Azimuth in degrees.
            elevation: Elevation in degrees.

        Returns:
            RetType: The table's result.

        Raises:
            NotImplementedError: The driver does not define it.
        """
    def syncFastBeamConfig(self) -> RetType:
        """Writes the fast-beam tables into the instrument's pattern memory.

        This default only reboots the instrument between erase and close; a driver writes its tables
        instead. Sends: storing opened, erase, the body, storing closed, apply to the BFICs.

        Returns:
            RetType: The body's result, or the failed result of opening or erasing.
        """
