"""A host's callback raising errors whose text runs slow Python (I/O, a sleep, a bare release of
the GIL) while the script ends: the library describes the error where it caught it, so a record
written at exit neither runs Python nor aborts the process, and the line the library's own
stderr writer prints names the error's class as Python's traceback names it. A Ctrl-C landing
in a service's teardown is reported as Python reports one raised in __del__.

The exits run as child processes, several side by side; every run must end as its ending
says, without an abort."""

import concurrent.futures
import gc
import logging
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXUtils import RetType
from orvcore.qexdev.device import QEXDevType

SN = "QC-0001"

# The web-mode facade whose callback answers the initialisation, then raises the host's error.
HOST = textwrap.dedent('''
    import os, random, signal, sys, threading, time
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXUtils import RetType
    from orvcore.qexdev.device import QEXDevType

    READY = {"QUERY_FW_VERSION": "1.0.1", "ExtCtrl_EN?": "0"}
    raising = [None]

    def answer(sn, cmd, rsp):
        if raising[0] is None:
            return RetType(data=READY.get(str(cmd).strip(), "0"))
        raise raising[0]()

    svc = ORVCoreService(web_callback=answer, web_client_id="client-1")
    svc.initDev("%(sn)s", "unused", QEXDevType.DEV_QUARNCORA)
''' % {"sn": SN})

# Daemon threads call the facade, whose callback raises an error of `shape`, until the main
# thread ends by `ending` at a random moment.
EXIT_SCRIPT = textwrap.dedent('''
    import os, random, signal, sys, threading, time
    shape, ending, seed = sys.argv[1:4]
''') + HOST + textwrap.dedent('''
    def writes(self):
        with open(os.devnull, "w") as sink:
            sink.write("host down")
        return "host down"

    def sleeps(self):
        time.sleep(0.001)
        return "host down"

    def yields(self):
        time.sleep(0)
        return "host down"

    def fails(self):
        time.sleep(0)
        raise ValueError("no text")

    class Yielding(type):  # the class's module is read through Python code that yields
        def __getattribute__(cls, name):
            time.sleep(0)
            return type.__getattribute__(cls, name)

    base, text, meta = {
        "text does I/O": (ConnectionError, writes, type),
        "text sleeps": (ConnectionError, sleeps, type),
        "text fails": (ConnectionError, fails, type),
        "name yields": (ConnectionError, yields, Yielding),
        "a stop whose text sleeps": (KeyboardInterrupt, sleeps, type),
    }[shape]
    raising[0] = meta("HostDown", (base,), {"__str__": text})

    def monitor():
        while True:
            try:
                svc.getLoFreq("%(sn)s")
            except BaseException:  # the stop reaches the calling thread
                pass

    for _ in range(3):
        threading.Thread(target=monitor, daemon=True).start()
    time.sleep(random.Random(int(seed)).uniform(0.05, 0.4))
    if ending == "sys.exit":
        sys.exit(0)
    if ending == "exception":
        raise RuntimeError("the script's own failure")
    if ending == "SIGINT":
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
    if ending == "SIGTERM":
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(5)
''' % {"sn": SN})

ENDINGS = {"return": 0, "sys.exit": 0, "exception": 1, "SIGINT": -signal.SIGINT, "SIGTERM": 143}
SHAPES = ["text does I/O", "text sleeps", "text fails", "name yields",
          "a stop whose text sleeps"]
# Before, about 7 in 10 such exits aborted.
RUNS = int(os.environ.get("ORV_EXIT_HOST_ERROR_RUNS", "8"))
SIDE_BY_SIDE = 6


def outcome(args, cwd):
    """(exit code, stderr) of a script; one not ended within two minutes is killed."""
    script = subprocess.Popen([sys.executable, "-c", *args], cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    try:
        _, err = script.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        script.kill()
        _, err = script.communicate()
    return script.returncode, err


@pytest.mark.timeout(300)
@pytest.mark.parametrize("shape", SHAPES)
def test_a_script_ends_while_host_errors_with_slow_text_are_logged(tmp_path, shape):
    runs = [(ending, seed) for ending in ENDINGS for seed in range(RUNS)]

    def run(case):
        ending, seed = case
        folder = tmp_path / f"{ending}-{seed}"
        folder.mkdir()
        return ending, *outcome([EXIT_SCRIPT, shape, ending, str(seed)], folder)

    with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
        finished = list(pool.map(run, runs))
    ended = [(ending, code, err[-800:]) for ending, code, err in finished
             if code != ENDINGS[ending] or "terminate called" in err]
    assert not ended, f"{len(ended)} of {len(finished)} runs ended otherwise, the first: {ended[0]}"
    for _, _, err in finished:
        assert "error_already_set" not in err and "pybind11" not in err
        for line in err.splitlines():
            if line.startswith("Traceback: "):  # the library's own writer, after the exit hooks
                assert line.startswith("Traceback: HostDown"), line


# Registered before the library is imported, the script's own exit hook runs after the
# library's, which hands the records to its own stderr writer.
ATEXIT_SCRIPT = textwrap.dedent('''
    import atexit, time
    atexit.register(lambda: each())
''') + HOST + textwrap.dedent('''
    class HostDown(ConnectionError):
        def __str__(self):
            time.sleep(0)
            return "host down"

    class Remote(ConnectionError):
        pass

    Remote.__module__ = "lab"

    class Mute(ConnectionError):
        def __str__(self):
            raise ValueError("no text")

    class Empty(ConnectionError):
        pass

    class Unreadable(type):
        def __getattribute__(cls, name):
            if name == "__module__":
                raise RuntimeError("no module")
            return type.__getattribute__(cls, name)

    NoModule = Unreadable("NoModule", (ConnectionError,), {})

    def each():
        for raised in (HostDown, lambda: Remote("remote down"), Mute, Empty, KeyError,
                       lambda: NoModule("x")):
            raising[0] = raised
            svc.getLoFreq("%(sn)s")
''' % {"sn": SN})


def test_the_stderr_line_of_a_record_written_at_exit_names_the_pythons_class(tmp_path):
    code, err = outcome([ATEXIT_SCRIPT], tmp_path)
    assert code == 0, err
    lines = [line for line in err.splitlines() if line.startswith("Traceback: ")]
    # As Python's traceback ends: the module but for __main__ and builtins ("<unknown>" where
    # it cannot be read); the text, or the note of a str() that failed; the class alone for an
    # empty text. The last is the module-level service's teardown at exit: the host, told
    # "disconnect", raises the last error again.
    assert lines == ["Traceback: HostDown: host down", "Traceback: lab.Remote: remote down",
                     "Traceback: Mute: <exception str() failed>", "Traceback: Empty",
                     "Traceback: KeyError", "Traceback: <unknown>.NoModule: x",
                     "Traceback: <unknown>.NoModule: x"]


@pytest.fixture
def unraisable(monkeypatch):
    heard = []
    monkeypatch.setattr(sys, "unraisablehook", heard.append)
    return heard


class StopOnce(logging.Handler):
    """Raises a Ctrl-C from the first record of the service's teardown, as a signal landing
    in a handler's code does."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.raised = None

    def emit(self, record):
        if self.raised is None and record.getMessage() == "DeInit ORVCore Service":
            self.raised = KeyboardInterrupt("in the handler")
            raise self.raised


def torn_down_in_log_record(request):
    handler = StopOnce()
    logging.getLogger().addHandler(handler)
    request.addfinalizer(lambda: logging.getLogger().removeHandler(handler))
    return ORVCoreService(), lambda: handler.raised


def torn_down_in_disconnect(request):
    raised = []

    def answer(sn, cmd, rsp):
        if str(cmd) == "disconnect":
            raised.append(KeyboardInterrupt("told of the teardown"))
            raise raised[-1]
        return RetType(data={"QUERY_FW_VERSION": "1.0.1"}.get(str(cmd).strip(), "0"))

    svc = ORVCoreService(web_callback=answer, web_client_id="client-1")
    svc.initDev(SN, "unused", QEXDevType.DEV_QUARNCORA)
    return svc, lambda: raised[0]


@pytest.mark.parametrize("made", [torn_down_in_log_record, torn_down_in_disconnect],
                         ids=["the teardown's log record", "the host's disconnect"])
def test_a_stop_raised_in_a_services_teardown_reaches_the_unraisable_hook(
        request, tmp_path, monkeypatch, unraisable, made):
    monkeypatch.chdir(tmp_path)
    svc, stop = made(request)
    del svc
    gc.collect()
    assert len(unraisable) == 1
    heard = unraisable[0]
    assert heard.exc_type is KeyboardInterrupt and heard.exc_value is stop()
    assert heard.object == "ORVCoreService teardown"
    assert heard.exc_traceback is not None


class _Lab(ORVCoreService):
    pass


class _LabWithDel(ORVCoreService):
    def __del__(self):
        ORVCoreService.__del__(self)


@pytest.mark.parametrize("cls", [_Lab, _LabWithDel])
def test_a_subclass_is_torn_down_by_the_del_it_has(request, tmp_path, monkeypatch, unraisable, cls):
    # The service's own teardown reports a stop as its own; a subclass's __del__ is Python's
    # to call, and what escapes it is reported as Python reports it.
    monkeypatch.chdir(tmp_path)
    handler = StopOnce()
    logging.getLogger().addHandler(handler)
    request.addfinalizer(lambda: logging.getLogger().removeHandler(handler))
    svc = cls()
    del svc
    gc.collect()
    assert [heard.exc_value for heard in unraisable] == [handler.raised]
    expected = "ORVCoreService teardown" if cls is _Lab else _LabWithDel.__del__
    assert unraisable[0].object == expected


@pytest.mark.parametrize("other", [5, None, RetType()], ids=["int", "None", "another class"])
def test_the_services_del_refuses_another_classs_object_as_python_would(other):
    with pytest.raises(TypeError, match=r"^descriptor '__del__' for 'ORVCoreService' objects "
                                        r"doesn't apply to a '[\w.]+' object$"):
        ORVCoreService.__del__(other)


class _NotText(ConnectionError):
    def __str__(self):
        return 5


class _Recursing(ConnectionError):
    def __str__(self):
        return str(self)


class _StopInText(ConnectionError):
    def __str__(self):
        raise KeyboardInterrupt("while its text was taken")


@pytest.fixture
def web_svc(tmp_path, monkeypatch):
    """A web-mode facade whose callback raises what `raising[0]` holds, once initialised."""
    monkeypatch.chdir(tmp_path)
    raising = [None]

    def answer(sn, cmd, rsp):
        if raising[0] is None:
            return RetType(data={"QUERY_FW_VERSION": "1.0.1"}.get(str(cmd).strip(), "0"))
        raise raising[0]

    svc = ORVCoreService(web_callback=answer, web_client_id="client-1")
    svc.initDev(SN, "unused", QEXDevType.DEV_QUARNCORA)
    yield svc, raising
    raising[0] = None  # the teardown, whenever the collector comes to it, raises nothing


@pytest.mark.parametrize("error", [_NotText(), _Recursing(), ConnectionError("bad \udcff byte")],
                         ids=["str() not text", "str() recursing", "a lone surrogate"])
def test_an_error_whose_name_or_text_cannot_be_taken_is_still_the_failure(web_svc, caplog,
                                                                           error):
    svc, raising = web_svc
    raising[0] = error
    caplog.set_level(logging.ERROR)
    assert svc.getLoFreq(SN).RetMsg == "Exception from calling: getLoFreq"
    assert caplog.records[-1].exc_info[1] is error


def test_a_stop_raised_while_the_errors_text_is_taken_is_the_stop(web_svc):
    svc, raising = web_svc
    raising[0] = _StopInText()
    with pytest.raises(KeyboardInterrupt, match="while its text was taken"):
        svc.getLoFreq(SN)
