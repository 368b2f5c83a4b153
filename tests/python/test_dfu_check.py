"""The update object and its header check: construction, the version windows, and what the
object keeps after each outcome."""

import pytest

from dfu_support import container, header, target

from orvcore.QEXDFU import QEXDFU, _DFU_HEADER, _DFU_TYPE, _DFUH
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import VER

pytestmark = pytest.mark.usefixtures("no_prefix_env")

CHECK_FAILED = "DFU header check failed"
HW = "DFU header HW version mismatch: "
LOADER = "DFU header Loader version mismatch: "


def outcome(dfu, path):
    r = dfu.checkDFUHeader(path)
    assert r.RetData is None
    return r.RetMsg if r.RetCode is not RetCode.OK else "OK"


def test_construction_keeps_the_identity():
    comm = object()
    info = {"sn": "SN-7", "address": "10.0.0.7", "dev_type": 12, "in_dfu": True,
            "hw_ver": "1.2", "loader_ver": None}
    dfu = QEXDFU(info, comm)
    assert (dfu._QEXDFU__sn, dfu._QEXDFU__address, dfu._QEXDFU__devtype,
            dfu._QEXDFU__in_dfu) == ("SN-7", "10.0.0.7", 12, True)
    assert isinstance(dfu._QEXDFU__hw_ver, VER) and str(dfu._QEXDFU__hw_ver) == "v1.2"
    assert dfu._QEXDFU__loader_ver is None
    assert dfu._QEXDFU__comm_serv is comm
    assert (dfu._image_data, dfu._bin_path, dfu._dfu_struct) == (None, "fw.bin", {})


@pytest.mark.parametrize("missing", ["sn", "address", "dev_type", "in_dfu"])
def test_missing_required_key_names_it(missing):
    info = {"sn": "S", "address": "a", "dev_type": 9, "in_dfu": False}
    del info[missing]
    with pytest.raises(KeyError) as err:
        QEXDFU(info)
    assert err.value.args == (missing,)


def test_enumerations_text_forms():
    assert [str(m) for m in _DFU_TYPE] == ["STM_TFTP", "ARDUINO"]
    assert str(_DFU_HEADER.LOADER_VER_MAX) == "loader_ver_max"
    assert _DFUH is _DFU_HEADER and _DFU_HEADER.TRANSMIT_TIMEOUT.value == 10


# ---- version windows ----------------------------------------------------------------------------

@pytest.mark.parametrize("hw, loader, changes, expected", [
    ("1.0", "0.5", {}, "OK"),                                   # both equal to their minimum
    ("1.9", None, {}, "OK"),                                    # equal to the maximum
    ("0.9", None, {}, HW + "v0.9 < 1.0"),
    ("2.0", None, {}, HW + "v2.0 > 1.9"),
    ("v2.0", None, {"hw_ver_min": 3}, HW + "v2.0 < 3"),         # the bound as the header has it
    ("9.9", None, {"hw_ver_max": "null"}, "OK"),                # null maximum: open upwards
    ("1.5", None, {"hw_ver_max": None}, CHECK_FAILED),          # missing maximum, read
    ("0.5", None, {"hw_ver_max": None}, HW + "v0.5 < 1.0"),     # missing maximum, never read
    ("1.5", None, {"hw_ver_min": None}, CHECK_FAILED),
    (None, None, {"hw_ver_min": None, "hw_ver_max": None}, "OK"),
    ("0.1", "0.1", {}, HW + "v0.1 < 1.0"),                      # both windows: HW first
    (None, "0.4", {}, LOADER + "v0.4 < 0.5"),
    (None, "9", {"loader_ver_max": "2.0"}, LOADER + "v9 > 2.0"),
    (None, "0.5", {"loader_ver_min": None}, CHECK_FAILED),
    (None, None, {"fw_ver": None}, CHECK_FAILED),
    (None, None, {"ver": None}, CHECK_FAILED),
])
def test_version_windows(tmp_path, hw, loader, changes, expected):
    hdr = header(**{k: v for k, v in changes.items() if v != "null"})
    for key, value in changes.items():
        if value == "null":
            hdr[key] = None
    assert outcome(target(hw_ver=hw, loader_ver=loader), container(tmp_path, hdr=hdr)) == expected


def test_check_converts_versions_in_the_stored_header(tmp_path):
    dfu = target(hw_ver="1.0")
    assert outcome(dfu, container(tmp_path)) == "OK"
    parsed = dfu.getParsedHeader()
    assert parsed is dfu._dfu_struct["header"]
    assert isinstance(parsed["ver"], VER) and str(parsed["fw_ver"]) == "v2.1.0"
    assert parsed["hw_ver_min"] == "1.0"
    assert dfu._image_data is dfu._dfu_struct["image_data"]


# ---- what the object keeps ----------------------------------------------------------------------

def test_failed_load_keeps_and_second_call_replaces(tmp_path):
    dfu = target(hw_ver="1.0")
    assert outcome(dfu, container(tmp_path, "first.tbin", image=b"first")) == "OK"
    first = dfu._dfu_struct
    missing = str(tmp_path / "gone.tbin")
    assert outcome(dfu, missing) == f"DFU file: {missing} does not exist"
    assert dfu._dfu_struct is first and dfu._image_data == b"first"
    assert outcome(dfu, container(tmp_path, "second.tbin", image=b"second")) == "OK"
    assert dfu._dfu_struct["image_data"] == b"second"


def test_window_mismatch_keeps_the_refused_image(tmp_path):
    dfu = target(hw_ver="5.0")
    refused = container(tmp_path, image=b"refused")
    assert outcome(dfu, refused) == HW + "v5.0 > 1.9"
    assert dfu._dfu_struct["image_data"] == b"refused"
    assert isinstance(dfu.getParsedHeader()["ver"], VER)


@pytest.mark.parametrize("bad", [b"x", None, 3, ["fw.bin"]])
def test_non_text_path_is_refused_before_loading(bad):
    dfu = target()
    with pytest.raises(TypeError, match="image_path"):
        dfu.checkDFUHeader(bad)
    assert dfu._dfu_struct == {}


def test_assigned_struct_is_the_one_read(tmp_path):
    dfu = target()
    mine = {"header": {"ver": "7"}}
    dfu._dfu_struct = mine
    assert dfu.getParsedHeader() is mine["header"]
