from dataclasses import dataclass, field
from enum import Enum, Flag, IntEnum
from typing import Any, NamedTuple, TypedDict

class RetCode(Enum):
    """Result codes of every RetType; the integers are shared with JSON results and the instruments. OK is 0, WARNING* codes are warnings, ERROR* failures."""
    OK = 0
    WARNING = 1
    WARNING_HARMONIC = 2
    WARNING_BF_PDET_HIGH = 3
    WARNING_BF_PDET_LOW = 4
    WARNING_BF_PDET_UNKNOWN = 5
    ERROR = 6
    ERROR_BF_BEAM = 7
    ERROR_BF_BEAM_FILE = 8
    ERROR_BF_CALI_INCOMPLTE = 9
    ERROR_BF_CALI_PARSE = 10
    ERROR_BF_CALI_PATH = 11
    ERROR_BF_GAIN = 12
    ERROR_BF_NO_TESSEL = 13
    ERROR_BF_PHASE = 14
    ERROR_BF_RFMODE = 15
    ERROR_BF_STATE = 16
    ERROR_BF_TC = 17
    ERROR_BF_TESSEL = 18
    ERROR_CMD = 19
    ERROR_CMD_PARAM = 20
    ERROR_COMM_INIT = 21
    ERROR_COMM_NOT_INIT = 22
    ERROR_COMPORT = 23
    ERROR_DB_FEEDBACK = 24
    ERROR_DB_SERVER = 25
    ERROR_DEV_NOT_INIT = 26
    ERROR_DFU_HEADER = 27
    ERROR_DFU_TRANSMIT = 28
    ERROR_DFU_TYPE = 29
    ERROR_DISCONNECT = 30
    ERROR_EXPORT_LOG = 31
    ERROR_FREQ_EQUATION = 32
    ERROR_FREQ_RANGE = 33
    ERROR_FW_NOT_SUPPORT = 34
    ERROR_GET_SN = 35
    ERROR_INIT_OBJECT = 36
    ERROR_INVALID_PARAMETER = 37
    ERROR_METHOD_NOT_FOUND = 38
    ERROR_METHOD_NOT_SUPPORT = 39
    ERROR_NOT_SUPPORT = 40
    ERROR_PD_CALI = 41
    ERROR_PD_SOURCE = 42
    ERROR_PLO_CRC = 43
    ERROR_PLO_UNLOCK = 44
    ERROR_REF_CHANGE = 45
    ERROR_RIS_MODULE = 46
    ERROR_SCAN = 47
    ERROR_SEND_CMD = 48
    ERROR_SEND_CMD_TIMEOUT = 49
    ERROR_SOCKET = 50
    ERROR_UD_FREQ = 51
    ERROR_UD_STATE = 52
    ERROR_USB = 53

class DevInterface(Flag):
    """How an instrument is attached: LAN, COMPORT (serial) or USB; flags that combine with "|"."""
    LAN = 1
    COMPORT = 2
    USB = 4

class ScanFilter(Enum):
    """Which scan entries getScanInfo reports: ALL, NONE, NORMAL (not in the boot loader) or DFU (in the boot loader only)."""
    ALL = 0
    NONE = 1
    NORMAL = 2
    DFU = 3

class RFMode(Enum):
    """The RF direction: TX (0) or RX (1)."""
    TX = 0
    RX = 1

class CellRFMode(IntEnum):
    """A dual-polarisation module's RF mode: TX (0), RX (1) or STANDBY (-1)."""
    TX = 0
    RX = 1
    STANDBY = -1

class POLARIZATION(Flag):
    """A beamformer's polarisation: HORIZON, VERTICAL or DUAL."""
    HORIZON = 1
    VERTICAL = 2
    DUAL = 3

class POLARIZATION_TYPE(IntEnum):
    """A polarisation port: POL_1, POL_2, POL_H, POL_V, POL_RC (right-hand circular), POL_LC (left-hand circular)."""
    POL_1 = 0
    POL_2 = 1
    POL_H = 2
    POL_V = 3
    POL_RC = 4
    POL_LC = 5

class POLAR_SYNTHESIS(IntEnum):
    """Polarisation synthesis of the dual-polarisation beamformer: FORWARD, BACKWARD, RIGHT_HAND_CIRCULAR, LEFT_HAND_CIRCULAR."""
    FORWARD = 0
    BACKWARD = 180
    RIGHT_HAND_CIRCULAR = 90
    LEFT_HAND_CIRCULAR = 270

class BeamType(Enum):
    """A beam-table entry: BEAM (gain and direction) or CHANNEL (per channel)."""
    BEAM = 0
    CHANNEL = 1

class DUT_SYSTEM_STATE(Enum):
    """An instrument's system state: NORMAL or SYS_ERROR."""
    NORMAL = 0
    SYS_ERROR = 1

class UD_PLO(Enum):
    """Lock state of a converter's PLO: LOCK or UNLOCK."""
    LOCK = 0
    UNLOCK = -1

class UD_REF(Enum):
    """A converter's reference clock: INTERNAL, EXTERNAL, or UNLOCK."""
    INTERNAL = 0
    EXTERNAL = 1
    UNLOCK = -1

class UDFreq(Enum):
    """The frequencies of an up/down converter: IFFreq, UDFreq (LO), RFFreq."""
    IFFreq = 0
    UDFreq = 1
    RFFreq = 2

class UDState(Enum):
    """Positions in the converter box's state string: PLO_LOCK, CH1, CH2, OUT_10M, OUT_100M, SOURCE_100M, LED_100M, PWR_5V, PWR_9V; NO_SET when not set."""
    PLO_LOCK = 0
    CH1 = 1
    CH2 = 2
    OUT_10M = 3
    OUT_100M = 4
    SOURCE_100M = 5
    LED_100M = 6
    PWR_5V = 7
    PWR_9V = 8
    NO_SET = 255

class RVMState(Flag):
    """Status items of the converter module: SYSTEM, PLO_LOCK, REF_LOCK, or ALL; flags."""
    ALL = 7
    SYSTEM = 1
    PLO_LOCK = 2
    REF_LOCK = 4

class RVM_SYS(Enum):
    """The converter module's system status: NORMAL or ERROR."""
    NORMAL = 0
    ERROR = -1

class IPMode(IntEnum):
    """How an instrument gets its IP address: DHCP or STATIC."""
    DHCP = 0
    STATIC = 1

class FBSMode(IntEnum):
    """Fast beam steering mode: FULL_GAIN_PHASE."""
    FULL_GAIN_PHASE = 0

# ---- records (angles in degrees) -------------------------------------------------------------

class AzElAngle(NamedTuple):
    """A beam direction as azimuth and elevation, in degrees."""
    azimuth: float
    elevation: float

class ThetaPhiAngle(NamedTuple):
    """A beam direction as theta (off boresight) and phi (around it), in degrees."""
    theta: float
    phi: float

@dataclass
class BFICICConfig:
    """One IC's configuration of the dual-polarisation beamformer.

    Args:
        enable: Whether the IC's channels are on.
        com_gain_db: Common gain in dB.
        ele_gain_db: Element gain in dB.
        phase_deg: Phase in degrees.
    """
    enable: Any
    com_gain_db: Any
    ele_gain_db: Any
    phase_deg: Any

@dataclass
class BFICConfig:
    """The beamformer's IC configurations.

    Args:
        tx: {"pol_1"|"pol_2": {ic_id: BFICICConfig}} for transmit. Default {}.
        rx: The same for receive. Default {}.
    """
    tx: dict[Any, Any] = field(default_factory=dict)
    rx: dict[Any, Any] = field(default_factory=dict)

class RIS_Dir(TypedDict, total=False):
    """A direction of the reconfigurable surface (a dict).

    Keys:
        angle: (theta, phi) in degrees.
        distance: Distance in metres.
    """
    angle: tuple[Any, ...]
    distance: float

class RIS_ModuleConfig(TypedDict, total=False):
    """The surface's module description (a dict).

    Keys:
        central_freq_mhz: Centre frequency in MHz.
        module: The module's own description.
        module_mn: Modules in rows and columns, (m, n).
        module_rotate: Optional rotation of each module.
    """
    central_freq_mhz: int
    module: Any
    module_mn: Any
    module_rotate: Any
