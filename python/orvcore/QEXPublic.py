"""Shared enumerations and records of the instrument family."""

from orvcore._orvcore import (
    BeamType,
    CellRFMode,
    DevInterface,
    DUT_SYSTEM_STATE,
    FBSMode,
    IPMode,
    POLAR_SYNTHESIS,
    POLARIZATION,
    POLARIZATION_TYPE,
    RFMode,
    RetCode,
    RVM_SYS,
    RVMState,
    ScanFilter,
    UD_PLO,
    UD_REF,
    UDFreq,
    UDState,
)
