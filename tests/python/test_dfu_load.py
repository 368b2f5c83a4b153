"""Loading a firmware image from a local path: the path checks, the container's device types,
digests and layout, bare images, and the image key prefix setting."""

import hashlib
import logging
import os

import pytest

from dfu_support import IMAGE, container, header, target
import image_signer
from image_signer import patched, word

from orvcore.QEXPublic import RetCode

pytestmark = pytest.mark.usefixtures("no_prefix_env")

CHECK_FAILED = "DFU header check failed"


def check(dfu, path):
    r = dfu.checkDFUHeader(path)
    return r.RetCode, r.RetMsg


def refused(msg):
    return (RetCode.ERROR_DFU_HEADER, msg)


OK = (RetCode.OK, None)


# ---- path checks --------------------------------------------------------------------------------

def test_path_checks_in_order(tmp_path):
    (tmp_path / "FW.TBIN").write_bytes(b"x")
    (tmp_path / "dir.bin").mkdir()
    (tmp_path / "empty.bin").write_bytes(b"")
    cases = [
        ("missing.bin", " does not exist"),
        ("missing.tbin", " does not exist"),
        ("missing.txt", " does not exist"),
        ("FW.TBIN", " is not a valid image file"),
        ("dir.bin", " is not a valid file"),
        ("empty.bin", " is empty or invalid"),
    ]
    dfu = target()
    for name, suffix in cases:
        path = str(tmp_path / name)
        assert check(dfu, path) == refused(f"DFU file: {path}{suffix}"), name


# A name of bytes that are no UTF-8 (as os.fsdecode gives it) is the file of those bytes; one
# os.fsencode cannot encode names no file, as os.path.exists answers.
@pytest.mark.parametrize("name, outcome", [
    (os.fsdecode(b"fw\xff.tbin"), OK),
    ("fw\ud800.tbin", "does not exist"),
])
def test_a_file_name_holding_surrogates_is_the_file_python_names(tmp_path, name, outcome):
    path = str(tmp_path / name)
    if outcome == OK:
        with open(path, "wb") as f:
            f.write(image_signer.sign(header(), IMAGE))
    else:
        outcome = refused(f"DFU file: {path} {outcome}")
    assert check(target(), path) == outcome


# ---- device types -------------------------------------------------------------------------------

@pytest.mark.parametrize("target_type, dev_type, outcome, stored", [
    (9, 9, OK, 9),
    (12, 9, refused("DFU header device type mismatch: 12 & 9"), None),
    (12, [25, 9, 12], OK, [9, 12, 25]),
    (5, [25, 9, 12], refused("DFU header device type mismatch: 5 & [9, 12, 25]"), None),
    (9, "9", refused("DFU header device type mismatch: 9 & 9"), None),
])
def test_device_types(tmp_path, target_type, dev_type, outcome, stored):
    dfu = target(target_type)
    assert check(dfu, container(tmp_path, hdr=header(dev_type=dev_type))) == outcome
    if stored is not None:
        assert dfu.getParsedHeader()["dev_type"] == stored


def test_list_key_takes_codes_in_ascending_order():
    assert image_signer.image_key({"dev_type": [25, 9, 12]}) == b"47120583009012025"


def test_type_mismatch_is_reported_before_the_digests(tmp_path):
    path = container(tmp_path, hdr=header(dev_type=9), prefix="00000000")
    assert check(target(12), path) == refused("DFU header device type mismatch: 12 & 9")


# ---- digests and layout -------------------------------------------------------------------------

def _signed(**switches):
    return image_signer.sign(header(), IMAGE, pad_after=4, **switches)


def _fields(data):
    return [int.from_bytes(data[i:i + 4], "big") for i in (0, 4, 8)]


def _shift_nuls(data):
    length = _fields(data)[0]
    text = data[80:80 + length].rstrip(b"\0")
    return patched(data, 80, b"\0\0" + text + b"\0\0")


def _one_image_byte(data):
    return patched(data, len(data) - 1, bytes([data[-1] ^ 1]))


def _shorter_image(data):
    return patched(data, 4, word(_fields(data)[1] - 1))


def _earlier_image(data):
    return patched(data, 8, word(_fields(data)[2] - 1))


@pytest.mark.parametrize("change, outcome", [
    (_shift_nuls, refused("Header hash mismatch")),
    (lambda d: patched(d, 12, word(0xDEADBEEF)), OK),
    (_one_image_byte, refused("Image hash mismatch")),
    (_shorter_image, refused("Image hash mismatch")),
    (_earlier_image, refused("Image hash mismatch")),
])
def test_digests_cover_header_area_and_selected_image(tmp_path, change, outcome):
    path = tmp_path / "fw.tbin"
    path.write_bytes(change(_signed()))
    assert check(target(), str(path)) == outcome


def test_image_is_taken_at_its_announced_offset(tmp_path):
    dfu = target()
    assert check(dfu, container(tmp_path, gap=7, pad_before=3)) == OK
    assert dfu._dfu_struct["image_data"] == IMAGE
    assert dfu._dfu_struct["image_length"] == len(IMAGE)
    assert dfu._dfu_struct["image_hash"] == hashlib.md5(IMAGE).hexdigest()


@pytest.mark.parametrize("data", [
    image_signer.sign(header(), IMAGE)[:11],
    image_signer.sign(header(), IMAGE)[:40],
    patched(image_signer.sign(header(), IMAGE), 0, word(0)),
    image_signer.sign(header(), IMAGE)[:-1],
    patched(image_signer.sign(header(), IMAGE), 4, word(len(IMAGE) + 1)),
    image_signer.sign("[9]", IMAGE),
    image_signer.sign("{\"ver\": ", IMAGE),
    image_signer.sign(header(dev_type=None), IMAGE, key_types=[9]),
    image_signer.sign(header(dev_type=[9, "12"]), IMAGE, key_types=[9, 12]),
    image_signer.sign(header(dev_type=9.0), IMAGE, key_types=[9]),
], ids=["under-12", "12-to-80", "header-length-0", "cut-image", "image-past-end",
        "not-an-object", "bad-json", "no-dev-type", "unsortable-types", "float-type"])
def test_malformed_containers_fail_the_guard(tmp_path, caplog, data):
    path = tmp_path / "fw.tbin"
    path.write_bytes(data)
    dfu = target()
    before = dfu._dfu_struct
    assert check(dfu, str(path)) == refused(CHECK_FAILED)
    assert dfu._dfu_struct is before
    assert dfu._image_data is None
    assert any(r.getMessage().startswith(CHECK_FAILED) for r in caplog.records)


# ---- bare images --------------------------------------------------------------------------------

def test_bare_image(tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="DFU")
    path = tmp_path / "fw.bin"
    path.write_bytes(IMAGE)
    dfu = target(hw_ver="0.1", loader_ver="0.1")  # outside every window: not tested
    assert check(dfu, str(path)) == OK
    assert dfu._dfu_struct == {"image_length": len(IMAGE),
                               "image_hash": hashlib.md5(IMAGE).hexdigest(),
                               "image_data": IMAGE}
    assert dfu._image_data is dfu._dfu_struct["image_data"]
    assert dfu._bin_path == str(path)
    assert "DFU header not found in the image(.bin)" in caplog.messages
    with pytest.raises(KeyError) as err:
        dfu.getParsedHeader()
    assert err.value.args == ("header",)


# ---- the image key prefix setting ---------------------------------------------------------------

def test_another_prefix_verifies_only_with_that_setting(tmp_path, monkeypatch, caplog):
    caplog.set_level(logging.DEBUG)
    own = container(tmp_path, "own.tbin", prefix="90817263")
    default = container(tmp_path, "default.tbin")
    dfu = target()
    assert check(dfu, own) == refused("Header hash mismatch")
    monkeypatch.setenv("ORV_IMAGE_KEY_PREFIX", "90817263")
    assert check(dfu, own) == OK
    assert check(dfu, default) == refused("Header hash mismatch")
    assert not [r for r in caplog.records if "90817263" in r.getMessage()]


@pytest.mark.parametrize("setting", ["1234567", "123456789", "1234567a", "", " 12345678",
                                     "１２３４５６７８"])
def test_malformed_prefix_setting_is_refused(tmp_path, monkeypatch, setting):
    monkeypatch.setenv("ORV_IMAGE_KEY_PREFIX", setting)
    assert check(target(), container(tmp_path)) == refused("Image key prefix setting is invalid")
