from enum import Enum
from typing import Any, Optional, Union

from orvcore import _pybind11_type
from orvcore.QEXPublic import AzElAngle as AzElAngle
from orvcore.QEXPublic import ThetaPhiAngle as ThetaPhiAngle

__all__ = [
    "AzElAngle",
    "BasePattern",
    "BeamMode",
    "QuarnCoraFBSPattern",
    "QuarnCoraTDBSPattern",
    "ThetaPhiAngle",
]

_Number = Union[int, float]

class BeamMode(Enum):
    """Which angle field of a phase entry is in use: THETA_PHI ("theta_phi_deg") or AZ_EL ("az_el_deg")."""
    THETA_PHI = "theta_phi_deg"
    AZ_EL = "az_el_deg"

class BasePattern(metaclass=_pybind11_type):
    """One fast-beam entry: the interface the tables make, update and serialise entries through.

    Subclass it and define update_element, serialize, from_dict and create to make an entry kind.
    """

    def __init__(self) -> None: ...
    def update_element(self, *args: Any, **kwargs: Any) -> None:
        """Changes fields of the entry.

        Raises:
            NotImplementedError: On the base itself.
        """
    def serialize(self) -> dict[Any, Any]:
        """The entry as a new dict record.

        Raises:
            NotImplementedError: On the base itself.
        """
    @staticmethod
    def from_dict(data: dict[Any, Any]) -> BasePattern:
        """A new entry rebuilt from a dict record.

        Args:
            data: The record.

        Raises:
            TypeError: data is not a dict.
            NotImplementedError: On the base itself.
        """
    @staticmethod
    def create(beam_id: _Number) -> BasePattern:
        """The default entry of an id.

        Args:
            beam_id: Entry id (a fraction is cut).

        Raises:
            TypeError: beam_id is not a number.
            NotImplementedError: On the base itself.
        """
    def validate(self) -> bool:
        """Always True; kept for entry kinds that check more."""

class QuarnCoraFBSPattern(BasePattern):
    """One fast-beam phase entry: an RF frequency and one direction.

    Every field write but config_id and mode is range-checked.

    Args:
        config_id: Entry id (the tables use 0~511).
        mode: BeamMode: which angle field is in use.
        freq: RF frequency in kHz, 26000000~29000000.
        theta_phi_deg: ThetaPhiAngle, theta 0~90 and phi 0~360 degrees, or None. Default None.
        az_el_deg: AzElAngle, azimuth -60~60 and elevation -30~30 degrees, or None.
            Default None.

    Raises:
        ValueError: A value out of range ("Frequency must be ...", "Theta must be ...", ...).
        TypeError: A value that cannot be compared with its bounds.
    """
    config_id: Any
    mode: BeamMode
    freq: _Number
    theta_phi_deg: Optional[ThetaPhiAngle]
    az_el_deg: Optional[AzElAngle]
    def __init__(
        self,
        config_id: Any,
        mode: BeamMode,
        freq: _Number,
        theta_phi_deg: Optional[tuple[Any, ...]] = None,
        az_el_deg: Optional[tuple[Any, ...]] = None,
    ) -> None: ...
    def update_element(
        self,
        freq: _Number,
        theta_phi_deg: Optional[tuple[Any, ...]] = None,
        az_el_deg: Optional[tuple[Any, ...]] = None,
    ) -> None:
        """Sets the frequency and one direction, and the mode to match.

        Nothing changes when a value is refused. Given both angles, theta_phi_deg wins.

        Args:
            freq: RF frequency in kHz, 26000000~29000000; stored as a float. Required.
            theta_phi_deg: ThetaPhiAngle, or None. Default None.
            az_el_deg: AzElAngle, or None. Default None.

        Raises:
            ValueError: A value out of range.
            TypeError: A missing or non-numeric freq, or an unknown name.
        """
    @staticmethod
    def from_dict(data: dict[Any, Any]) -> QuarnCoraFBSPattern:
        """A phase entry from a dict.

        Args:
            data: "config_id" (required), "freq" (default 0.0), "theta_phi_deg" (an angle record;
                its presence selects THETA_PHI, default ThetaPhiAngle(0, 0)), "az_el_deg" (default
                None).

        Raises:
            TypeError: data is not a dict.
            KeyError: No "config_id".
            ValueError: A value out of range.
        """
    @staticmethod
    def create(config_id: _Number) -> QuarnCoraFBSPattern:
        """The default phase entry of an id: THETA_PHI, 28000000.0 kHz, theta 0, phi 0.

        Args:
            config_id: Entry id (a fraction is cut).

        Raises:
            TypeError: config_id is not a number.
        """

class QuarnCoraTDBSPattern(BasePattern):
    """One fast-beam gain entry of one RF mode.

    Both gains are range-checked on every write.

    Args:
        config_id: Entry id (the tables use 0~63 per RF mode).
        com_gain_db: Common gain in dB, 0~5. Default 0.
        enable: Whether the entry is on. Default True.
        ele_gain_db: Element gain in dB, 0~5. Default 0.

    Raises:
        ValueError: A gain out of range ("Com gain must be ...", "Element gain must be ...").
    """
    config_id: Any
    com_gain_db: _Number
    enable: bool
    ele_gain_db: _Number
    def __init__(
        self, config_id: Any, com_gain_db: _Number = 0, enable: bool = True, ele_gain_db: _Number = 0
    ) -> None: ...
    def update_element(
        self,
        enable: Optional[bool] = None,
        com_gain_db: Optional[_Number] = None,
        ele_gain_db: Optional[_Number] = None,
    ) -> None:
        """Changes the given fields, in the order enable, com_gain_db, ele_gain_db.

        A refusal stops the sequence; fields assigned before it keep their new values.

        Args:
            enable: A bool, or None to keep. Default None.
            com_gain_db: Common gain in dB, 0~5, stored as a float. Default None.
            ele_gain_db: Element gain in dB, 0~5, cut to an integer. Default None.

        Raises:
            ValueError: A gain out of range.
            TypeError: A value of the wrong kind or an unknown name.
        """
    @staticmethod
    def from_dict(data: dict[Any, Any]) -> QuarnCoraTDBSPattern:
        """A gain entry from a dict.

        Args:
            data: "config_id" (required), "enable" (default True), "ele_gain_db" (default 5),
                "com_gain_db" (default 0.0).

        Raises:
            TypeError: data is not a dict.
            KeyError: No "config_id".
            ValueError: A gain out of range.
        """
    @staticmethod
    def create(config_id: _Number) -> QuarnCoraTDBSPattern:
        """The default gain entry of an id: off, common gain 0.0 dB, element gain 0 dB.

        Args:
            config_id: Entry id (a fraction is cut).

        Raises:
            TypeError: config_id is not a number.
        """
