"""The driver base, its initialisation stages and the device-type registry."""

from orvcore._orvcore import (
    Device,
    DevInitState,
    QEXDevType,
    deny_when_custom_calibration,
    getDevClassInfo,
)
from orvcore._orvcore import DevInitState as State

__all__ = [
    "Device",
    "DevInitState",
    "QEXDevType",
    "State",
    "deny_when_custom_calibration",
    "getDevClassInfo",
]
