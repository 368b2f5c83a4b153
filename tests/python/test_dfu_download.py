"""Images named by URL, fetched from loopback web servers (https with a throw-away
certificate that only these tests trust)."""

import hashlib
import logging
import os

import pytest

from dfu_support import IMAGE, header, target
import image_signer

from orvcore._orvcore import testing
from orvcore.QEXDFU import QEXDFU
from orvcore.QEXPublic import RetCode

CHECK_FAILED = "DFU header check failed"


@pytest.fixture(autouse=True)
def empty_workdir(tmp_path, monkeypatch, no_prefix_env):
    workdir = tmp_path / "cwd"
    workdir.mkdir()
    monkeypatch.chdir(workdir)
    yield
    assert os.listdir(workdir) == []


def outcome(dfu, url):
    r = dfu.checkDFUHeader(url)
    return r.RetMsg if r.RetCode is not RetCode.OK else "OK"


SIGNED = image_signer.sign(header(), IMAGE)


def test_https_bare_image_and_container(https_server):
    dfu = target()
    assert outcome(dfu, https_server.serve("/fw.bin", IMAGE)) == "OK"
    assert "header" not in dfu._dfu_struct
    assert dfu._dfu_struct["image_hash"] == hashlib.md5(IMAGE).hexdigest()
    assert outcome(dfu, https_server.serve("/fw.tbin", SIGNED)) == "OK"
    assert dfu.getParsedHeader()["dev_type"] == 9
    assert dfu._image_data == IMAGE


def test_suffix_of_the_url_path_decides_the_kind(https_server):
    url = https_server.serve("/fw.tbin", SIGNED) + "?token=1"
    https_server.serve("/fw.tbin?token=1", SIGNED)
    dfu = target()
    assert outcome(dfu, url) == "OK"
    assert "header" in dfu._dfu_struct


def test_tampered_container_fails(https_server):
    tampered = image_signer.patched(SIGNED, len(SIGNED) - 1, b"\x00")
    assert outcome(target(), https_server.serve("/fw.tbin", tampered)) == "Image hash mismatch"


def test_plain_http_brings_containers_only(http_server):
    dfu = target()
    assert outcome(dfu, http_server.serve("/fw.tbin", SIGNED)) == "OK"
    assert outcome(dfu, http_server.serve("/fw.bin", IMAGE)) == \
        "DFU download refused: a .bin image needs an https URL"


@pytest.mark.parametrize("url, message", [
    ("ftp://127.0.0.1/fw.bin", "DFU download refused: unsupported URL scheme"),
    ("https://127.0.0.1:1/fw.zip", "DFU file: https://127.0.0.1:1/fw.zip is not a valid image file"),
])
def test_refused_before_any_traffic(url, message):
    assert outcome(target(), url) == message


def test_failed_downloads_fail_the_guard(https_server, http_server):
    https_server.serve("/big.bin", b"x" * 2048)
    https_server.serve("/to-http.bin", b"", status=302, Location=http_server.serve("/fw.bin", IMAGE))
    cases = [https_server.url("/missing.bin"), https_server.url("/big.bin"),
             https_server.url("/to-http.bin")]
    testing.set_dfu_download_cap(1024)
    try:
        for url in cases:
            dfu = target()
            assert outcome(dfu, url) == CHECK_FAILED, url
            assert dfu._dfu_struct == {} and dfu._image_data is None
    finally:
        testing.set_dfu_download_cap(None)


def test_untrusted_certificate_fails(https_server):
    testing.set_dfu_ca_file(None)
    assert outcome(target(), https_server.serve("/fw.bin", IMAGE)) == CHECK_FAILED


def test_empty_body_is_refused(https_server):
    url = https_server.serve("/fw.bin", b"")
    assert outcome(target(), url) == f"DFU file: {url} is empty or invalid"


def test_credentials_never_reach_the_log(https_server, caplog):
    caplog.set_level(logging.DEBUG)
    https_server.serve("/fw.bin", IMAGE)
    dfu = target()
    assert outcome(dfu, https_server.url("/fw.bin", credentials="user:s3cret@")) == "OK"
    assert dfu._bin_path == https_server.url("/fw.bin")
    assert caplog.records and not [r for r in caplog.records if "s3cret" in r.getMessage()]


@pytest.mark.parametrize("text, is_url", [
    ("C:\\fw.bin", False), ("file:///x.bin", False), ("fw.bin", False), ("//host/fw.bin", False),
    ("https://host/fw.bin", True), ("HTTP://host:8080/a.tbin", True), ("ftp://host/x", True),
])
def test_is_url(text, is_url):
    assert QEXDFU._QEXDFU__is_url(text) is is_url
