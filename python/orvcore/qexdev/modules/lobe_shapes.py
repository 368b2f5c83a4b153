"""Fast-beam entries: phase (FBS) and gain (TDBS) records, validated on every field write."""

from orvcore._orvcore import (
    AzElAngle,
    BasePattern,
    BeamMode,
    QuarnCoraFBSPattern,
    QuarnCoraTDBSPattern,
    ThetaPhiAngle,
)

__all__ = [
    "AzElAngle",
    "BasePattern",
    "BeamMode",
    "QuarnCoraFBSPattern",
    "QuarnCoraTDBSPattern",
    "ThetaPhiAngle",
]
