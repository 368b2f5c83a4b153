"""QEXDFU.transmit: the loaded image goes by TFTP to the boot loader (simulated by
tests/sim/tftp_loader.py, or tftpd-hpa's in.tftpd), with the firewall check before it."""

import hashlib
import itertools
import logging
import math
import time

import pytest

import orvcore._orvcore as native
from orvcore.QEXDFU import QEXDFU
from orvcore.QEXUtils import RetCode

import image_signer
import tftpd_server
from tftp_loader import TftpLoader, write_request

DEV_TYPE = 9
FRAME = "*" * 45
BANNER = "\r\n" + "*" * 71 + "\r\n"
# Each test serves its own loopback address: port 69 is fixed.
_addresses = (f"127.0.0.{n}" for n in itertools.cycle(range(20, 250)))


def pattern(size):
    return bytes((i * 7) % 251 for i in range(size))


def container_header(**entries):
    return {"ver": "1.0", "dev_type": DEV_TYPE, "fw_ver": "2.0", "dfu_type": "STM_TFTP",
            **entries}


@pytest.fixture
def address():
    return next(_addresses)


@pytest.fixture
def make_dfu(tmp_path):
    """make_dfu(address, data, header=None) -> a QEXDFU with `data` loaded as a bare image, or
    in a signed container with `header`."""

    def make(address, data=b"firmware", load=True, header=None):
        dfu = QEXDFU({"sn": "SN-1", "address": address, "dev_type": DEV_TYPE, "in_dfu": True})
        if load and header is None:
            path = tmp_path / "fw.bin"
            path.write_bytes(data)
        elif load:
            path = image_signer.write(tmp_path / "fw.tbin", header, data)
        if load:
            loaded = dfu.checkDFUHeader(str(path))
            assert loaded.RetCode == RetCode.OK, loaded
        return dfu

    return make


@pytest.fixture
def loader(address):
    """loader(fault=None) -> a started TftpLoader on this test's address, port 69."""
    started = []

    def start(fault=None, timeout=3.0):
        started.append(TftpLoader(address, fault=fault, timeout=timeout).start())
        return started[-1]

    yield start
    for one in started:
        one.stop()


@pytest.fixture
def firewall(tmp_path):
    """firewall(platform, answers) scripts the host the check runs on; records what ran."""
    ran = []

    def script(platform="FreeBSD", answers=None, os_release='ID=centos\nPRETTY_NAME="CentOS 7"\n'):
        release = tmp_path / "os-release"
        release.write_text(os_release)

        def runner(argv, time_limit):
            ran.append(tuple(argv))
            if tuple(argv) not in (answers or {}):
                raise FileNotFoundError(2, "No such file or directory", argv[0])
            return answers[tuple(argv)]

        native.testing.use_platform_name(platform)
        native.testing.use_os_release_files([str(release)])
        native.testing.use_command_runner(runner)
        return ran

    script()
    yield script
    native.testing.use_platform_name(None)
    native.testing.use_os_release_files(None)
    native.testing.use_command_runner(None)


def dfu_messages(caplog, level):
    return [r.getMessage() for r in caplog.records if r.name == "DFU" and r.levelno == level]


@pytest.mark.skipif(not tftpd_server.available(),
                    reason="needs in.tftpd, root and a network namespace of the test's own")
def test_images_arrive_byte_exact_at_in_tftpd(make_dfu, firewall, address, tmp_path):
    with tftpd_server.InTftpd(address, tmp_path / "served") as server:
        for size in (0, 1, 512, 513, 100_000):
            data = pattern(size)
            server.clear()
            # A container, since an empty bare image is refused when it loads.
            dfu = make_dfu(address, data, header=container_header())
            ret = dfu.transmit(check_firewall=False, timeout=2)
            assert ret.RetCode == RetCode.OK, ret
            assert server.file() == data, size


def test_request_blocks_and_progress(make_dfu, firewall, loader, address, caplog):
    caplog.set_level(logging.INFO, logger="DFU")
    peer = loader()
    data = pattern(1024)
    progress = []
    ret = make_dfu(address, data).transmit(progress_callback=lambda *a: progress.append(a))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert peer.wait_done() and peer.ok, peer.report
    assert peer.requests == [write_request(1024, hashlib.md5(data).hexdigest())]
    assert peer.lines("LAST") == ["3 0"]  # a multiple of 512 ends with an empty block
    assert progress == [(512, 1024), (1024, 1024), (1024, 1024)]
    assert dfu_messages(caplog, logging.INFO)[-2:] == [
        "TFTP transmission start with timeout: 14.0s",
        BANNER + "TFTP transmission completed ! Waiting for device flashing and reboot..." + BANNER]


@pytest.mark.parametrize("fault, size, lines", [
    ("ack0", 700, {}),
    ("echo-md5", 700, {}),
    ("blksize8", 8 * 65536 + 5, {"LAST": ["1 5"]}),  # block numbers wrap past 65535
    ("lose-ack", 1500, {"LOST": ["2"], "DUP": ["2"]}),
    ("stranger", 1500, {"STRANGER-GOT": [b"\0\5\0\5Unknown transfer ID\0".hex()]}),
])
def test_boot_loader_variants_and_network_faults(make_dfu, firewall, loader, address,
                                                 fault, size, lines):
    peer = loader(fault)
    ret = make_dfu(address, pattern(size)).transmit(check_firewall=False, timeout=0.3)
    assert ret.RetCode == RetCode.OK, ret
    assert peer.wait_done() and peer.ok, peer.report
    for kind, expected in lines.items():
        assert peer.lines(kind) == expected


def test_silence_fails_after_three_sends(make_dfu, firewall, loader, address, caplog):
    peer = loader("silence")
    start = time.monotonic()
    ret = make_dfu(address).transmit(check_firewall=False, timeout=0.2)
    took = time.monotonic() - start
    assert ret.RetCode == RetCode.ERROR_DFU_TRANSMIT
    assert "TFTP exception occurs! " in ret.RetMsg
    assert 0.59 <= took < 2.0
    assert len(peer.requests) == 3


@pytest.mark.parametrize("platform, answers, advice", [
    (None, None, "Please check your firewall or network\r\n"),
    ("Darwin", {("/usr/libexec/ApplicationFirewall/socketfilterfw", "--getglobalstate"):
                (0, "Firewall is disabled. (State = 0)\n")},
     "Please check your firewall or network. \r\n"),
    ("Windows", {("cmd", "/c", "chcp 65001 | netsh advfirewall show private state"):
                 (0, "State OFF\r\n"),
                 ("cmd", "/c", "chcp 65001 | netsh advfirewall show public state"):
                 (0, "State ON\r\n")},
     "Please check your firewall or network. Detected firewall activated, \r\n"),
])
def test_error_packet_gives_the_framed_message(make_dfu, firewall, loader, address, caplog,
                                               platform, answers, advice):
    if platform:
        firewall(platform, answers)
    loader("error")
    ret = make_dfu(address).transmit(check_firewall=platform is not None)
    expected = ("\r\n" + FRAME + "\r\nTFTP exception occurs! " + advice +
                "Reboot device and retry again\r\n" + FRAME + "\r\n")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT, expected)
    assert expected in dfu_messages(caplog, logging.ERROR)


def test_firewall_check_never_stops_a_transfer(make_dfu, firewall, loader, address):
    # A Linux host no check is known for, and one whose tool cannot start.
    for os_release, answers in (("ID=debian\n", {}),
                                ('ID=centos\nPRETTY_NAME="CentOS 7"\n', {})):
        ran = firewall("Linux", answers, os_release)
        peer = loader()
        ret = make_dfu(address, b"abc").transmit()
        assert ret.RetCode == RetCode.OK, ret
        assert peer.wait_done() and peer.ok
        peer.stop()
    assert ran == [("firewall-cmd", "--state")]


def test_nothing_is_sent_before_an_image_is_loaded(make_dfu, firewall, loader, address, caplog):
    ran = firewall("Darwin", {})
    peer = loader()
    ret = make_dfu(address, load=False).transmit()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT, "DFU transmission failed")
    assert "DFU transmission exception" in dfu_messages(caplog, logging.ERROR)
    assert ran == [] and peer.requests == []


def test_a_bad_time_out_fails_before_sending(make_dfu, firewall, loader, address):
    peer = loader()
    for timeout in ("14", -1, float("nan")):
        ret = make_dfu(address).transmit(check_firewall=False, timeout=timeout)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT,
                                             "DFU transmission failed"), timeout
    assert peer.requests == []


def test_a_failing_progress_callback_fails_the_transfer(make_dfu, firewall, loader, address,
                                                        caplog):
    def progress(done, total):
        raise RuntimeError("progress bar closed")

    loader()
    ret = make_dfu(address, pattern(2000)).transmit(progress_callback=progress)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT, "DFU transmission failed")
    failure = [r for r in caplog.records if r.getMessage() == "DFU transmission exception"]
    assert failure and "progress bar closed" in str(failure[0].exc_info[1])


def test_a_transfer_kind_other_than_tftp_is_refused_before_anything(make_dfu, firewall, loader,
                                                                    address, caplog):
    ran = firewall("Darwin", {})
    peer = loader()
    ret = make_dfu(address, header=container_header(dfu_type="ARDUINO")).transmit()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DFU_TYPE, "DFU type not support: ARDUINO")
    assert dfu_messages(caplog, logging.ERROR) == ["DFU type not support: ARDUINO"]
    assert ran == [] and peer.requests == []


@pytest.mark.parametrize("value, lines, code", [
    (20, ["Update transmission timeout to 20s", "TFTP transmission start with timeout: 20.0s"],
     RetCode.OK),
    (None, ["TFTP transmission start with timeout: 14.0s"], RetCode.OK),
    ("20", ["Update transmission timeout to 20s"], RetCode.ERROR_DFU_TRANSMIT),
])
def test_the_header_time_out_replaces_the_argument(make_dfu, firewall, loader, address, caplog,
                                                   value, lines, code):
    caplog.set_level(logging.INFO, logger="DFU")
    peer = loader()
    dfu = make_dfu(address, b"image", header=container_header(transmit_timeout=value))
    caplog.clear()
    ret = dfu.transmit(check_firewall=False)
    assert ret.RetCode == code, ret
    infos = [m for m in dfu_messages(caplog, logging.INFO) if "timeout" in m]
    assert infos == lines
    if code == RetCode.OK:
        assert peer.wait_done() and peer.ok
    else:
        assert ret.RetMsg == "DFU transmission failed" and peer.requests == []


@pytest.mark.parametrize("value", [math.inf, 1e300, math.nan, -5, 0], ids=str)
@pytest.mark.parametrize("given", ["argument", "header"])
def test_a_time_out_no_transfer_can_wait_fails_before_anything_is_sent(make_dfu, loader, address,
                                                                       given, value):
    peer = loader()
    in_header = {"transmit_timeout": value} if given == "header" else {}
    dfu = make_dfu(address, b"image", header=container_header(**in_header))
    ret = dfu.transmit(check_firewall=False, **({} if in_header else {"timeout": value}))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DFU_TRANSMIT, "DFU transmission failed")
    assert peer.requests == []


def test_a_header_without_transfer_kind_is_a_key_error(make_dfu, firewall, address):
    dfu = make_dfu(address, b"image", header=container_header())
    del dfu._dfu_struct["header"]["dfu_type"]
    with pytest.raises(KeyError, match="dfu_type"):
        dfu.transmit()
