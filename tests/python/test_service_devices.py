"""Driver creation, teardown and calling driver operations through the service."""

import gc
import logging
import weakref

import pytest

import service_fakes as fakes
from service_fixtures import DRIVER_TYPE, lines_result, messages
import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import RetType, _RspType
from orvcore.qexdev.device import QEXDevType

GET_SN_EMPTY = ("Invalid parameter: parameters is empty, please input device sn or check this "
                "function exists or not")


def scanned_service(*lines):
    svc = ORVCoreService()
    svc.scanDevices(callback=lambda m, i: lines_result(*lines))
    return svc


def test_init_from_the_scan_table_builds_the_registered_driver(env):
    svc = scanned_service("S1,10.0.0.2,8")
    assert svc.initDev("S1", is_custom_calibration=True).RetCode is RetCode.OK
    driver = fakes.FakeDriver.built["S1"]
    link = env.comm.links["S1"]
    assert (driver.sn, driver.address, driver.devtype) == ("S1", "10.0.0.2", int(DRIVER_TYPE))
    assert driver.connection is link and svc.getDeviceConnection("S1").RetData is link
    assert env.comm.connects == [("S1", "10.0.0.2", DevInterface.LAN)]
    assert driver.init_calls == [True] and str(driver._fw_ver) == "v1.2.11"
    assert link.sent[0][:2] == ("QUERY_FW_VERSION\r\n", _RspType.RSP_STRING)
    assert any(m.startswith("Loading FakeDriver from: <module 'service_fakes'")
               for m in messages(env.log, level=logging.DEBUG))

    again = svc.initDev("S1")
    message = "There is device with the same SN(S1), skip this init"
    assert (again.RetCode, again.RetMsg) == (RetCode.OK, message)
    assert message in messages(env.log, level=logging.WARNING)
    assert fakes.FakeDriver.built["S1"] is driver and len(env.comm.connects) == 1


@pytest.mark.parametrize(
    "dev_type, interface",
    [
        (QEXDevType.DEV_PD_COMPORT, DevInterface.COMPORT),
        (QEXDevType.DEV_RVM_USB, DevInterface.USB),
        (DRIVER_TYPE, DevInterface.LAN),
        (float(DRIVER_TYPE), DevInterface.LAN),
    ],
)
def test_direct_init_reaches_the_device_on_the_interface_of_its_type(env, dev_type, interface):
    native.testing.use_device_class(int(dev_type), "service_fakes", "FakeDriver")
    svc = ORVCoreService()
    assert svc.initDev("S1", "where", dev_type).RetCode is RetCode.OK
    assert env.comm.connects == [("S1", "where", interface)]
    assert fakes.FakeDriver.built["S1"].devtype == int(dev_type)


def test_direct_init_replaces_a_registered_driver(env):
    svc = ORVCoreService()
    svc.initDev("S1", "10.0.0.2", DRIVER_TYPE)
    first = fakes.FakeDriver.built["S1"]
    assert svc.initDev("S1", "10.0.0.3", DRIVER_TYPE).RetCode is RetCode.OK
    assert fakes.FakeDriver.built["S1"] is not first
    assert svc.getDeviceConnection("S1").RetData.address == "10.0.0.3"


def test_an_empty_address_asks_the_scanner_that_saw_the_device(env):
    svc = scanned_service("S1,,8", "S2,,8")
    env.comm.interfaces["S1"] = DevInterface.USB
    assert svc.initDev("S1").RetCode is RetCode.OK
    assert env.comm.connects == [("S1", "", DevInterface.USB)]
    ret = svc.initDev("S2")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")


@pytest.mark.parametrize(
    "call, code, message",
    [
        (("S9",), RetCode.ERROR_SCAN, "CAN NOT find key:'S9' from scan result"),
        (("S1", "refused", DRIVER_TYPE), RetCode.ERROR_DISCONNECT, "Fail to connect device: S1"),
        (("S1", "10.0.0.2", 999), RetCode.ERROR_INIT_OBJECT,
         "Unknown device type for direct init: 999"),
        (("S1", "10.0.0.2", "8"), RetCode.ERROR_INIT_OBJECT,
         "Unknown device type for direct init: 8"),
        (("S7",), RetCode.ERROR_INIT_OBJECT, "Dev init exception"),
        (("../S1", "10.0.0.2", DRIVER_TYPE), RetCode.ERROR_INIT_OBJECT,
         "Invalid serial number: '../S1'"),
        (("S1", "10.0.0.2", QEXDevType.DEV_UD_00E), RetCode.ERROR_INIT_OBJECT,
         "Dev init exception"),
    ],
)
def test_init_refusals_register_nothing(env, call, code, message):
    env.comm.refuse.add("refused")
    # A type whose driver module the build lacks.
    native.testing.use_device_class(int(QEXDevType.DEV_UD_00E), "orvcore.qexdev.DevNotBuilt",
                                    "NotBuilt")
    svc = scanned_service("S7,10.0.0.7,77")
    ret = svc.initDev(*call)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    assert svc.getDeviceConnection(call[0]).RetCode is RetCode.ERROR_GET_SN


def test_a_scanned_type_the_registry_rejects_is_a_logged_init_exception(env):
    svc = scanned_service("S7,10.0.0.7,77")
    ret = svc.initDev("S7")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")
    (record,) = [r for r in env.log.records if r.levelno == logging.ERROR]
    assert record.getMessage() == "Dev init exception" and record.exc_info
    assert env.comm.connects == []


@pytest.mark.parametrize(
    "module, cls",
    [("service_fakes", "NoSuchDriver"), ("no_such_module", "FakeDriver"),
     ("service_fakes", "FailingDriver")],
)
def test_a_driver_that_cannot_be_built_is_a_logged_init_exception(env, module, cls):
    native.testing.use_device_class(int(DRIVER_TYPE), module, cls)
    svc = ORVCoreService()
    ret = svc.initDev("S1", "10.0.0.2", DRIVER_TYPE)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")
    record = [r for r in env.log.records if r.getMessage() == "Dev init exception"][0]
    assert record.levelno == logging.ERROR and record.exc_info
    assert svc.getDeviceConnection("S1").RetCode is RetCode.ERROR_GET_SN


def test_a_failed_driver_initialisation_stays_registered(env):
    svc = ORVCoreService()
    ret = svc.initDev("S1", "10.0.0.2", DRIVER_TYPE, "explode")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")
    assert svc.getDeviceConnection("S1").RetCode is RetCode.OK


def test_deinit_removes_the_driver_and_leaves_the_link(env):
    svc = ORVCoreService()
    svc.initDev("S1", "10.0.0.2", DRIVER_TYPE)
    assert svc.DeInitDev("S1").RetCode is RetCode.OK
    assert "DeInit for S1" in messages(env.log, level=logging.DEBUG)
    assert "S1" in env.comm.links
    for _ in range(2):
        ret = svc.DeInitDev("S1")
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_GET_SN, "[DeInit] Can not find sn: S1")
    ret = svc.getDeviceConnection("S1")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_GET_SN, "Can not find sn: S1")
    assert messages(env.log, level=logging.ERROR) == [
        "[DeInit] Can not find sn: S1", "[DeInit] Can not find sn: S1", "Can not find sn: S1"]


@pytest.fixture
def two_drivers(env):
    svc = ORVCoreService()
    for sn in ("S1", "S2"):
        svc.initDev(sn, "10.0.0." + sn[1], DRIVER_TYPE)
    # Services of earlier tests that sit in reference cycles log their teardown whenever the
    # collector runs; let it run now, not in the middle of the test's own log.
    gc.collect()
    env.log.clear()
    return svc


def test_dispatch_hands_back_the_drivers_own_result(env, two_drivers):
    wrapper = two_drivers.remember
    assert wrapper("S1") is fakes.FakeDriver.built["S1"].token
    assert messages(env.log) == ["Calling func: 'remember()' with ('S1',) and {}"]


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("S1", -6.5, 30, 45), {}),
        (("S1", 1e16, 0.1 + 0.2, -0.0, float("inf"), float("nan"), 2 ** 70, -(2 ** 63)), {}),
        (("S1", True, None, "it's", 'say "hi"', "both ' and \"", "tab\tline\n\\"), {}),
        (("S1",), {"k": 1.5, "text": "a'b", "flag": False}),
        (("S1", "é 中", "\x7f"), {}),  # beyond ASCII: Python's own str()
        (("S1", RetCode.OK, [1, "a"], (2.5,)), {"mode": RetCode.ERROR}),
    ],
)
def test_the_calls_debug_line_shows_its_arguments_as_python_does(env, two_drivers, args, kwargs):
    two_drivers.echo(*args, **kwargs)
    assert messages(env.log)[0] == "Calling func: 'echo()' with %s and %s" % (args, kwargs)


@pytest.mark.parametrize(
    "args, kwargs, driver, received",
    [
        (("S1", 5), {"k": 1}, "S1", [(5,), {"k": 1}]),
        ((), {"sn": "S1", "k": 1}, "S1", [(), {"k": 1}]),
        (("S1", 5), {"sn": "S2"}, "S2", [(5,), {}]),
        (("S1", *range(10)), {"a": 1, "sn": "S2", "b": 2}, "S2",
         [tuple(range(10)), {"a": 1, "b": 2}]),
    ],
)
def test_dispatch_takes_the_serial_number_first_or_by_keyword(
        two_drivers, args, kwargs, driver, received):
    caller_kwargs = dict(kwargs)
    assert two_drivers.echo(*args, **caller_kwargs).RetData == received
    assert caller_kwargs == kwargs


def test_a_wrapper_held_by_its_own_service_is_collected(env):
    class Keeping(ORVCoreService):
        pass

    svc = Keeping()
    svc.kept = svc.remember
    gone = weakref.ref(svc)
    del svc
    gc.collect()
    assert gone() is None


def test_a_wrapper_reads_the_driver_table_when_called(env):
    svc = ORVCoreService()
    wrapper = svc.remember
    assert wrapper("S1").RetCode is RetCode.ERROR_GET_SN
    svc.initDev("S1", "10.0.0.2", DRIVER_TYPE)
    assert wrapper("S1") is fakes.FakeDriver.built["S1"].token


@pytest.mark.parametrize(
    "name, args, code, message",
    [
        ("echo", (), RetCode.ERROR_GET_SN, GET_SN_EMPTY),
        ("echo", ("",), RetCode.ERROR_GET_SN, GET_SN_EMPTY),
        ("echo", (None, 1), RetCode.ERROR_GET_SN, GET_SN_EMPTY),
        ("echo", (0,), RetCode.ERROR_GET_SN, GET_SN_EMPTY),
        ("echo", ("S9",), RetCode.ERROR_GET_SN, "Can not find sn: S9"),
        ("echo", (5,), RetCode.ERROR_GET_SN, "Can not find sn: 5"),
        ("noSuchOperation", ("S1",), RetCode.ERROR_METHOD_NOT_FOUND,
         "Device not support func: 'noSuchOperation'"),
        ("_sendCMD", ("S1", "REBOOT"), RetCode.ERROR_METHOD_NOT_FOUND,
         "Device not support func: '_sendCMD'"),
        ("__init__", ("S1",), RetCode.ERROR_METHOD_NOT_FOUND,
         "Device not support func: '__init__'"),
        ("label", ("S1",), RetCode.ERROR, "Exception from calling: label"),
        ("boom", ("S1",), RetCode.ERROR, "Exception from calling: boom"),
        ("echo", (["S1"],), RetCode.ERROR, "Exception from calling: echo"),
    ],
)
def test_dispatch_failures(env, two_drivers, name, args, code, message):
    ret = two_drivers.__getattr__(name)(*args)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (code, message, None)
    records = env.log.records
    assert records[0].getMessage().startswith("Calling func: '%s()' with " % name)
    assert [(r.levelno, r.getMessage()) for r in records[1:]] == [(logging.ERROR, message)]
    assert bool(records[-1].exc_info) == (code is RetCode.ERROR)


@pytest.mark.parametrize("name, error", [
    ("\udcff", AttributeError),  # no operation's name: no text for the core to look up
    ("x\udcffy", AttributeError),
    (5, TypeError),
])
def test_names_no_operation_can_have_get_pythons_own_answer(two_drivers, name, error):
    with pytest.raises(error) as raised:
        two_drivers.__getattr__(name)
    with pytest.raises(error) as plain:
        object.__getattribute__(two_drivers, name)
    assert str(raised.value) == str(plain.value)
    if isinstance(name, str):
        with pytest.raises(AttributeError):
            getattr(two_drivers, name)


class OwnNamesService(ORVCoreService):
    """A facade subclass with an operation of its own and a property that fails."""

    def echo(self, sn, *args, **kwargs):
        return "own echo"

    @property
    def remember(self):
        raise AttributeError("not here")


@pytest.mark.parametrize("service_class, own_echo",
                         [(ORVCoreService, False), (OwnNamesService, True)])
def test_the_facades_own_names_come_before_driver_operations(env, service_class, own_echo):
    svc = service_class()
    svc.initDev("S1", "10.0.0.1", DRIVER_TYPE)
    assert svc.initDev.__name__ == "initDev" and isinstance(svc.running, bool)
    # A property failing with AttributeError leaves the name to the driver, as Python does.
    assert svc.remember("S1") is fakes.FakeDriver.built["S1"].token
    echo = svc.echo("S1", 5)
    assert (echo == "own echo") if own_echo else (echo.RetData == [(5,), {}])


def test_dispatch_lets_interrupts_through(two_drivers):
    with pytest.raises(KeyboardInterrupt):
        two_drivers.interrupt("S1")
