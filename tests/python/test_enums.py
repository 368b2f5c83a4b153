import enum
import pickle

import pytest

import orvcore.QEXPublic as pub
from orvcore.QEXUtils import RspType, ScanMode, _RspType, RetCode as UtilsRetCode


def test_retcode_numbering_is_fixed_and_shared():
    assert pub.RetCode.OK.value == 0
    assert UtilsRetCode is pub.RetCode
    values = [m.value for m in pub.RetCode]
    assert len(values) == len(set(values)) == 54
    assert all(0 <= v < 254 for v in values)
    assert pub.RetCode(pub.RetCode.ERROR_SCAN.value) is pub.RetCode.ERROR_SCAN
    with pytest.raises(ValueError):
        pub.RetCode(999)


@pytest.mark.parametrize(
    "cls, kind",
    [
        (pub.RetCode, enum.Enum),
        (pub.DevInterface, enum.Flag),
        (pub.RVMState, enum.Flag),
        (pub.POLARIZATION, enum.Flag),
        (pub.CellRFMode, enum.IntEnum),
        (pub.POLARIZATION_TYPE, enum.IntEnum),
        (pub.POLAR_SYNTHESIS, enum.IntEnum),
        (pub.IPMode, enum.IntEnum),
    ],
)
def test_enum_kinds(cls, kind):
    assert issubclass(cls, kind)
    assert cls.__module__ == "orvcore.QEXPublic"


def test_members_orders_and_values_relied_on():
    assert [m.name for m in pub.RFMode] == ["TX", "RX"]
    assert [m.value for m in pub.RFMode] == [0, 1]
    assert all(bool(m) for m in pub.RFMode)  # TX is a set mode, not "nothing"
    assert [m.name for m in pub.ScanFilter] == ["ALL", "NONE", "NORMAL", "DFU"]
    assert pub.ScanFilter.ALL != 0
    assert [m.name for m in pub.UDState][-1] == "NO_SET" and len(pub.UDState) == 10
    assert [m.value for m in pub.UDState][:9] == list(range(9))
    assert pub.UD_REF.EXTERNAL.value == 1 and pub.UD_PLO.UNLOCK.value == -1
    assert pub.CellRFMode.STANDBY == -1 and pub.CellRFMode(1) is pub.CellRFMode.RX
    assert pub.POLAR_SYNTHESIS(90) is pub.POLAR_SYNTHESIS.RIGHT_HAND_CIRCULAR
    assert pub.BeamType.CHANNEL.value == 1 and pub.BeamType.BEAM.value != 1


def test_flags_combine_and_contain():
    both = pub.DevInterface.LAN | pub.DevInterface.USB
    assert pub.DevInterface.LAN in both and pub.DevInterface.COMPORT not in both
    assert pub.DevInterface(both.value) == both
    assert pub.POLARIZATION.HORIZON in pub.POLARIZATION.DUAL
    assert pub.POLARIZATION.DUAL not in pub.POLARIZATION.HORIZON
    assert [str(p) for p in (pub.POLARIZATION.HORIZON, pub.POLARIZATION.VERTICAL)] == [
        "horizon",
        "vertical",
    ]
    assert pub.RVMState(0) not in (pub.RVMState.SYSTEM,)
    assert pub.RVMState(pub.RVMState.ALL.value) is pub.RVMState.ALL


def test_reply_and_scan_modes():
    assert RspType is _RspType
    assert [(m.name, m.value) for m in RspType] == [
        ("RSP_NONE", 0), ("RSP_STRING", 1), ("RSP_INT", 2), ("RSP_BOOL", 3), ("RSP_LIST", 4)
    ]
    assert [m.value for m in ScanMode] == [0, 1, 2]
    assert "Device scanning parameters" in ScanMode.__doc__


def test_members_pickle_to_the_same_singletons():
    for member in (pub.RetCode.ERROR_SCAN, pub.DevInterface.USB, RspType.RSP_LIST):
        assert pickle.loads(pickle.dumps(member)) is member


def test_records():
    az = pub.AzElAngle(azimuth=45.0, elevation=30.0)
    assert tuple(az) == (45.0, 30.0) and az.elevation == 30.0
    theta, phi = pub.ThetaPhiAngle(10, 20)
    assert (theta, phi) == (10, 20)
    assert not isinstance(pub.AzElAngle(1, 2), pub.ThetaPhiAngle)
    ic = pub.BFICICConfig(**{"enable": [1, 0], "com_gain_db": 3.0, "ele_gain_db": [1.0], "phase_deg": [0]})
    assert ic.com_gain_db == 3.0
    with pytest.raises(TypeError, match="phase_deg"):
        pub.BFICICConfig(enable=[1], com_gain_db=0, ele_gain_db=[0])
    cfg = pub.BFICConfig(tx={"pol_1": {1: ic}})
    assert cfg.rx == {} and not isinstance(cfg, dict)
    with pytest.raises(TypeError):
        pub.BFICConfig(TX={})
    assert pub.RIS_Dir(angle=(0, 10), distance=1.5)["angle"][1] == 10
    assert pub.RIS_ModuleConfig(central_freq_mhz=28000, module=1).get("module_rotate") is None
