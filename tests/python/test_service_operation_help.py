"""What help() and inspect show for driver operations called through the service by name."""

import inspect
import pydoc
import subprocess
import sys
import textwrap

import pytest

from service_fixtures import DRIVER_TYPE
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import RetCode
from orvcore.qexdev.device import QEXDevType, getDevClassInfo


def driver_classes():
    classes = []
    for dev_type in QEXDevType:
        module, name = getDevClassInfo(dev_type)
        if getattr(module, name) not in classes:
            classes.append(getattr(module, name))
    return classes


def operation_names():
    return sorted({name for cls in driver_classes() for name in dir(cls)
                   if not name.startswith("_") and callable(getattr(cls, name))})


def help_text(obj):
    return pydoc.render_doc(obj, renderer=pydoc.plaintext)


def doc_body(operation):
    """The driver's own text below its compiled parameter line."""
    return inspect.cleandoc(operation.__doc__).partition("\n\n")[2].splitlines()[0]


@pytest.fixture
def service(tmp_path):
    return ORVCoreService(working_root=str(tmp_path))


def test_every_operation_of_every_family_is_documented_with_the_serial_number_first(service):
    names = operation_names()
    assert len(names) > 100
    for name in names:
        operation = getattr(service, name)
        parameters = list(inspect.signature(operation).parameters)
        text = help_text(operation)
        assert parameters[0] == "sn" and f"{name}(sn" in text, name
        for cls in driver_classes():
            own = getattr(cls, name, None)
            if callable(own):
                assert doc_body(own) in text, (name, cls.__name__)


@pytest.mark.parametrize(
    "name, shown, phrase",
    [
        # one text for the two drivers that offer it, from a compiled operation's text
        ("setLOFreq", "(sn, freq)", "LO frequency in kHz"),
        # a default no literal spells: the member's name
        ("getBeamGainList", "(sn, polar=POLARIZATION.DUAL)", "Returns:"),
        # a table manager's operation the drivers forward
        ("getDR", "(sn, rf_mode=None)", "gain dynamic range"),
        # drivers taking different parameters: each one's, under the classes that take them
        ("getRFMode", "(sn, *args, **kwargs)", "getRFMode(sn, slots=[1, 2, 3, 4])"),
        ("setBeamAngle", "(sn, *args, **kwargs)", "polar=POLARIZATION.DUAL"),
        # no driver class offers it, but a command table may
        ("QUERY_NOTHING", "(sn, *args, **kwargs)", "command-table entry"),
    ],
)
def test_help_shows_the_drivers_text_and_the_call_as_the_service_takes_it(
        service, name, shown, phrase):
    operation = getattr(service, name)
    assert str(inspect.signature(operation)) == shown
    text = help_text(operation)
    assert f"{name}{shown}" in text and phrase in text
    assert "ERROR_GET_SN" in operation.__doc__
    assert (operation.__name__, operation.__qualname__) == (name, f"ORVCoreService.{name}")


def test_a_signature_binds_the_calls_the_service_accepts(service):
    signature = inspect.signature(service.setLOFreq)
    assert signature.bind("SN1", 5).arguments == {"sn": "SN1", "freq": 5}
    assert signature.bind(sn="SN1", freq=5).arguments == {"sn": "SN1", "freq": 5}
    with pytest.raises(TypeError):
        signature.bind("SN1")


def test_the_documented_operation_still_calls_as_before(env):
    class Facade(ORVCoreService):
        pass

    svc = Facade()
    svc.initDev("S1", "10.0.0.1", DRIVER_TYPE)
    echo = svc.echo
    assert echo.__qualname__ == "test_the_documented_operation_still_calls_as_before.<locals>." \
        "Facade.echo"

    class Holder:
        held = echo  # reached through an instance, it is not bound to it

    assert Holder().held is echo and Holder.held is echo
    assert Holder().held("S1", 5).RetData == [(5,), {}]
    assert echo("S9").RetCode is RetCode.ERROR_GET_SN


EXIT_SCRIPT = textwrap.dedent('''
    import inspect, pydoc, sys, tempfile, threading, time
    from orvcore.ORVCoreService import ORVCoreService

    svc = ORVCoreService(working_root=tempfile.mkdtemp(dir='.'))  # the test's own folder

    def reader():
        while True:
            for name in ("setLOFreq", "getRFMode", "QUERY_NOTHING"):
                pydoc.render_doc(getattr(svc, name), renderer=pydoc.plaintext)
                inspect.signature(getattr(svc, name))

    for _ in range(3):
        threading.Thread(target=reader, daemon=True).start()
    time.sleep(float(sys.argv[1]))
''')


def test_threads_reading_the_help_let_the_interpreter_exit(tmp_path):
    runs = [subprocess.Popen([sys.executable, "-c", EXIT_SCRIPT, str(0.02 * (i % 10))],
                             cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for i in range(20)]
    for run in runs:
        try:
            _, err = run.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            run.kill()
            _, err = run.communicate()
        assert run.returncode == 0, err.decode(errors="replace")[-2000:]
