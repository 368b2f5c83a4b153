"""The update object's own steps against a simulated instrument on a loopback address: the
real communication service, TCP link and TFTP transfer, with a manual clock for the waits."""

import logging
import re
import time

import pytest

from dfu_support import container, header
from dfu_instrument import DfuInstrument
from tcp_instrument import Shapes
from orvcore.QEXDFU import QEXDFU
from orvcore.QEXUtils import RetCode, VER

ENTRY = ["QUERY_FW_VERSION \n\r", "IAPEnable 1 \n\r", "SystemReboot \n\r"]


@pytest.fixture
def instrument():
    """instrument(address, **options): a started DfuInstrument, stopped after the test."""
    made = []

    def make(address, **options):
        sim = DfuInstrument(address, **options).start()
        made.append(sim)
        return sim

    yield make
    for sim in made:
        sim.stop()


def pauses(clock):
    """The flow's own pauses: the link's 5 ms settle after each connect left out."""
    return [s for s in clock.sleeps if s != 0.005]


def updater(address, in_dfu):
    return QEXDFU({"sn": "QA-DFU-001", "address": address, "dev_type": 9, "in_dfu": in_dfu})


def image(tmp_path, **changes):
    return container(tmp_path, hdr=header(fw_ver="1.3.0", **changes))


def test_update_from_boot_loader_counts_down_the_header_wait(instrument, clock, tmp_path,
                                                            capsys, caplog):
    sim = instrument("127.0.0.31", in_boot_loader=True)
    dfu = updater("127.0.0.31", in_dfu=True)
    with caplog.at_level(logging.INFO, logger="DFU"):
        r = dfu.processDFUInDFUMode(image(tmp_path, update_time=20))
    assert r.RetCode == RetCode.OK and isinstance(r.RetData, VER) and str(r.RetData) == "v1.3.0"
    steps = re.findall(r"(\d+%)\r", capsys.readouterr().out)
    assert len(steps) == 40 and steps[0] == "02%" and steps[-1] == "100%"
    assert pauses(clock) == [0.5] * 40
    assert any("[DFU] Done! FW ver: None -> v1.3.0" in m for m in caplog.messages)
    assert sim.events == [("WRQ", "hello.txt"), ("IMAGE", "ok"), ("RUNNING", "1.3.0"),
                          ("CMD", "QUERY_FW_VERSION \r\n")]


@pytest.mark.parametrize("fault, code, message, expected_pauses, last_event", [
    ("never-returns", RetCode.ERROR,
     "[DFU] Post DFU verification failed, could not reconnect to device", [2.0] * 3,
     ("SILENT", "")),
    ("old-version", RetCode.ERROR,
     "[DFU] Post DFU verification failed, FW version 1.2.11 differs from the image's 1.3.0", [],
     ("CMD", "QUERY_FW_VERSION \r\n")),
    ("refuse-image", RetCode.ERROR_DFU_TRANSMIT, None, None, ("IMAGE", "refused")),
])
def test_update_from_boot_loader_faults(instrument, clock, tmp_path, fault, code,
                                        message, expected_pauses, last_event):
    sim = instrument("127.0.0.32", in_boot_loader=True, fault=fault)
    r = updater("127.0.0.32", in_dfu=True).processDFUInDFUMode(image(tmp_path, update_time=0))
    assert r.RetCode == code
    if message is not None:
        assert r.RetMsg == message
    if expected_pauses is not None:
        assert pauses(clock) == expected_pauses
    assert sim.events[-1] == last_event


def test_update_from_boot_loader_needs_the_boot_loader(instrument, clock, tmp_path):
    sim = instrument("127.0.0.33")
    dfu = updater("127.0.0.33", in_dfu=False)
    r = dfu.processDFUInDFUMode(image(tmp_path))
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "[DFU] Device is not in DFU mode")
    assert dfu._dfu_struct == {} and dfu._image_data is None  # the image was not even read
    assert sim.events == [] and sim.state == "running"


def test_boot_loader_entry_then_transfer_and_verify(instrument, clock, tmp_path):
    sim = instrument("127.0.0.34")
    dfu = updater("127.0.0.34", in_dfu=False)
    assert dfu.checkDFUHeader(image(tmp_path, reboot_time=15, update_time=0)).RetCode == RetCode.OK
    before = dfu.setToDFUMode(ENTRY, reboot_time=3)
    assert str(before) == "v1.2.11" and sim.wait_state("boot loader")
    assert sim.commands() == ENTRY
    assert pauses(clock) == [15]  # the header's reboot time over the argument

    # A second entry finds the service it made, whose link the first closed: every command
    # fails against the boot loader, and the list still runs to its end.
    again = dfu.setToDFUMode(ENTRY, reboot_time=3)
    assert str(again) == "vNone" and sim.commands() == ENTRY

    assert dfu.transmit().RetCode == RetCode.OK
    r = dfu.waitAndVerify(before)
    assert r.RetCode == RetCode.OK and str(r.RetData) == "v1.3.0"
    assert sim.events[-1] == ("CMD", "QUERY_FW_VERSION \r\n")


# The proof of an update is the version the instrument states, read strictly: VER alone would
# read "1.3.x" as 1.3.0. A fourth part 0 is no part of a version, as its text form says.
@pytest.mark.parametrize("stated, proves", [
    ("1.3.0", True), ("v1.3.0", True), ("1.3.0.0", True),
    ("1.3.x", False), ("1.3.0junk", False), ("1.3.-0", False), ("vv1.v3.0", False),
    ("1.3", False), ("1.3.0.1", False),
])
def test_verification_needs_the_image_version_stated_cleanly(instrument, clock, tmp_path, caplog,
                                                             stated, proves):
    instrument("127.0.0.35", in_boot_loader=True, new_version=stated)
    with caplog.at_level(logging.INFO, logger="DFU"):
        r = updater("127.0.0.35", in_dfu=True).processDFUInDFUMode(image(tmp_path, update_time=0))
    assert str(r.RetData) == str(VER(stated))
    if proves:
        assert r.RetCode == RetCode.OK and r.RetMsg is None
    else:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "[DFU] Post DFU verification failed, "
                                         f"FW version {stated} differs from the image's 1.3.0")
        assert not any("Done!" in m for m in caplog.messages)


def test_verification_names_the_image_version_as_the_container_states_it(instrument, clock,
                                                                          tmp_path):
    instrument("127.0.0.36", in_boot_loader=True, new_version="1.3.1")
    hdr = header(fw_ver="1.3.0.0", update_time=0)
    r = updater("127.0.0.36", in_dfu=True).processDFUInDFUMode(container(tmp_path, hdr=hdr))
    assert r.RetMsg == ("[DFU] Post DFU verification failed, FW version 1.3.1 differs from the "
                        "image's 1.3.0.0")


def test_a_refused_boot_loader_entry_stops_and_no_boot_loader_is_said_at_once(
        instrument, clock, tmp_path, caplog):
    sim = instrument("127.0.0.37", fault="refuse-entry")
    dfu = updater("127.0.0.37", in_dfu=False)
    assert dfu.checkDFUHeader(image(tmp_path, transmit_timeout=30)).RetCode == RetCode.OK
    with caplog.at_level(logging.INFO, logger="DFU"):
        assert dfu.setToDFUMode(ENTRY) is None
    assert sim.commands() == ENTRY[:2]  # never rebooted into the firmware it runs
    assert "[DFU] Device refused to enter DFU mode: IAPEnable 1 -> ERR" in caplog.messages
    assert pauses(clock) == []

    # Nothing listens on its TFTP port: the transfer says so without waiting out its time-outs.
    started = time.monotonic()
    r = dfu.transmit(check_firewall=False)
    assert time.monotonic() - started < 30
    assert r.RetCode == RetCode.ERROR_DFU_TRANSMIT
    assert "No boot loader answers at 127.0.0.37:69 (Connection refused)" in r.RetMsg
    assert "firewall" not in r.RetMsg


def test_a_greeting_after_the_update_is_no_version(instrument, clock, tmp_path):
    # The instrument greets 80 ms after a connect and answers only once it has.
    instrument("127.0.0.38", in_boot_loader=True,
               shapes=Shapes(greeting=b"ORV instrument ready\r\n", greeting_delay=0.08))
    r = updater("127.0.0.38", in_dfu=True).processDFUInDFUMode(image(tmp_path, update_time=0))
    assert (r.RetCode, r.RetMsg, str(r.RetData)) == (RetCode.OK, None, "v1.3.0")
