"""Fast-beam entries: defaults, bounds with their exact refusal texts, updates that never leave
an entry half-changed, and rebuilding from records."""

import pytest

from orvcore.qexdev import constants as c
from orvcore.qexdev.modules.lobe_shapes import (AzElAngle, BasePattern, BeamMode,
                                                QuarnCoraFBSPattern, QuarnCoraTDBSPattern,
                                                ThetaPhiAngle)

FBS, TDBS = QuarnCoraFBSPattern, QuarnCoraTDBSPattern


def test_defaults_serialise_with_keys_in_order_and_numbers_as_made():
    assert repr(FBS.create(7).serialize()) == \
        "{'config_id': 7, 'freq': 28000000.0, 'theta': 0, 'phi': 0}"
    assert repr(TDBS.create(7).serialize()) == \
        "{'config_id': 7, 'enable': False, 'ele_gain_db': 0, 'com_gain_db': 0.0}"
    assert FBS.create(7.9).config_id == 7 and TDBS.create(-2.5).config_id == -2
    assert TDBS(1).serialize() == {"config_id": 1, "enable": True, "ele_gain_db": 0,
                                   "com_gain_db": 0}
    with pytest.raises(TypeError):
        FBS.create("7")


def test_constants_are_the_documented_limits():
    assert (c.QUARNCORA_RF_FREQ_MIN_KHZ, c.QUARNCORA_RF_FREQ_MAX_KHZ) == (26000000, 29000000)
    assert (c.QUARNCORA_AZ_MAX_DEG, c.QUARNCORA_EL_MAX_DEG) == (60, 30)
    assert (c.QUARNCORA_THETA_MAX_DEG, c.PHI_MAX_DEG) == (90, 360)
    assert c.QUARNCORA_COM_GAIN_MIN_MAX_DB == c.QUARNCORA_ELE_GAIN_MIN_MAX_DB == (0, 5)
    assert c.QUARNCORA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB == (1.5, 6.5)


def phase(**fields):
    return FBS(1, BeamMode.THETA_PHI, fields.pop("freq", 28000000), **fields)


# (build, refusal text or None when accepted)
BOUNDS = [
    (lambda: phase(freq=26000000), None),
    (lambda: phase(freq=29000000.0), None),
    (lambda: phase(freq=29000001), "Frequency must be 26000000-29000000 kHz, got 29000001"),
    (lambda: phase(freq=29000001.0), "Frequency must be 26000000-29000000 kHz, got 29000001.0"),
    (lambda: phase(freq=float("nan")), "Frequency must be 26000000-29000000 kHz, got nan"),
    (lambda: phase(theta_phi_deg=ThetaPhiAngle(0, 0)), None),
    (lambda: phase(theta_phi_deg=ThetaPhiAngle(90, 359.7)), None),
    (lambda: phase(theta_phi_deg=ThetaPhiAngle(-1, 400)), "Theta must be 0 to 90, got -1"),
    (lambda: phase(theta_phi_deg=ThetaPhiAngle(10, 360.5)), "Phi must be 0 to 360, got 360.5"),
    (lambda: phase(az_el_deg=AzElAngle(-60, 30)), None),
    (lambda: phase(az_el_deg=AzElAngle(-61, 99)), "Azimuth must be -60 to 60, got -61"),
    (lambda: phase(az_el_deg=AzElAngle(0, -30.5)), "Elevation must be -30 to 30, got -30.5"),
    (lambda: TDBS(1, com_gain_db=0, ele_gain_db=5), None),
    (lambda: TDBS(1, com_gain_db=5.0, ele_gain_db=0), None),
    (lambda: TDBS(1, com_gain_db=6, ele_gain_db=9), "Com gain must be 0-5, got 6"),
    (lambda: TDBS(1, ele_gain_db=-1), "Element gain must be 0-5, got -1"),
]


@pytest.mark.parametrize("build,refusal", BOUNDS)
def test_bounds_are_inclusive_and_refusals_show_the_value_as_given(build, refusal):
    if refusal is None:
        build()
    else:
        with pytest.raises(ValueError) as err:
            build()
        assert str(err.value) == refusal


@pytest.mark.parametrize("field,value,kind", [
    ("freq", None, TypeError), ("freq", 1, ValueError),
    ("theta_phi_deg", (5,), TypeError), ("az_el_deg", AzElAngle(70, 0), ValueError),
])
def test_every_field_write_is_checked_and_a_refusal_keeps_the_old_value(field, value, kind):
    entry = FBS.create(3)
    before = entry.serialize(), entry.az_el_deg
    with pytest.raises(kind):
        setattr(entry, field, value)
    assert (entry.serialize(), entry.az_el_deg) == before


def test_an_angle_set_directly_keeps_the_mode():
    entry = FBS.create(3)
    entry.az_el_deg = AzElAngle(10, 5)
    assert entry.mode is BeamMode.THETA_PHI and entry.serialize()["theta"] == 0
    assert entry.az_el_deg == AzElAngle(10, 5) and type(entry.az_el_deg) is AzElAngle


def test_phase_update_sets_frequency_direction_and_mode_together():
    entry = FBS.create(3)
    entry.update_element(27000000, az_el_deg=AzElAngle(-20, 10))
    assert entry.serialize() == {"config_id": 3, "freq": 27000000.0, "az": -20, "el": 10}
    assert repr(entry.freq) == "27000000.0" and entry.theta_phi_deg is None
    entry.update_element(freq=26500000, theta_phi_deg=ThetaPhiAngle(30, 90),
                         az_el_deg=AzElAngle(99, 99))  # theta/phi wins, az/el unchecked
    assert (entry.mode, entry.theta_phi_deg, entry.az_el_deg) == \
        (BeamMode.THETA_PHI, (30, 90), None)
    entry.update_element(27500000)  # no angle: direction and mode stay
    assert entry.serialize() == {"config_id": 3, "freq": 27500000.0, "theta": 30, "phi": 90}


@pytest.mark.parametrize("call,kind", [
    (lambda e: e.update_element(30000000, theta_phi_deg=ThetaPhiAngle(1, 1)), ValueError),
    (lambda e: e.update_element(27000000, az_el_deg=AzElAngle(0, 31)), ValueError),
    (lambda e: e.update_element(theta_phi_deg=ThetaPhiAngle(1, 1)), TypeError),
    (lambda e: e.update_element(None), TypeError),
    (lambda e: e.update_element(27000000, phi=3), TypeError),
    (lambda e: e.update_element(27000000, az_el_deg=5), TypeError),
])
def test_a_refused_phase_update_changes_nothing(call, kind):
    entry = FBS.create(3)
    with pytest.raises(kind):
        call(entry)
    assert entry == FBS.create(3)


def test_gain_update_converts_then_assigns_in_order():
    entry = TDBS.create(4)
    entry.update_element(ele_gain_db=2.7, com_gain_db=3)
    assert (entry.ele_gain_db, repr(entry.com_gain_db)) == (2, "3.0")
    entry.update_element(True)
    assert entry.enable is True
    with pytest.raises(ValueError, match="^Com gain must be 0-5, got 7.0$"):
        entry.update_element(enable=False, com_gain_db=7, ele_gain_db=1)
    assert (entry.enable, entry.com_gain_db, entry.ele_gain_db) == (False, 3.0, 2)


@pytest.mark.parametrize("kwargs", [{"enable": 1}, {"com_gain_db": "2"}, {"gain": 1},
                                    {"ele_gain_db": None, "enable": "yes"}])
def test_a_gain_update_of_the_wrong_kind_is_refused_before_any_change(kwargs):
    entry = TDBS.create(4)
    with pytest.raises(TypeError):
        entry.update_element(com_gain_db=1, **kwargs)
    assert entry == TDBS.create(4)


def test_rebuilding_from_records():
    rebuilt = FBS.from_dict({"config_id": 2, "freq": 27000000,
                             "theta_phi_deg": ThetaPhiAngle(5, 6)})
    assert rebuilt.mode is BeamMode.THETA_PHI and rebuilt.az_el_deg is None
    assert repr(rebuilt.freq) == "27000000"
    gain = TDBS.from_dict({"config_id": 9})
    assert (gain.enable, repr(gain.com_gain_db), gain.ele_gain_db) == (True, "0.0", 5)
    with pytest.raises(ValueError, match="got 0.0$"):
        FBS.from_dict({"config_id": 2})
    with pytest.raises(KeyError, match="config_id"):
        TDBS.from_dict({"enable": True})
    with pytest.raises(TypeError):
        FBS.from_dict([("config_id", 1)])


def test_a_saved_entry_comes_back_equal_in_either_mode():
    by_angle = FBS.create(5)
    by_azel = FBS.create(6)
    by_azel.update_element(27000000, az_el_deg=AzElAngle(-10.5, 3))
    gain = TDBS.create(7)
    gain.update_element(enable=True, com_gain_db=2, ele_gain_db=4)
    for entry in (by_angle, by_azel, gain):
        assert type(entry).from_dict(entry.serialize()) == entry


@pytest.mark.parametrize("record", [
    {"config_id": 1, "freq": 27000000},
    {"config_id": 1, "freq": 27000000, "theta_phi_deg": None},
    {"config_id": 1, "freq": 27000000, "az_el_deg": None, "theta": 3},
])
def test_a_record_without_the_direction_its_mode_needs_is_refused(record):
    with pytest.raises((ValueError, KeyError)):
        FBS.from_dict(record)


def test_entries_compare_by_fields_and_kind():
    assert FBS.create(1) == FBS.create(1) and FBS.create(1) != FBS.create(2)
    assert TDBS.create(1) != FBS.create(1) and TDBS.create(1) != {"config_id": 1}
    assert FBS.create(1).validate() is True


def test_the_base_checks_its_argument_then_leaves_the_work_to_each_kind():
    with pytest.raises(TypeError):
        BasePattern.create("x")
    with pytest.raises(NotImplementedError):
        BasePattern.create(1.5)
    with pytest.raises(TypeError):
        BasePattern.from_dict(3)
    with pytest.raises(NotImplementedError):
        BasePattern.from_dict({})
    with pytest.raises(NotImplementedError):
        BasePattern().serialize()
    assert [m.value for m in BeamMode] == ["theta_phi_deg", "az_el_deg"]
