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
    THETA_PHI = "theta_phi_deg"
    AZ_EL = "az_el_deg"

class BasePattern(metaclass=_pybind11_type):
    """One fast-beam entry; each kind defines its fields and the four operations."""

    def __init__(self) -> None: ...
    def update_element(self, *args: Any, **kwargs: Any) -> None: ...
    def serialize(self) -> dict[Any, Any]: ...
    @staticmethod
    def from_dict(data: dict[Any, Any]) -> BasePattern: ...
    @staticmethod
    def create(beam_id: _Number) -> BasePattern: ...
    def validate(self) -> bool: ...

class QuarnCoraFBSPattern(BasePattern):
    """One fast-beam phase entry: RF frequency (kHz) and a direction in degrees."""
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
    ) -> None: ...
    @staticmethod
    def from_dict(data: dict[Any, Any]) -> QuarnCoraFBSPattern: ...
    @staticmethod
    def create(config_id: _Number) -> QuarnCoraFBSPattern: ...

class QuarnCoraTDBSPattern(BasePattern):
    """One fast-beam gain entry of one RF mode: enable flag, common and element gain (dB)."""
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
    ) -> None: ...
    @staticmethod
    def from_dict(data: dict[Any, Any]) -> QuarnCoraTDBSPattern: ...
    @staticmethod
    def create(config_id: _Number) -> QuarnCoraTDBSPattern: ...
