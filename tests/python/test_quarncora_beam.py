"""The dual-polarisation beamformer's beam side through the facade against its simulator:
steering with polarisation synthesis and the gain split, the beam angle read back, the EIRP
estimate, BFIC programming and the power detector lists; and the device base's direction
conversions they rest on."""

import math

import pytest

from orvcore.QEXPublic import (POLARIZATION_TYPE as POL, AzElAngle, BFICConfig, BFICICConfig,
                               CellRFMode, RetCode, ThetaPhiAngle)
from orvcore.QEXUtils import RetType
from orvcore.qexdev.DevQuarnCora import QuarnCora, _TMode

from quarncora_fixtures import SN, sim, web_call  # noqa: F401

TX, RX = CellRFMode.TX, CellRFMode.RX
GUARD = (RetCode.ERROR_METHOD_NOT_SUPPORT,
         "External control is enabled. Operation is not supported while external control is "
         "active.")


def code_msg(ret):
    return ret.RetCode, ret.RetMsg


# -- device base conversions ----------------------------------------------------------------

class QuietLink:
    """A link answering "0" to everything: the conversions send nothing."""

    def sendCmd(self, cmd, rspType=None, user_delay=0.01):
        return RetType(data="0")


@pytest.fixture(scope="module")
def device():
    return QuarnCora(SN, "unused", 16, QuietLink())


@pytest.mark.parametrize("az_el, theta_phi", [
    ((0, 0), (0.0, 0.0)),
    ((60, 0), (60.0, 0.0)),
    ((0, 30), (30.0, 90.0)),
    ((0, -30), (30.0, 270.0)),
    ((-60, 0), (60.0, 180.0)),
])
def test_azimuth_elevation_converts_to_theta_phi_and_back(device, az_el, theta_phi):
    assert device._convert_azel_to_thetaphi(*az_el) == theta_phi
    assert device._convert_thetaphi_to_azel(*theta_phi) == tuple(map(float, az_el))


@pytest.mark.parametrize("phi, max_theta", [
    (0, 60.0), (180, 60.0), (90, 30.0), (270, 30.0), (45, 45.0), (135, 45.0)])
def test_max_theta_is_bounded_by_the_axis_limits(device, phi, max_theta):
    assert device._get_max_theta_at_phi(60, 30, phi) == max_theta


def test_the_corner_lies_a_hair_below_ninety_degrees(device):
    # sin^2 60 + sin^2 30 rounds just below one, and asin is steep there; the steering
    # command rounds it to 90.
    assert device._convert_azel_to_thetaphi(60, -30) == (89.999999146, 330.0)


def test_conversions_refuse_what_is_no_number(device):
    with pytest.raises(TypeError):
        device._convert_azel_to_thetaphi("10", 0)


# -- steering -------------------------------------------------------------------------------

@pytest.mark.parametrize("firmware, args, lines", [
    ("1.0.0.3", (POL.POL_V, RX, ThetaPhiAngle(20, 45), 10),
     ["SET_UDIC_ATT 2,160", "SET_UDIC_ATT 3,160", "SETBEAM 13,13,20,45,2,0",
      "SETBEAM 13,13,20,45,3,180"]),
    ("1.0.0.3", (POL.POL_H, TX, ThetaPhiAngle(20, 45), 10),
     ["SET_UDIC_ATT 0,160", "SET_UDIC_ATT 1,160", "SETBEAM 13,13,20,45,0,0",
      "SETBEAM 13,13,20,45,1,0"]),
    ("1.0.0.3", (POL.POL_2, TX, ThetaPhiAngle(30, 60), 37.5),
     ["SET_UDIC_ATT 1,80", "SETBEAM 3,8,30,60,1,0"]),
    ("1.0.0.2", (POL.POL_2, TX, ThetaPhiAngle(30, 60), 37.5),
     ["SET_UDIC_ATT 1,80", "SETBEAM 1,3,8,30,60,0"]),
    ("1.0.0", (0, 0, ThetaPhiAngle(30.9, 60.2)), ["SET_UDIC_ATT 0,200", "SETBEAM 0,13,13,30,60,0"]),
    # -90 is checked and sent as 270.
    ("1.0.0.3", (POL.POL_1, TX, ThetaPhiAngle(10, -90)),
     ["SET_UDIC_ATT 0,200", "SETBEAM 13,13,10,270,0,0"]),
    # Both limits reached at once: theta 90 at phi 330.
    ("1.0.0.3", (POL.POL_1, TX, AzElAngle(60, -30)),
     ["SET_UDIC_ATT 0,200", "SETBEAM 13,13,90,330,0,0"]),
    ("1.0.0.3", ("1", 1.9, AzElAngle(0, 30), 30.0),
     ["SET_UDIC_ATT 3,80", "SETBEAM 13,13,30,90,3,0"]),
])
def test_steering_sends_converter_gains_then_beams(svc, sim, firmware, args, lines):
    sim.fw_version = firmware
    svc.initDev(SN, sim.host, 16)
    sim.clear()
    assert svc.setBeamAngle(SN, *args).RetCode is RetCode.OK
    assert sim.lines == lines


@pytest.mark.parametrize("polar, offset", [
    (POL.POL_H, 0), (POL.POL_V, 180), (POL.POL_RC, 90), (POL.POL_LC, 270)])
def test_synthesis_offsets_the_second_chain(svc, sim, polar, offset):
    assert svc.setBeamAngle(SN, polar, TX, ThetaPhiAngle(10, 0), gain_db=5).RetCode is RetCode.OK
    assert [b["offset"] for b in (sim.beams[0], sim.beams[1])] == [0, offset]


@pytest.mark.parametrize("total, words", [
    (30, "13,13"), (35, "3,13"), (37.5, "3,8"), (40, "3,3"), (35.5, "3,12")])
def test_the_ics_take_only_the_gain_above_thirty(svc, sim, total, words):
    assert svc.setBeamAngle(SN, POL.POL_1, TX, ThetaPhiAngle(0, 0), total).RetCode is RetCode.OK
    assert sim.lines == ["SET_UDIC_ATT 0,80", "SETBEAM 0,%s,0,0,0" % words]


BAD_GAIN = "Invalid gain setting: %s dB. Valid range: 0-40 dB"


@pytest.mark.parametrize("args, expected", [
    ((POL.POL_1, TX, ThetaPhiAngle(0, 0), 40.5),
     (RetCode.ERROR_INVALID_PARAMETER, BAD_GAIN % "40.5")),
    ((POL.POL_1, TX, ThetaPhiAngle(0, 0), -1), (RetCode.ERROR_INVALID_PARAMETER, BAD_GAIN % "-1.0")),
    ((POL.POL_1, TX, ThetaPhiAngle(0, 0), float("nan")),
     (RetCode.ERROR_INVALID_PARAMETER, BAD_GAIN % "nan")),
    # The angle type is tested before the polarisation, that before the RF mode, and that
    # before the gain.
    ((9, -1, (10, 20), 50),
     (RetCode.ERROR_INVALID_PARAMETER,
      "Invalid angle type: <class 'tuple'>. Must be AzElAngle or ThetaPhiAngle.")),
    ((9, -1, AzElAngle(10, 20), 50),
     (RetCode.ERROR_INVALID_PARAMETER,
      "Invalid polarization value: 9. Valid values: POL.POL_1 (0), POL.POL_2 (1), POL.POL_H (2), "
      "POL.POL_V (3), POL.POL_RC (4), POL.POL_LC (5)")),
    ((POL.POL_1, CellRFMode.STANDBY, AzElAngle(10, 20), 50),
     (RetCode.ERROR_INVALID_PARAMETER,
      "Invalid RF mode value: -1. Valid values: CellRFMode.TX (0), CellRFMode.RX (1)")),
])
def test_refusals_before_the_converter_send_nothing(svc, sim, args, expected):
    assert code_msg(svc.setBeamAngle(SN, *args)) == expected
    assert sim.lines == []


@pytest.mark.parametrize("angle, expected", [
    (AzElAngle(60.01, -30), "Invalid angles: az=60.01, el=-30.0 (max az=60, max el=30)"),
    (AzElAngle(0, 30.5), "Invalid angles: az=0.0, el=30.5 (max az=60, max el=30)"),
    (ThetaPhiAngle(-1, 0), "Invalid theta angle: -1 (max theta=60.0 at phi=0)"),
    (ThetaPhiAngle(31, -90), "Invalid theta angle: 31 (max theta=30.0 at phi=270)"),
])
def test_directions_beyond_the_scan_limits_stop_before_the_beam(svc, sim, angle, expected):
    assert code_msg(svc.setBeamAngle(SN, POL.POL_1, TX, angle)) == (RetCode.ERROR_BF_BEAM,
                                                                    expected)
    assert sim.lines == ["SET_UDIC_ATT 0,200"]


def test_a_failed_step_ends_the_steering(svc, sim):
    sim.refuse("SET_UDIC_ATT")
    failed = svc.setBeamAngle(SN, POL.POL_RC, TX, ThetaPhiAngle(10, 0), 10)
    assert code_msg(failed) == (RetCode.ERROR,
                                "Failed to set UD gain: 10.0 dB (error: RetCode.ERROR_SEND_CMD)")
    assert sim.lines == ["SET_UDIC_ATT 0,160"]
    sim.refuse("SET_UDIC_ATT", False)
    sim.refuse("SETBEAM")
    sim.clear()
    assert svc.setBeamAngle(SN, POL.POL_RC, TX, ThetaPhiAngle(10, 0)).RetCode \
        is RetCode.ERROR_SEND_CMD
    assert [line.split()[0] for line in sim.lines] == ["SET_UDIC_ATT", "SET_UDIC_ATT", "SETBEAM"]


def test_a_field_of_the_wrong_kind_fails_the_call(svc, sim):
    failed = svc.setBeamAngle(SN, POL.POL_1, TX, ThetaPhiAngle("10", 0))
    assert code_msg(failed) == (RetCode.ERROR, "Exception from calling: setBeamAngle")
    assert sim.lines == ["SET_UDIC_ATT 0,200"]


# -- read-back and EIRP --------------------------------------------------------------------

@pytest.mark.parametrize("theta, phi, magnitudes", [
    (30, 60, (14.477512186, 25.658906273)),
    (20, 180, (20.0, 0.0)),  # the conversion gives -20: the read-back carries no sign
    (30, 210, (25.658906273, 14.477512186)),
])
def test_the_beam_angle_reads_back_as_magnitudes(svc, sim, theta, phi, magnitudes):
    sim.fw_version = "1.0.0.3"
    svc.initDev(SN, sim.host, 16)
    assert svc.setBeamAngle(SN, POL.POL_2, RX, ThetaPhiAngle(theta, phi)).RetCode is RetCode.OK
    got = svc.getBeamAngle(SN, POL.POL_2, RX)
    assert got.RetCode is RetCode.OK and isinstance(got.RetData, AzElAngle)
    assert got.RetData == magnitudes
    assert sim.lines[-1] == "GET_BEAM_ANGLE 3"


def test_beam_angle_failures(svc, sim):
    sim.refuse("GET_BEAM_ANGLE")
    assert code_msg(svc.getBeamAngle(SN, 1, 1)) == (
        RetCode.ERROR_BF_PHASE,
        "Failed to get beam angle for polar 1 and rf_mode 1 (error: RetCode.ERROR_SEND_CMD)")
    for reply in ("30", "30,60,1", "30,x"):
        got = web_call("getBeamAngle", {"GET_BEAM_ANGLE 0\r\n": reply}, 0, 0)
        assert code_msg(got) == (RetCode.ERROR, "Exception from calling: getBeamAngle")


def eirp_of(powers, scan_loss):
    total = 10 * math.log10(sum(10 ** (p / 10) for p in powers))
    return total + (18.06 + scan_loss) + 0.0


@pytest.fixture
def transmitting(svc):
    assert svc.setRFMode(SN, TX).RetCode is RetCode.OK
    return svc


def test_eirp_at_broadside(transmitting, sim):
    sim.clear()
    got = transmitting.estimateEIRP(SN, POL.POL_1)
    assert (got.RetCode, got.RetData) == (RetCode.OK, 26.121799739838867)
    assert sim.lines == ["TDD?", "GET_LO_FREQ", "GET_ANT_ELE_EIRP 0", "GET_BEAM_ANGLE 0"]


@pytest.mark.parametrize("phi", [30, 150, 210, 330])
def test_every_corner_takes_the_fixed_scan_loss(transmitting, sim, phi):
    sim.beams[1] = {"theta": 90, "phi": phi}
    sim.element_powers[1] = [-12.5, -3.0]
    assert transmitting.estimateEIRP(SN, POL.POL_2).RetData == eirp_of([-12.5, -3.0], -14)


def test_eirp_answers_the_first_failure(transmitting, sim):
    assert code_msg(transmitting.estimateEIRP(SN, POL.POL_H)) == (
        RetCode.ERROR_INVALID_PARAMETER,
        "Invalid polarization for EIRP estimation: 2. Must be POL_1 or POL_2.")
    sim.element_status[0] = 1
    sim.element_powers[0] = [-30.0]
    assert code_msg(transmitting.estimateEIRP(SN, 0)) == (
        RetCode.WARNING_BF_PDET_LOW, "Antenna element power detect status for tmode 0: 1,-30.0")
    sim.refuse("GET_BEAM_ANGLE")
    sim.element_status[0] = 0
    assert code_msg(transmitting.estimateEIRP(SN, 0)) == (
        RetCode.ERROR, "Failed to get beam angle for EIRP estimation")
    sim.refuse("GET_LO_FREQ")
    assert code_msg(transmitting.estimateEIRP(SN, 0)) == (
        RetCode.ERROR_UD_FREQ,
        "Failed to get LO frequency for EIRP estimation (error: RetCode.ERROR_SEND_CMD)")
    assert transmitting.setRFMode(SN, RX).RetCode is RetCode.OK
    assert code_msg(transmitting.estimateEIRP(SN, 0)) == (
        RetCode.ERROR_BF_STATE, "EIRP estimation is only applicable in TX mode, current mode: RX")
    web = web_call("estimateEIRP", {"TDD?\r\n": "0"}, 0)
    assert code_msg(web) == (
        RetCode.ERROR_BF_STATE,
        "EIRP estimation is only applicable in TX mode, current mode: STANDBY")


# -- BFIC ----------------------------------------------------------------------------------

EXAMPLE_IC = {"enable": [1, 1, 1, 1], "com_gain_db": 5, "ele_gain_db": [1, 2, 3, 4],
              "phase_deg": [1, 10, 40, 63]}
EXAMPLE_TAIL = "0,0,0,0,3,11,9,7,5,0,2,7,11"


def ic(**changes):
    return {**EXAMPLE_IC, **changes}


@pytest.mark.parametrize("config, lines", [
    ({"tx": {"pol_1": {"1": EXAMPLE_IC}}}, ["0,1," + EXAMPLE_TAIL]),
    ({"tx": {"pol_1": {"1": EXAMPLE_IC, "2": EXAMPLE_IC},
             "pol_2": {"3": EXAMPLE_IC, "4": EXAMPLE_IC}}},
     ["0,1," + EXAMPLE_TAIL, "0,2," + EXAMPLE_TAIL, "1,3," + EXAMPLE_TAIL, "1,4," + EXAMPLE_TAIL]),
    ({"rx": {"pol_2": {4: ic(enable=[1, 0, True, False])}}},
     ["3,4,0,1,0,1,3,11,9,7,5,0,2,7,11"]),
    ({"tx": {"pol_1": {"1": ic(com_gain_db=6)}, "pol_2": {"2": ic(com_gain_db=0)}},
      "rx": {"pol_1": {"3": ic(com_gain_db=-1)}}},
     ["0,1,0,0,0,0,3,11,9,7,5,0,2,7,11", "1,2,0,0,0,0,13,11,9,7,5,0,2,7,11",
      "2,3,0,0,0,0,15,11,9,7,5,0,2,7,11"]),
    # One turn of phase: a negative step is sent as the step of the same phase.
    ({"tx": {"pol_1": {"255": ic(phase_deg=[-5.625, 360, 0, 354.375])}}},
     ["0,255,0,0,0,0,3,11,9,7,5,63,0,0,63"]),
    ({"tx": {}, "rx": {"pol_1": {}}}, []),
])
def test_bfic_config_sends_one_line_per_ic(svc, sim, config, lines):
    assert svc.setBficConfig(SN, config).RetCode is RetCode.OK
    assert sim.lines == ["SET_BFIC_CONFIG " + line for line in lines]
    as_record = BFICConfig(**{mode: {pol: {k: BFICICConfig(**v) for k, v in ics.items()}
                                     for pol, ics in pols.items()}
                              for mode, pols in config.items()})
    sim.clear()
    assert svc.setBficConfig(SN, as_record).RetCode is RetCode.OK
    assert sim.lines == ["SET_BFIC_CONFIG " + line for line in lines]


@pytest.mark.parametrize("config, message, sent", [
    ({"TX": {}}, "Invalid config format: ", 0),
    ({"tx": {"pol_1": {"1": ic(gain=1)}}}, "Invalid config format: ", 0),
    ({"tx": {"pol_1": {"1": [1, 2]}}}, "Invalid config format: ", 0),
    ({"tx": {"pol_1": {"1": {"enable": [1, 1, 1, 1]}}}}, "Invalid config format: ", 0),
    ({"tx": {"pol_1": {"1": EXAMPLE_IC}}, "rx": {"POL_1": {"2": EXAMPLE_IC}}},
     "Unknown polarization key: 'POL_1'. Valid keys: ['pol_1', 'pol_2']", 1),
    ({"tx": {"pol_1": {"1": EXAMPLE_IC, "1,2": EXAMPLE_IC}}},
     "Invalid BFIC config for IC '1,2': ", 1),
    ({"tx": {"pol_1": {"1\r\nBEAM_PATTERN_ERASE": EXAMPLE_IC}}},
     "Invalid BFIC config for IC '1\\r\\nBEAM_PATTERN_ERASE': ", 0),
    ({"tx": {"pol_1": {256: EXAMPLE_IC}}}, "Invalid BFIC config for IC 256: ", 0),
    ({"tx": {"pol_1": {"2": ic(phase_deg=[0, 0, 0])}}}, "Invalid BFIC config for IC '2': ", 0),
    ({"tx": {"pol_1": {"2": ic(enable=[1, 1, 1, 1, 1])}}},
     "Invalid BFIC config for IC '2': ", 0),
])
def test_bfic_config_refusals(svc, sim, config, message, sent):
    got = svc.setBficConfig(SN, config)
    assert got.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert got.RetMsg.startswith(message)
    assert len(sim.lines) == sent


def test_a_refused_ic_line_stops_the_configuration(svc, sim):
    sim.refuse("SET_BFIC_CONFIG")
    got = svc.setBficConfig(SN, {"tx": {"pol_1": {"1": EXAMPLE_IC, "2": EXAMPLE_IC}}})
    assert got.RetCode is RetCode.ERROR_SEND_CMD
    assert len(sim.lines) == 1


@pytest.mark.parametrize("args, line", [
    ((POL.POL_2, RX, True), "3,1"), ((0, TX, False), "0,0"), ((1.7, 0, "yes"), "1,1")])
def test_all_bfic_beams_of_a_chain_switch_at_once(svc, sim, args, line):
    assert svc.setAllBficEnable(SN, *args).RetCode is RetCode.OK
    assert sim.lines == ["SET_BEAM_ENABLE " + line]


@pytest.mark.parametrize("args, message", [
    ((2, TX, True),
     "Invalid polarization value: 2. Valid values: POL.POL_1 (0), POL.POL_2 (1)"),
    ((0, CellRFMode.STANDBY, True),
     "Invalid RF mode value: -1. Valid values: CellRFMode.TX (0), CellRFMode.RX (1)"),
])
def test_all_bfic_enable_refusals(svc, sim, args, message):
    assert code_msg(svc.setAllBficEnable(SN, *args)) == (RetCode.ERROR_INVALID_PARAMETER, message)
    assert sim.lines == []


# -- power lists ---------------------------------------------------------------------------

@pytest.mark.parametrize("status, powers, expected", [
    (0, [-10.0, -9.5, -9.0, -8.5], (RetCode.OK, None, [-10.0, -9.5, -9.0, -8.5])),
    (4, [-1], (RetCode.OK, None, [-1.0])),
    ("01", [-2.5], (RetCode.OK, None, [-2.5])),  # the status is compared as text
    (1, [-30.0], (RetCode.WARNING_BF_PDET_LOW,
                  "Antenna element power detect status for tmode 0: 1,-30.0", None)),
    (2, [-30.0], (RetCode.WARNING_BF_PDET_HIGH,
                  "Antenna element power detect status for tmode 0: 2,-30.0", None)),
    (3, [-30.0], (RetCode.WARNING_BF_PDET_UNKNOWN,
                  "Antenna element power detect status for tmode 0: 3,-30.0", None)),
    (3, None, (RetCode.ERROR, "Exception from calling: getAntEleEirpList", None)),
    (0, [], (RetCode.ERROR, "Exception from calling: getAntEleEirpList", None)),
])
def test_element_power_list(svc, sim, status, powers, expected):
    sim.element_status[0], sim.element_powers[0] = status, powers
    got = svc.getAntEleEirpList(SN, _TMode.TX_A)
    assert (got.RetCode, got.RetMsg, got.RetData) == expected
    assert sim.lines == ["GET_ANT_ELE_EIRP 0"]


def test_bfic_power_list_and_failures(svc, sim):
    sim.bfic_status[3], sim.bfic_powers[3] = 2, [-1.0]
    assert code_msg(svc.getBficPdetList(SN, _TMode.RX_B)) == (
        RetCode.WARNING_BF_PDET_HIGH, "Bfic power detect status for tmode 3: 2,-1.0")
    sim.refuse("GET_BFIC_PDET")
    assert code_msg(svc.getBficPdetList(SN, 1)) == (
        RetCode.ERROR,
        "Failed to get bfic power detected for tmode 1 (error: RetCode.ERROR_SEND_CMD)")
    assert sim.lines == ["GET_BFIC_PDET 3", "GET_BFIC_PDET 1"]
    assert svc.getBficPdetList(SN, 4).RetCode is RetCode.ERROR  # no such chain: nothing sent
    assert len(sim.lines) == 2


# -- external control ----------------------------------------------------------------------

def test_external_control_refuses_the_guarded_operations(svc, sim):
    assert svc.setFastParallelMode(SN, True).RetCode is RetCode.OK
    sim.clear()
    guarded = [
        ("setBeamAngle", (9, -1, (1, 2), 50)),
        ("getBeamAngle", (0, 0)),
        ("estimateEIRP", (0,)),
        ("setBficConfig", ({"tx": {"pol_1": {"1": EXAMPLE_IC}}},)),
        ("setAllBficEnable", (0, 0, True)),
        ("getAntEleEirpList", (0,)),
    ]
    for name, args in guarded:
        assert code_msg(getattr(svc, name)(SN, *args)) == GUARD, name
    assert sim.lines == []
    assert svc.getBficPdetList(SN, 0).RetCode is RetCode.OK
    assert sim.lines == ["GET_BFIC_PDET 0"]


@pytest.mark.parametrize("lo, same_band_as", [
    (10**20 - 1, 29000000), (2**64, 29000000), (-2**63 - 1, 20000000)])
def test_an_lo_reply_past_64_bits_takes_its_end_band(transmitting, sim, lo, same_band_as):
    sim.beams[0] = {"theta": 40, "phi": 0}
    sim.lo_freq = same_band_as
    expected = transmitting.estimateEIRP(SN, POL.POL_1).RetData
    sim.lo_freq = lo
    got = transmitting.estimateEIRP(SN, POL.POL_1)
    assert (got.RetCode, got.RetData) == (RetCode.OK, expected)
