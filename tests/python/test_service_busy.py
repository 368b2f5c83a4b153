"""Web mode while the instruments are busy: a new callback and the teardown finish however busy
the devices are and whatever the host's callbacks do, and under Ctrl-C the host and the service
agree on which callback each device is on and which devices are gone."""

import contextlib
import logging
import os
import random
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import orvcore._orvcore as native
import service_fakes as fakes
from service_fixtures import DRIVER_TYPE, lines_result
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _webConn
from orvcore.QEXPublic import RetCode

FW = {"QUERY_FW_VERSION": "1.2.11", "QUERY_TEMP": 41}
SNS = ("S1", "S2", "S3")


@pytest.fixture(autouse=True)
def library_web_links(env, monkeypatch):
    """The library's own web links: nothing of Python's runs between the service and the
    host's callback, where a Ctrl-C could land unseen by both."""
    monkeypatch.setattr(fakes, "FakeWebConn", _webConn)


class SlowHost(fakes.RecordingHost):
    """A host that takes a while over every command, the GIL let go as a host waiting on its
    socket lets it go; `hook(sn, payload)` runs once the call is recorded, on its thread."""

    def __init__(self, seconds=0.005, hook=None):
        super().__init__(replies=FW)
        self.seconds, self.hook = seconds, hook
        self.lock = threading.Lock()

    def __call__(self, sn, payload, rsp_type):
        with self.lock:  # the record is appended from many threads
            answer = super().__call__(sn, payload, rsp_type)
        if self.hook:
            self.hook(sn, payload)
        if payload != "disconnect":
            time.sleep(self.seconds)
        return answer

    def told(self):
        return [sn for sn, payload, _ in list(self.calls) if payload == "disconnect"]


def web_service(host, sns=SNS):
    svc = ORVCoreService(web_callback=host, web_client_id="client-1")
    svc.scanDevices(callback=lambda m, i: lines_result(*("%s,10.0.0.%d,8" % (sn, n)
                                                         for n, sn in enumerate(sns))))
    for sn in sns:
        assert svc.initDev(sn).RetCode is RetCode.OK
    return svc


def registered(svc, sns=SNS):
    return [sn for sn in sns if svc.getDeviceConnection(sn).RetCode is RetCode.OK]


def callbacks(svc, sns=SNS):
    return {id(svc.getDeviceConnection(sn).RetData.web_callback) for sn in registered(svc, sns)}


@contextlib.contextmanager
def busy(svc, sns, operation="getTemperature"):
    """One thread per device running `operation` on it over and over, until the block ends."""
    stop = threading.Event()

    def loop(sn):
        for _ in range(100_000):
            if stop.is_set() or getattr(svc, operation)(sn).RetCode is RetCode.ERROR_GET_SN:
                return

    threads = [threading.Thread(target=loop, args=(sn,)) for sn in sns]
    for t in threads:
        t.start()
    try:
        yield
    finally:
        stop.set()
        for t in threads:
            t.join(30)


def finishes(call, seconds=10):
    """Runs `call` on a thread of its own; whether it ended within `seconds`."""
    worker = threading.Thread(target=call, daemon=True)
    worker.start()
    worker.join(seconds)
    return not worker.is_alive()


@pytest.mark.parametrize("count", [2, 4])
def test_new_callbacks_and_the_teardown_finish_while_every_device_is_busy(env, count):
    sns = SNS[:1] + tuple("B%d" % n for n in range(1, count))
    hosts = [SlowHost()]
    svc = web_service(hosts[0], sns)
    with busy(svc, sns):
        for _ in range(4):
            hosts.append(SlowHost())
            assert finishes(lambda: svc._setWebCallback(hosts[-1]))
            assert callbacks(svc, sns) == {id(hosts[-1])}
        time.sleep(0.05)
        assert all(hosts[-1].payloads(sn) for sn in sns)  # the busy devices moved on too
        assert finishes(svc.__del__)
    assert registered(svc, sns) == []
    assert sorted(hosts[-1].told()) == sorted(sns)
    assert all(host.told() == [] for host in hosts[:-1])


def test_a_command_in_flight_ends_on_the_callback_it_began_with(env):
    """The new callback waits for no command in the old host's hands: that command ends
    there, and what starts after the hand-over goes to the new one (so a driver's Python
    method that sends two commands sends its second one there)."""
    native.testing.use_device_class(int(DRIVER_TYPE), "service_fakes", "PairingDriver")
    inside = threading.Event()
    old = SlowHost(seconds=0.2, hook=lambda sn, payload: inside.set())
    svc = web_service(old, ["S1"])
    old.calls.clear()
    inside.clear()  # set by the initialisation's own commands
    new = SlowHost(seconds=0)
    pair = threading.Thread(target=svc.pair, args=("S1", "a"))
    pair.start()
    assert inside.wait(10)
    svc._setWebCallback(new)
    assert pair.is_alive()  # the new callback did not wait for the command in flight
    pair.join(10)
    assert old.payloads() == ["FIRST a\r\n"] and new.payloads() == ["SECOND a\r\n"]
    svc.pair("S1", "b")
    assert new.payloads()[1:] == ["FIRST b\r\n", "SECOND b\r\n"]


@pytest.mark.parametrize("how", ["directly", "on its worker"])
def test_a_host_whose_disconnect_runs_other_devices_operations(env, how):
    """The host refreshes the devices still connected when it hears one is gone."""
    worker = ThreadPoolExecutor(1)
    answers = []

    def refresh(sn, payload):
        if payload != "disconnect":
            return
        others = [s for s in registered(svc) if s != sn]
        poll = lambda: [answers.append(svc.getTemperature(s).RetData) for s in others]  # noqa
        poll() if how == "directly" else worker.submit(poll).result(10)

    host = SlowHost(hook=refresh)
    svc = web_service(host)
    with busy(svc, SNS[1:]):
        assert finishes(svc.__del__)
    worker.shutdown()
    assert host.told() == list(SNS) and registered(svc) == []
    assert answers == [41] * 3  # S2 and S3 after S1, S3 after S2


@pytest.fixture
def presses():
    """Ctrl-C pressed on a timer: `press(delay)`. The handler raises KeyboardInterrupt once
    per press and marks that it did, so a press landing after the operation ended is waited
    for (`heard()`) inside the test's own try."""
    fired = threading.Event()

    def handler(signum, frame):
        fired.set()
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, handler)
    timers = []

    def press(delay):
        fired.clear()
        timers.append(threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT)))
        timers[-1].start()

    def heard():
        for _ in range(10_000):
            if fired.is_set():
                return
            time.sleep(0.001)
        raise AssertionError("the Ctrl-C never arrived")

    yield press, heard
    for t in timers:
        t.join()
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("teardown, told", [
    (lambda svc: svc.DeInitDev("S2"), ["S2"]),
    (lambda svc: svc.__del__(), list(SNS)),
])
def test_a_device_whose_command_is_in_the_hosts_hands_goes_without_waiting(env, teardown, told):
    """The host hears "disconnect" while it still holds the device's command, as it would from
    plain Python; the command in flight ends with its answer, and the device is gone."""
    inside, ending, answers, command = threading.Event(), threading.Event(), [], None

    def slow_s2(sn, payload):
        if threading.current_thread() is command:
            inside.set()
            ending.wait(10)

    host = SlowHost(seconds=0, hook=slow_s2)
    svc = web_service(host)
    command = threading.Thread(target=lambda: answers.append(svc.getTemperature("S2").RetData))
    command.start()
    assert inside.wait(10)
    assert finishes(lambda: teardown(svc), 5)
    assert command.is_alive()
    ending.set()
    command.join(10)
    assert answers == [41]
    assert host.told() == told
    assert registered(svc) == [sn for sn in SNS if sn not in told]


@pytest.fixture
def no_records():
    """Python's logging is not safe against a Ctrl-C: one landing between a handler's lock and
    its try leaves the lock held, and every thread that logs waits for it. The records are
    switched off while the presses may land."""
    logging.getLogger().debug("warms the level caches")
    logging.disable(logging.CRITICAL)
    yield
    logging.disable(logging.NOTSET)


@pytest.mark.parametrize("change", ["new callback", "teardown", "one device"])
def test_a_stop_at_any_moment_leaves_the_host_and_the_service_agreeing(env, presses, no_records,
                                                                      change):
    press, heard = presses
    rng = random.Random(71)
    for run in range(12):
        old = SlowHost(seconds=0.002)
        svc = web_service(old)
        new = SlowHost()
        with busy(svc, SNS):
            time.sleep(0.01)
            try:
                press(rng.uniform(0, 0.03))  # may go off before the change begins
                if change == "new callback":
                    svc._setWebCallback(new)
                elif change == "teardown":
                    svc.__del__()
                else:
                    svc.DeInitDev("S2")
                heard()
            except KeyboardInterrupt:
                pass
        left = registered(svc)
        if change == "new callback":
            assert callbacks(svc) in ({id(old)}, {id(new)}), run
            assert svc.initDev("S4", "10.0.0.9", DRIVER_TYPE).RetCode is RetCode.OK
            assert callbacks(svc, SNS + ("S4",)) == callbacks(svc), run
        else:
            assert sorted(old.told()) == sorted(set(SNS) - set(left)), run
            assert len(old.told()) == len(set(old.told())), run
            assert all(svc.getTemperature(sn).RetData == 41 for sn in left), run
        svc._setWebCallback(None)
