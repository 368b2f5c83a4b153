from enum import Enum
from typing import Any, Optional, Union

from orvcore.QEXPublic import AzElAngle as AzElAngle
from orvcore.QEXPublic import ThetaPhiAngle as ThetaPhiAngle

Number = Union[int, float]

class BeamMode(Enum):
    THETA_PHI = "theta_phi_deg"
    AZ_EL = "az_el_deg"

class BasePattern:
    """A Python subclass calls super().__init__() and defines the four operations."""

    def __init__(self) -> None: ...
    def update_element(self, *args: Any, **kwargs: Any) -> None: ...
    def serialize(self) -> dict: ...
    @staticmethod
    def from_dict(data: dict) -> BasePattern: ...
    @staticmethod
    def create(beam_id: Number) -> BasePattern: ...
    def validate(self) -> bool: ...

class QuarnCoraFBSPattern(BasePattern):
    config_id: Any
    mode: BeamMode
    freq: Number
    theta_phi_deg: Optional[ThetaPhiAngle]
    az_el_deg: Optional[AzElAngle]
    def __init__(
        self,
        config_id: Any,
        mode: BeamMode,
        freq: Number,
        theta_phi_deg: Optional[tuple] = None,
        az_el_deg: Optional[tuple] = None,
    ) -> None: ...
    def update_element(  # type: ignore[override]
        self,
        freq: Number,
        theta_phi_deg: Optional[tuple] = None,
        az_el_deg: Optional[tuple] = None,
    ) -> None: ...
    @staticmethod
    def from_dict(data: dict) -> QuarnCoraFBSPattern: ...
    @staticmethod
    def create(config_id: Number) -> QuarnCoraFBSPattern: ...  # type: ignore[override]

class QuarnCoraTDBSPattern(BasePattern):
    config_id: Any
    com_gain_db: Number
    enable: bool
    ele_gain_db: Number
    def __init__(
        self, config_id: Any, com_gain_db: Number = 0, enable: bool = True, ele_gain_db: Number = 0
    ) -> None: ...
    def update_element(  # type: ignore[override]
        self,
        enable: Optional[bool] = None,
        com_gain_db: Optional[Number] = None,
        ele_gain_db: Optional[Number] = None,
    ) -> None: ...
    @staticmethod
    def from_dict(data: dict) -> QuarnCoraTDBSPattern: ...
    @staticmethod
    def create(config_id: Number) -> QuarnCoraTDBSPattern: ...  # type: ignore[override]
