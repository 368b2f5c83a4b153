"""Interrupt and exit requests reach the caller: a KeyboardInterrupt, SystemExit or
GeneratorExit raised by Python code the core calls leaves the operation unchanged, whatever is
logged, and a Ctrl-C during one of the core's waits or transfers ends it at once."""

import itertools
import logging
import time

import pytest

import orvcore._orvcore as native
import orvcore.QEXDFU as dfu_module
import service_fakes as fakes
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _ComPortConn, _TCPConn
from orvcore.QEXFpga import FpgaTool
from orvcore.db.QEXDBQueryer import DBQueryer
from orvcore.QEXPublic import RetCode, RFMode, UD_REF
from orvcore.QEXUtils import RetType, _RspType, _Utils
from orvcore.qexdev.QEXTableManager import BTModeFilter, CalibrationTableManager
from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper

from converter_fixtures import make, module, link, udc  # noqa: F401
from ctrl_c import interrupted
from dfu_support import target
from serial_detector import SerialDetector
from service_fixtures import DRIVER_TYPE
from tcp_instrument import BASE_DIALOGUE, SILENT, Dialogue, TcpInstrument
from test_dfu_transmit import address, firewall, loader, make_dfu  # noqa: F401

STOPS = [KeyboardInterrupt, SystemExit, GeneratorExit]
LIBRARY_LOGGERS = ["ORVCoreService", "Comm", "BeamMgr", "DFU", "QEXDevice"]


class StoppingDriver(fakes.FakeDriver):
    """Raises the exception class it is handed: at set-up (as `is_custom_calibration`) or in
    an operation."""

    def _instanceInit(self, is_custom_calibration):
        if isinstance(is_custom_calibration, type):
            raise is_custom_calibration()
        return super()._instanceInit(is_custom_calibration)

    def halt(self, kind):
        raise kind()


class ReconnectStops(_TCPConn):
    """A link whose reconnect inside sendCmd raises `stop`."""

    stop = None

    def initConnection(self, *args):
        if self.stop is not None:
            raise self.stop()
        return super().initConnection(*args)


def raiser(kind):
    def callback(*args, **kwargs):
        raise kind()
    return callback


@pytest.fixture(params=["logging on", "logging disabled", "library loggers above ERROR"])
def logging_state(request):
    if request.param == "logging disabled":
        logging.disable(logging.CRITICAL)
    levels = {name: logging.getLogger(name).level for name in LIBRARY_LOGGERS}
    if request.param == "library loggers above ERROR":
        for name in LIBRARY_LOGGERS:
            logging.getLogger(name).setLevel(logging.CRITICAL)
    yield request.param
    logging.disable(logging.NOTSET)
    for name, level in levels.items():
        logging.getLogger(name).setLevel(level)


@pytest.fixture
def facade(env):
    native.testing.use_device_class(int(DRIVER_TYPE), __name__, "StoppingDriver")
    svc = ORVCoreService()
    return svc


@pytest.fixture
def silent_instrument():
    with TcpInstrument(Dialogue(BASE_DIALOGUE, {"HUSH": SILENT})) as sim:
        yield sim


def through_dispatch(request, kind):
    svc = request.getfixturevalue("facade")
    assert svc.initDev("S1", "10.0.0.2", DRIVER_TYPE).RetCode is RetCode.OK
    svc.halt("S1", kind)


def through_init_dev(request, kind):
    request.getfixturevalue("facade").initDev("S1", "10.0.0.2", DRIVER_TYPE, kind)


def through_link_retry(request, kind):
    conn = ReconnectStops(request.getfixturevalue("silent_instrument").host)
    assert conn.initConnection()
    conn.closeConnection()
    conn.stop = kind
    conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING)


def through_scan_callback(request, kind):
    request.getfixturevalue("facade").scanDevices(callback=raiser(kind))


def through_table_callback(request, kind):
    request.getfixturevalue("loaded")._getBatchBeamPattern(BTModeFilter.TX, raiser(kind))


def through_pickled_fields(request, kind):
    class FieldsStop(fakes.FakeDriver):
        __dict__ = property(raiser(kind))

    FieldsStop("S1", "10.0.0.2", 8, fakes.FakeLink("10.0.0.2")).__getstate__()


def through_progress_callback(request, kind):
    request.getfixturevalue("loader")()
    dfu = request.getfixturevalue("make_dfu")(request.getfixturevalue("address"), b"x" * 2000)
    dfu.transmit(check_firewall=False, progress_callback=raiser(kind))


@pytest.mark.parametrize("kind", STOPS)
@pytest.mark.parametrize("path", [through_dispatch, through_init_dev, through_link_retry,
                                  through_scan_callback, through_table_callback,
                                  through_pickled_fields, through_progress_callback])
def test_a_stop_raised_in_python_reaches_the_caller(request, logging_state, path, kind):
    with pytest.raises(kind) as raised:
        path(request, kind)
    # The very exception Python raised, with its own traceback, not a copy.
    assert raised.value.__traceback__ is not None
    assert type(raised.value) is kind


def test_a_log_handler_that_stops_stops_the_operation(silent_instrument):
    class Stopping(logging.Handler):
        def emit(self, record):
            if record.getMessage() == "Socket disconnected, reconnecting":
                raise KeyboardInterrupt()

    comm = logging.getLogger("Comm")
    handler, level = Stopping(), comm.level
    comm.addHandler(handler)
    comm.setLevel(logging.INFO)
    try:
        conn = _TCPConn(silent_instrument.host)
        assert conn.initConnection()
        conn.closeConnection()
        with pytest.raises(KeyboardInterrupt):
            conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING)
    finally:
        comm.removeHandler(handler)
        comm.setLevel(level)
    assert conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING).RetCode is RetCode.OK


def test_a_stop_in_a_log_handler_of_a_call_that_then_fails_is_raised_by_that_call():
    class StopOnce(logging.Handler):
        def emit(self, record):
            comm.removeHandler(self)
            raise KeyboardInterrupt()

    comm = logging.getLogger("Comm")
    handler = StopOnce()
    comm.addHandler(handler)
    try:
        with pytest.raises(KeyboardInterrupt):  # nothing listens: each attempt fails, logged
            FpgaTool(address="127.0.0.1", port=9)
    finally:
        comm.removeHandler(handler)
    # Kept, it went off here, in a call the user made after the stop was over.
    with pytest.raises(ConnectionError):
        FpgaTool(address="127.0.0.1", port=9)


def test_a_stop_kept_from_one_log_handler_is_not_raised_in_a_later_handlers_own_call():
    # The later handler runs only because records of the call wait for a lock to be let go;
    # its guard against its own failures must not swallow the first handler's stop.
    emits, seen = [], []

    class StopThenCallTheLibrary(logging.Handler):
        def emit(self, record):
            emits.append(record)
            if len(emits) == 1:
                raise KeyboardInterrupt()
            if len(emits) == 2:
                try:
                    FpgaTool(address="127.0.0.1", port=9)
                except BaseException as error:
                    seen.append(type(error))

    comm = logging.getLogger("Comm")
    handler = StopThenCallTheLibrary()
    comm.addHandler(handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            FpgaTool(address="127.0.0.1", port=9)
    finally:
        comm.removeHandler(handler)
    assert len(emits) > 1, "the fault needs a second record run with the first"
    assert seen == [ConnectionError]


@pytest.fixture
def real_time():
    native.testing.use_clock(None)
    yield
    native.testing.use_clock(None)


@pytest.fixture
def boot_loader_peers(monkeypatch):
    class Service:
        def connectDevice(self, sn, address, interface):
            return RetType()

        def sendDevice(self, sn, cmd, rsp):
            return RetType(data="v1.2.0")

        def disConnDevice(self, sn):
            return RetType()

    monkeypatch.setattr(dfu_module, "QEXCommService", Service)


@pytest.mark.parametrize("records", [True, False])
def test_ctrl_c_ends_a_silent_exchange_and_the_link_works_again(silent_instrument, records):
    conn = _TCPConn(silent_instrument.host)
    assert conn.initConnection()
    if not records:
        logging.disable(logging.CRITICAL)
    try:
        assert interrupted(lambda: conn.sendCmd("HUSH\r\n", _RspType.RSP_STRING)) < 1.0
    finally:
        logging.disable(logging.NOTSET)
    reply = conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING)
    assert reply.RetCode is RetCode.OK and reply.RetData.startswith("ORV,SIM-TCP")


def test_ctrl_c_ends_the_reboot_wait(boot_loader_peers, real_time):
    dfu = target()
    assert interrupted(lambda: dfu.setToDFUMode(["SystemReboot \n\r"], reboot_time=30)) < 1.0


def test_ctrl_c_ends_the_lock_wait_and_the_module_answers_again(udc, module, real_time):
    module.external_signal = False
    assert interrupted(lambda: udc.setRefSource(UD_REF.EXTERNAL, 10000, 30)) < 1.0
    assert udc.getRefConfig().RetCode is RetCode.OK


def test_ctrl_c_ends_the_wait_for_a_busy_module_and_it_answers_again(udc, module, link,
                                                                     real_time):
    module.now = time.monotonic
    module.busy_after_set = 3600
    link.setConnTimeout(60)
    assert interrupted(lambda: udc.setUDFreq(25000000, forceSend=True)) < 1.0
    module.busy_after_set = 0
    assert udc.getUDFreq().RetData["UDFreq"] == 25000000


@pytest.mark.parametrize("fault, size", [
    ("silence", 2000),  # every wait for an acknowledgement runs to its time-out
    (None, 64 << 20),  # acknowledged at once, block after block: no wait to end
])
def test_ctrl_c_ends_a_transfer(make_dfu, firewall, loader, address, fault, size):
    loader(fault)
    dfu = make_dfu(address, b"\x5a" * size)
    assert interrupted(lambda: dfu.transmit(check_firewall=False, timeout=5)) < 1.0



def test_ctrl_c_ends_a_serial_write_the_device_does_not_take(real_time):
    with SerialDetector() as detector:
        conn = _ComPortConn(devPort=detector.port)
        assert conn.initConnection() is True
        detector.stalled = True
        try:  # the write's own limit is 18 s
            assert interrupted(lambda: conn.sendCmd("x" * 200_000 + "\n")) < 1.0
            detector.resume()
            reply = conn.sendCmd('{"CmdId": 4, "Data": [28]}\n', _RspType.RSP_INT)
            assert (reply.RetCode, reply.RetData) == (RetCode.OK, 0.512)
        finally:
            conn.closeConnection()


def test_ctrl_c_ends_a_table_database_query(table_db):
    table_db.silent = True
    native.testing.set_db_request_timeout(10)
    assert interrupted(lambda: DBQueryer("calibration").queryDB({})) < 1.0


class EndlessList(list):
    """A list whose own iteration never ends, as a generator of readings may not."""

    def __iter__(self):
        return itertools.count()


# What walks a caller's iterable item by item, as a Python loop over it would: a Ctrl-C ends
# it there too, where it ran on, growing, deaf to it.
ENDLESS_WALKS = {
    "deep size": lambda: _Utils._get_deep_size(EndlessList([1])),
    "table from lines": lambda: CalibrationTableManager("SN1", 28, lambda: (1, 1, 4)).parse(
        28, itertools.repeat("28,0,0\n")),
    "supported hardware versions": lambda: fakes.FakeDriver(
        "S1", "10.0.0.2", 8, fakes.FakeLink("10.0.0.2")).checkHWVersion(EndlessList()),
    # A list is converted whole first; the reset then walks it, long enough to take seconds.
    "a keeper's tables reset per mode": lambda: QuarnCoraLobeTableKeeper()._initialize_beam_table(
        [RFMode.TX, RFMode.RX] * 300_000),
}


@pytest.mark.parametrize("walk", ENDLESS_WALKS.values(), ids=ENDLESS_WALKS.keys())
def test_a_walk_over_an_endless_iterable_ends_at_ctrl_c(walk):
    assert interrupted(walk, delay=0.2) < 1.0


def test_a_loop_that_logs_under_a_lock_without_waiting_ends_at_ctrl_c():
    """A link with no address retries its connect as often as it is asked, each attempt failing
    at once with a record: no wait of its own ever asks, the records must."""
    conn = _TCPConn(None)
    assert interrupted(lambda: conn.initConnection(2**62), delay=0.2) < 1.0
