"""The updater as a program (python -m orvcore.QEXDFU) and what loading the module does. Runs
that scan do so only on the scanning side of a private test LAN, against the simulated
instrument of tests/sim/dfu_instrument.py."""

import json
import re
import subprocess
import sys

import pytest

from dfu_support import BAD_WAITS, container, header
from lan_netns import SIM

PY = sys.executable
QUERY = "QUERY_FW_VERSION \n\r"
ENTRY = [("CMD", QUERY), ("CMD", "IAPEnable 1 \n\r"), ("CMD", "SystemReboot \n\r"),
         ("REBOOT", "boot loader")]
FRAME = "\n" + "*" * 71 + "\n"  # as read in text mode, where CR LF becomes LF


def updater(*words):
    return subprocess.run([PY, "-m", "orvcore.QEXDFU", *words], capture_output=True, text=True,
                          timeout=30)


def python(code):
    return subprocess.run([PY, "-c", code], capture_output=True, text=True, timeout=30)


# ---- without a network --------------------------------------------------------------------

def test_help_lists_the_options_in_order():
    done = updater("-h")
    assert done.returncode == 0, done.stderr
    usage = done.stdout.split("\n\n")[0]
    assert re.search(r"\[-h\] \[--dfu DFU\] \[--sn SN\] \[--ip IP\]", usage), usage
    for option, text in (("--dfu DFU", "DFU mode: image path or url"), ("--sn SN", "The SN to DFU"),
                         ("--ip IP", "The IP Address to DFU")):
        assert re.search(rf"{option}\s+{text}", done.stdout), done.stdout


@pytest.mark.parametrize("words", [["--bogus"], ["--dfu"], ["--sn", "S1", "--ip"]])
def test_rejected_options_end_with_status_2(words):
    done = updater(*words)
    assert done.returncode == 2
    assert done.stderr.startswith("usage:") and "error:" in done.stderr


def test_even_word_count_prints_the_help_and_fails_before_any_scan():
    done = updater("--dfu=x.tbin")
    assert done.returncode == 255
    assert done.stdout.startswith("usage:") and "--ip IP" in done.stdout
    assert "Scan device via" not in done.stdout


@pytest.mark.parametrize("then", [
    "import orvcore.QEXDFU",
    "import runpy; sys.argv[1:] = ['-h']; runpy.run_module('orvcore.QEXDFU', run_name='__main__')",
], ids=["application import", "command line"])
def test_a_sibling_that_fails_to_load_ends_the_process(then):
    done = python("import sys; sys.modules['orvcore.QEXCommService'] = None; "
                  f"{then}; print('went on')")
    assert done.returncode == 255
    assert "went on" not in done.stdout and "usage:" not in done.stdout
    assert "Traceback" in done.stderr and "orvcore.QEXCommService" in done.stderr


def test_loading_configures_root_logging_once_and_leaves_the_search_path():
    fresh = python("import sys, logging; before = list(sys.path); import orvcore.QEXDFU as m; "
                   "logging.getLogger('DFU').info('hello'); "
                   "print(sys.path == before, m.__all__, m._DFUH is m._DFU_HEADER)")
    lines = fresh.stdout.splitlines()
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - DFU \[INFO\] hello", lines[0])
    assert lines[1] == "True ['QEXDFU', 'getCurrentFirewall'] True"

    # An application that configured logging first keeps its own configuration.
    own = python("import logging, sys; "
                 "logging.basicConfig(stream=sys.stdout, format='APP %(message)s'); "
                 "import orvcore.QEXDFU; log = logging.getLogger('DFU'); "
                 "log.info('quiet'); log.warning('loud')")
    assert own.stdout == "APP loud\n", own.stdout + own.stderr


# ---- in the private LAN -------------------------------------------------------------------

def run_update(lan, tmp_path, sim_args=(), words=None, times=(), limit=60):
    """Updates the simulated instrument through the command line, with the image header's
    `times` changed; returns the run (ended within `limit` seconds) and what the instrument
    saw."""
    address = lan.instrument_addresses[0]
    sim = lan.start("dfu_instrument.py", "--host", address, "--discovery", *sim_args)
    times = {"reboot_time": 5, "update_time": 10, **dict(times)}
    image = container(tmp_path, hdr=header(fw_ver="1.3.0", **times))
    if words is None:
        words = ["--dfu", image, "--sn", "QA-DFU-001", "--ip", address]
    words = [w.replace("ADDRESS", address) for w in words]
    done = lan.run_scanning([PY, str(SIM / "dfu_cli_job.py"), "10", *words], capture_output=True,
                            text=True, timeout=limit)
    seen, _ = sim.communicate(timeout=15)
    return done, [tuple(json.loads(line)) for line in seen.splitlines() if line.strip()]


BACK = [("WRQ", "hello.txt"), ("IMAGE", "ok")]


@pytest.mark.parametrize("sim_args, words, status, messages, events", [
    ((), None, 0, [FRAME + "DFU processing succeeded" + FRAME,
                   "[DFU] Done! FW version after upgraded: v1.2.11 -> v1.3.0",
                   "version windows of the image not checked"],
     ENTRY + BACK + [("RUNNING", "1.3.0"), ("CMD", QUERY)]),
    (("--in-boot-loader",), None, 0, ["Device already in DFU mode",
                                      "[DFU] Done! FW version after upgraded:  -> v1.3.0"],
     BACK + [("RUNNING", "1.3.0"), ("CMD", QUERY)]),
    (("--fault", "refuse-image"), None, 255, ["DFU transmission failed"],
     ENTRY + [("WRQ", "hello.txt"), ("IMAGE", "refused")]),
    (("--fault", "old-version"), None, 255, ["Post DFU check failed"],
     ENTRY + BACK + [("RUNNING", "1.2.11"), ("CMD", QUERY)]),
    (("--fault", "never-returns"), None, 255,
     ["[DFU] FW version verification failed after retries", "Post DFU check failed"],
     ENTRY + BACK + [("SILENT", "")]),
    (("--new-fw", "1.3.x"), None, 255,
     ["[DFU] FW version after upgrade 1.3.x differs from the image's 1.3.0",
      "Post DFU check failed"],
     ENTRY + BACK + [("RUNNING", "1.3.x"), ("CMD", QUERY)]),
    (("--new-fw", "1.3.0.0"), None, 0,
     [FRAME + "DFU processing succeeded" + FRAME,
      "[DFU] Done! FW version after upgraded: v1.2.11 -> v1.3.0"],
     ENTRY + BACK + [("RUNNING", "1.3.0.0"), ("CMD", QUERY)]),
    (("--fault", "refuse-entry"), None, 255,
     ["[DFU] Device refused to enter DFU mode: IAPEnable 1 -> ERR",
      "Device did not enter DFU mode"],
     [("CMD", QUERY), ("CMD", "IAPEnable 1 \n\r")]),
    ((), ["--ip", "ADDRESS"], 255, ["Invalid DFU header"], []),
    ((), [], 255, ["Can not find device to DFU"], []),
], ids=["update", "in boot loader", "image refused", "old version back", "never returns",
        "version not stated cleanly", "fourth part zero", "entry refused", "no image",
        "nothing asked"])
def test_update_through_the_command_line(private_lan, tmp_path, sim_args,
                                         words, status, messages, events):
    done, seen = run_update(private_lan(), tmp_path, sim_args, words)
    assert done.returncode == status, done.stdout + done.stderr
    for message in messages:
        assert message in done.stdout, done.stdout
    assert seen == events
    assert "Sending image" not in done.stdout  # piped: no progress line
    assert ("DFU processing succeeded" in done.stdout) == (status == 0)


# Every wait of the header the run would meet, with each value no wait can take; a transfer
# time-out of 0 would give no reply time at all.
HEADER_WAITS = [pytest.param(entry, bad.values[0], id=f"{entry}={bad.id}")
                for entry in ("reboot_time", "update_time") for bad in BAD_WAITS] + [
    pytest.param("transmit_timeout", value, id=f"transmit_timeout={value}")
    for value in (float("nan"), 1e300, 0)]


@pytest.mark.parametrize("entry, value", HEADER_WAITS)
def test_a_header_wait_no_instrument_can_take_ends_the_run_before_any_command(
        private_lan, tmp_path, entry, value):
    # A refused run takes a few seconds: the limit only catches one that never ends.
    done, seen = run_update(private_lan(), tmp_path, times={entry: value}, limit=30)
    assert done.returncode == 255, done.stdout + done.stderr
    assert f'header "{entry}"' in done.stdout and "Invalid DFU header" in done.stdout
    assert "Traceback" not in done.stderr
    assert seen == []
