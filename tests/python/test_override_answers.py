"""A driver subclass's operation that the core calls in place of its own must answer a RetType;
any other answer fails the call with a TypeError naming the operation and what it answered,
on the driver and through the facade."""

import logging

import pytest

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import RetCode, RFMode
from orvcore.qexdev import DevQuarnBrio

from beamformer_support import BRIO, make, sim  # noqa: F401


def steer(d):
    return d.setBeamAngle(-5.0, 10, 0)


def set_ic_gains(d):
    return d.setIcChannelGain(1, [1, 2, 3, 4], 2.5)


# Each operation the core asks the driver object for, and a setting that asks it.
OVERRIDES = [
    ("getRFMode", steer),
    ("_checkBeam", steer),
    ("_checkDR", steer),
    ("_setDeviceControl", steer),
    ("_checkIcChannelGain", set_ic_gains),
    ("_checkCommonGain", set_ic_gains),
]

WRONG_ANSWERS = [(None, "NoneType"), (42, "int"), ("OK", "str"),
                 ({"RetCode": RetCode.OK}, "dict")]


def answering(name, answer):
    return type("Answers" + name, (DevQuarnBrio.QuarnBrio28A,),
                {name: lambda self, *args, **kwargs: answer})


@pytest.mark.parametrize("answer, type_name", WRONG_ANSWERS, ids=[t for _, t in WRONG_ANSWERS])
@pytest.mark.parametrize("name, setting", OVERRIDES, ids=[n for n, _ in OVERRIDES])
def test_a_wrong_answer_names_the_override_and_its_type(make, name, setting, answer, type_name):
    d, _ = make(cls=answering(name, answer))
    with pytest.raises(TypeError) as failure:
        setting(d)
    assert str(failure.value) == "%s must return RetType, not %s" % (name, type_name)


class CheckAnsweringInt(DevQuarnBrio.QuarnBrio28A):
    def _checkBeam(self, mode, gain_db, theta, phi, polar):
        return 42


@pytest.fixture
def served_by_check_answering_int():
    native.testing.use_device_class(int(BRIO), __name__, "CheckAnsweringInt")
    yield
    native.testing.reset_device_classes()


def test_through_the_facade_the_call_fails_with_the_type_error(sim, files_dir, caplog,
                                                                served_by_check_answering_int):
    svc = ORVCoreService(working_root=str(files_dir.parent))
    assert svc.initDev("SN1", sim.host, BRIO).RetCode is RetCode.OK
    assert svc.setRFMode("SN1", RFMode.TX).RetCode is RetCode.OK
    caplog.set_level(logging.ERROR)
    ret = svc.setBeamAngle("SN1", -5.0, 10, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: setBeamAngle")
    [record] = [r for r in caplog.records if r.getMessage() == ret.RetMsg]
    error = record.exc_info[1]
    assert (type(error), str(error)) == (TypeError, "_checkBeam must return RetType, not int")
    svc.DeInitDev("SN1")
