"""The reconfigurable surface controller's driver against the simulated controller: the
module description its versions call for, the checks on a reported description, the binary
pattern block, and the network settings."""

import json
import logging
import pickle

import pytest

from orvcore.QEXPublic import IPMode, RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.DevMetasurface import RISController, RISRdtool

from ris_fixtures import CONTROLLER, RDTOOL, SN, device_messages
from ris_controller import RisController, module_record
from tcp_instrument import Reply

NO_MODULE = "No module information found, please check module connection"
FOUR_MODULES = {str(port): module_record(band, sn="RIS-M-%d" % port, hw_ver=hw)
                for port, band, hw in ((1, 28000, "1.0"), (2, 4700, "0.9"),
                                       (3, 3500, 1.0), (4, 28000, "1.0.0"))}


def modules_of(driver):
    return {key: config["module_sn"] for key, config in driver._RISController__freq_config.items()}


# -- which description the versions call for -----------------------------------------------

# Find-me is offered by a module whose hardware version is exactly 1.0 (the text or the
# number), not 0.9 or 1.0.0.
@pytest.mark.parametrize("fw, hw, reported, asks, modules, findme", [
    ("0.0.0.3", "0.0.0.0", FOUR_MODULES, False, {"1": "BUILTIN-28000"}, {"1": False}),
    ("0.0.0.5", "0.0.0.1", FOUR_MODULES, False, {"1": "BUILTIN-4700"}, {"1": False}),
    ("0.0.0.5", "1.0", {"1": {"freq": 3500}, "3": {"freq": 28000}}, True,
     {"1": "BUILTIN-3500", "3": "BUILTIN-28000"}, {"1": False, "3": False}),
    ("0.1.0.6", "1.0", FOUR_MODULES, True,
     {"1": "RIS-M-1", "2": "RIS-M-2", "3": "RIS-M-3", "4": "RIS-M-4"},
     {"1": True, "2": False, "3": True, "4": False}),
    ("1.0.0.0", "0.0.0.0", {"2": module_record(4700, sn="RIS-M-2")}, True,
     {"2": "RIS-M-2"}, {"2": True}),
])
def test_versions_choose_built_in_or_reported_modules(build, fw, hw, reported, asks, modules,
                                                      findme):
    with RisController(fw=fw, hw=hw, modules=reported) as sim:
        driver = build(sim)
        assert sim.words()[:2] == ["GET_FW_VER", "GET_HW_VER"]
        assert ("GET_FE_INFO" in sim.words()) is asks
        assert modules_of(driver) == modules
        for key, config in driver._RISController__freq_config.items():
            rows, columns = config["antenna_size"]
            assert driver._RISController__pattern[key] == [[0] * columns for _ in range(rows)]
        description = driver.getRISModuleInfo().RetData
        assert {key: record["features"]["is_enable_findme"]
                for key, record in description.items()} == findme


def test_built_in_band_28000_module(build):
    with RisController(fw="0.0.0.3", hw="0.0.0.0") as sim:
        driver = build(sim)
        config = driver._RISController__freq_config["1"]
        assert list(config.items()) == [
            ("module_sn", "BUILTIN-28000"), ("freq_hz", 28000000000.0), ("hw_ver", "v0"),
            ("fpga_ver", "v0.0.0.0"), ("element_spacing", [5.4, 5.4]),
            ("antenna_size", [32, 32]), ("driver_size", [32, 32]),
            ("edge_gap_size", [49.1, 50.5, 49.76, 49.84])]
        assert type(config["freq_hz"]) is float
        record = driver.getRISModuleInfo().RetData["1"]
        assert list(record) == ["module_sn", "hw_ver", "fpga_ver", "element_spacing",
                                "antenna_size", "edge_gap_size", "freq_mhz", "features"]
        assert (record["hw_ver"], record["fpga_ver"]) == ("v0", "v0.0.0.0")
        assert record["freq_mhz"] == {"central": 28000, "min": 26000, "max": 30000, "step": 100}
        # The band record handed out is a copy: changing it leaves the driver's ranges alone.
        record["freq_mhz"]["min"] = 1
        assert driver.getRISModuleInfo().RetData["1"]["freq_mhz"]["min"] == 26000
        assert driver._RISController__freq_range[28000]["min"] == 26000
        assert (driver._RISController__size, driver._RISController__row_bytes) == (32, 4.0)


def test_facade_builds_the_controller_and_logs_its_modules(facade, caplog):
    caplog.set_level(logging.DEBUG)
    with RisController(fw="0.1.0.6", hw="1.0", modules=FOUR_MODULES) as sim:
        assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
        assert "DevMetasurface init" in device_messages(caplog, logging.DEBUG)
        lines = device_messages(caplog)
        assert lines[-5:] == ["RIS controller: HW:v1.0, FW: v0.1.0.6", "\t-[1] 28.0 GHz",
                              "\t-[2] 4.7 GHz", "\t-[3] 3.5 GHz", "\t-[4] 28.0 GHz"]
        assert lines[0].startswith("mymod: {'1': {'module_sn': 'RIS-M-1', 'freq': 28000")
        ret = facade.getRISModuleInfo(SN)
        assert ret.RetCode is RetCode.OK and list(ret.RetData) == ["1", "2", "3", "4"]


def test_refused_hardware_query_leaves_a_driver_without_modules(build, caplog):
    caplog.set_level(logging.INFO)
    with RisController() as sim:
        sim.refuse("GET_HW_VER")
        driver = build(sim)
        assert sim.words() == ["GET_FW_VER", "GET_HW_VER"]
        assert driver._RISController__freq_config == {}
        assert driver._RISController__pattern == {}
        assert not any(m.startswith("RIS controller") for m in device_messages(caplog))
        assert str(driver._fw_ver) == "v0.1.0.6"


def test_rdtool_has_one_built_in_module_and_no_network_query(facade, build):
    with RisController(fw="1.0.0.0", hw="1.0") as sim:
        tool = build(sim, RISRdtool)
        assert isinstance(tool, RISController)
        assert tool._dfu_support is False
        assert "GET_FE_INFO" not in sim.words()
        assert "_qLoaderVer" not in tool._cmd_list and "_qLoaderVer" in \
            RISController(SN, sim.host, int(CONTROLLER), tool.connection)._cmd_list
        description = tool.getRISModuleInfo().RetData
        assert list(description) == ["1"] and "features" not in description["1"]
        assert description["1"]["module_sn"] == "BUILTIN-28000"

        assert facade.initDev(SN, sim.host, RDTOOL).RetCode is RetCode.OK
        before = len(sim.received)
        ret = facade.getNetInfo(SN)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT,
                                             "Not support for getting network info on RD Tool")
        assert len(sim.received) == before
        assert facade.setGateway(SN, "10.0.0.1").RetCode is RetCode.OK
        assert sim.received[-1] == b"SET_GATEWAY 10,0,0,1\r\n"


class OwnDescription(RISController):
    """Describes its modules without asking the controller."""

    def getRISModuleInfo(self):
        self.described = getattr(self, "described", 0) + 1
        return RetType(RetCode.OK, None, {})


def test_construction_takes_the_subclass_module_description(links):
    with RisController(fw="1.0.0.0", hw="1.0") as sim:
        driver = OwnDescription(SN, sim.host, int(CONTROLLER), links(sim))
        assert driver.described == 1
        assert sim.words() == ["GET_FW_VER", "GET_HW_VER"]
        assert modules_of(driver) == {}


# -- checks on the reported description -----------------------------------------------------

def geometry(key, value):
    """The description of one 28 GHz module whose `key` reads `value`, NaN and infinities
    written as the controller's JSON writes them."""
    return json.dumps({"1": {**module_record(), key: value}}).replace('"', "'")


SPACING = "module '1' 'element_spacing' must be 2 numbers from 100 up to 1000000 (micrometres)"
GRID = "' must be two integers 1 to 64, not "
GAPS = "module '1' 'edge_gap_size' must be 4 numbers from 0 up to 1000000 (micrometres)"
# Lengths in µm: a pitch from 0.1 mm, gaps from 0, both up to a metre.
IMPOSSIBLE_GEOMETRY = [
    ("element_spacing", [float("nan"), 5400], SPACING),
    ("element_spacing", [float("inf"), 5400], SPACING),
    ("element_spacing", [0, 0], SPACING),
    ("element_spacing", [5e-324, 5400], SPACING),
    ("element_spacing", [5400, 99.9], SPACING),
    ("element_spacing", [5400, -5400], SPACING),
    ("element_spacing", [2**64, 5400], SPACING),
    ("element_spacing", [5400, 1000000.5], SPACING),
    ("edge_gap_size", [0, 0, 0, -0.5], GAPS),
    ("edge_gap_size", [float("-inf"), 0, 0, 0], GAPS),
    ("edge_gap_size", [0, 0, 2**64, 0], GAPS),
    # Integers past 64 bits are out of range as Python compares them, not a conversion error.
    ("driver_size", [32, 2**64], "'driver_size" + GRID + str([32, 2**64])),
    ("antenna_size", [-2**63 - 1, 32], "'antenna_size" + GRID + str([-2**63 - 1, 32])),
    ("freq", 10**400, "module '1' reports a band without a range: 1000"),
]


@pytest.mark.parametrize("key, value", [
    ("element_spacing", [100, 1000000]), ("edge_gap_size", [0, 0, 0, 1000000.0])])
def test_geometry_at_the_ends_of_its_range_is_taken(build, key, value):
    with RisController(modules={"2": module_record(4700)}) as sim:
        driver = build(sim)
        sim.fe_info = geometry(key, value)
        assert driver.getRISModuleInfo().RetCode is RetCode.OK
        assert driver._RISController__freq_config["1"][key] == [n * 0.001 for n in value]


@pytest.mark.parametrize("reply, message", [
    ("{}", NO_MODULE),
    ("{'1': {'freq': 28000", "Invalid module information: the reply is not JSON"),
    ("{'1': {'freq': 28000,", "Invalid module information: the reply is not JSON"),
    ("{'1': {'module_sn': 'M', 'freq': 28000}}", "module '1' lacks 'hw_ver'"),
    (str({"1": module_record(2400 if False else 28000)}).replace("28000", "2400"),
     "module '1' reports a band without a range: 2400"),
    (str({"1": {**module_record(), "antenna_size": [0, 32]}}),
     "'antenna_size' must be two integers 1 to 64, not [0, 32]"),
    (str({"7": module_record()}), "unknown module key '7'"),
    *[(geometry(key, value), message) for key, value, message in IMPOSSIBLE_GEOMETRY],
])
def test_unusable_description_is_refused_and_the_table_kept(build, reply, message):
    with RisController(modules={"2": module_record(4700)}) as sim:
        driver = build(sim)
        table = driver._RISController__freq_config
        sim.fe_info = reply
        ret = driver.getRISModuleInfo()
        assert ret.RetCode is RetCode.ERROR_RIS_MODULE
        assert message in ret.RetMsg
        assert driver._RISController__freq_config == table


def test_two_reads_give_the_same_table(build):
    with RisController(modules=FOUR_MODULES) as sim:
        driver = build(sim)
        first = driver._RISController__freq_config
        assert driver.getRISModuleInfo().RetCode is RetCode.OK
        assert driver._RISController__freq_config == first
        assert list(first) == ["1", "2", "3", "4"]


@pytest.mark.parametrize("modules, code", [
    ({"1": module_record(sn="M" * 3000)}, RetCode.OK),
    # Read whole, the driver judges it: it knows modules 1 to 4 only.
    ({str(n): module_record() for n in range(1, 40)}, RetCode.ERROR_RIS_MODULE),
], ids=["long serial", "39 modules"])
def test_a_description_longer_than_one_read_is_read_whole(build, modules, code, caplog):
    with RisController(modules=FOUR_MODULES) as sim:
        assert len(sim.module_description()) < 1024  # four modules fit in one read
        driver = build(sim)
        sim.modules = modules
        assert len(sim.module_description()) > 1024
        assert driver.getRISModuleInfo().RetCode is code
        if code is RetCode.OK:
            assert list(driver._RISController__freq_config) == list(modules)
        else:
            assert "Invalid module information: unknown module key '5'" in caplog.messages
        # Each later command reads its own reply.
        assert driver.getPort().RetData == sim.channel
        assert driver.getFastParallelMode().RetCode is RetCode.OK
        assert sim.words()[-3:] == ["GET_FE_INFO", "GET_RIS_CHANNEL", "GET_EXT_SPI"]


@pytest.mark.parametrize("fw, hw, reported, fault", [
    ("0.0.0.3", "0.0.0.7", {}, "no built-in module description for hardware v0.0.0.7"),
    ("0.0.0.5", "1.0", {"1": {"freq": 2400}}, "band without a built-in module: 2400"),
])
def test_versions_without_a_description_still_build_the_driver(facade, build, caplog, fw, hw,
                                                                reported, fault):
    with RisController(fw=fw, hw=hw, modules=reported) as sim:
        assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
        ret = facade.getRISModuleInfo(SN)
        assert ret.RetCode is RetCode.ERROR_RIS_MODULE and fault in ret.RetMsg
        assert build(sim)._RISController__freq_config == {}
        if reported:
            assert "Not support create module info for this freq:2400MHz!" in \
                device_messages(caplog, logging.ERROR)


def test_description_helpers_edit_the_callers_records(build):
    with RisController(fw="0.0.0.3", hw="0.0.0.0") as sim:
        driver = build(sim)
        assert driver._createDefaultModuleInfo(4700.0, False)["module_sn"] == "BUILTIN-4700"
        assert driver._createDefaultModuleInfo(2400) is None
        raw = driver._createDefaultModuleInfo(3500)
        record = raw["1"]
        assert driver._updateFreqConfig(raw) is None
        assert raw["1"] is record and "freq" not in record and "driver_size" not in record
        assert driver._update_features_config(raw) is raw
        assert record["features"] == {"is_enable_findme": False}
        assert modules_of(driver) == {"1": "BUILTIN-3500"}
        with pytest.raises(ValueError, match="module '1' lacks 'module_sn'"):
            driver._updateFreqConfig({"1": {}})
        assert modules_of(driver) == {"1": "BUILTIN-3500"}
        assert driver._RISController__getDefaultPattern([2, 3]) == [[0, 0, 0], [0, 0, 0]]
        with pytest.raises(ValueError):
            driver._RISController__getDefaultPattern([2])


# -- binary pattern blocks -------------------------------------------------------------------

@pytest.mark.parametrize("words, head, data", [
    ([], b"#10", b""),
    ([1, 2], b"#18", bytes([1, 0, 0, 0, 2, 0, 0, 0])),
    ([0x80000001], b"#14", bytes([1, 0, 0, 0x80])),
    ([0] * 32, b"#3128", bytes(128)),
    ([0x0A0D0A0A, 0x0A], b"#18", b"\n\n\r\n\n\x00\x00\x00"),
])
def test_pattern_block_reaches_the_controller_byte_for_byte(build, words, head, data):
    with RisController(fw="0.0.0.3", hw="0.0.0.0") as sim:
        driver = build(sim)
        ret = driver._RISController__sendCMDBytes("SET_PATTERN_DIRECT", words)
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, "OK")
        assert sim.received[-1] == b"SET_PATTERN_DIRECT " + head + data + b"\r\n"
        assert sim.patterns["1"] == words


def test_byte_string_entry_reaches_the_controller_unchanged(build):
    from orvcore.QEXUtils import RspType
    with RisController(fw="0.0.0.3", hw="0.0.0.0") as sim:
        driver = build(sim)
        assert driver._cmd_list["_setPatternIdData"] == (b"SET_PATTERN_ID_DATA", RspType.RSP_LIST)
        assert driver._cmd_list["_setGateway"] == ("SET_GATEWAY", RspType.RSP_INT)
        data = b"#14\n\r\x00\xff\r\n"
        sim.dialogue["SET_PATTERN_ID_DATA"] = Reply.text("OK")
        assert driver._setPatternIdData(data).RetCode is RetCode.OK
        assert sim.received[-1] == b"SET_PATTERN_ID_DATA " + data


def test_pattern_block_that_cannot_be_packed_sends_nothing(build):
    with RisController(fw="0.0.0.3", hw="0.0.0.0") as sim:
        driver = build(sim)
        before = len(sim.received)
        with pytest.raises(ValueError):
            driver._RISController__sendCMDBytes("SET_PATTERN_DIRECT", [2 ** 32])
        with pytest.raises(TypeError):
            driver._RISController__sendCMDBytes("SET_PATTERN_DIRECT", (1, 2))
        with pytest.raises(TypeError):
            driver._RISController__sendCMDBytes(b"SET_PATTERN_DIRECT")
        assert len(sim.received) == before
        assert driver._RISController__sendCMDBytes("SET_PATTERN_DIRECT").RetCode is RetCode.OK


# -- network settings ------------------------------------------------------------------------

def test_net_info_record(facade):
    with RisController() as sim:
        sim.network["ip_mode"] = "0"
        assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
        ret = facade.getNetInfo(SN)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
        assert list(ret.RetData.items()) == [
            ("mac", "02:00:00:aa:bb:cc"), ("ip_mode", IPMode.DHCP), ("ip", sim.host),
            ("static_ip", "192.168.100.100"), ("subnet_mask", "255,255,255,0"),
            ("gateway", "192,168,100,1")]
        assert ret.RetData["ip_mode"] is IPMode.DHCP
        for reply in ("7", str(2**64), str(-2**63 - 1)):
            sim.network["ip_mode"] = reply
            failed = facade.getNetInfo(SN)
            assert (failed.RetCode, failed.RetMsg) == (RetCode.ERROR,
                                                       "Exception from calling: getNetInfo")


def test_net_info_reports_the_first_failed_query_after_sending_all(facade, caplog):
    with RisController() as sim:
        assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
        before = len(sim.received)
        sim.refuse("QUERY_MAC")
        sim.refuse_command(before + 5)  # the gateway query
        ret = facade.getNetInfo(SN)
        assert sim.words()[before:] == ["QUERY_MAC", "GET_IP_MODE", "QUERY_STATIC_IP",
                                        "GET_SUBNET_MASK", "GET_GATEWAY"]
        assert ret.RetCode is not RetCode.OK
        assert ret.RetMsg.startswith("Get mac error: ")
        assert ret.RetMsg in device_messages(caplog, logging.ERROR)


@pytest.mark.parametrize("op, value, sent", [
    ("setIPMode", IPMode.DHCP, b"SET_IP_MODE 0\r\n"),
    ("setIPMode", 0, b"SET_IP_MODE 0\r\n"),
    ("setIPMode", 1.9, b"SET_IP_MODE 1\r\n"),
    ("setSubnetMsk", "255.255.255.0", b"SET_SUBNET_MASK 255,255,255,0\r\n"),
    ("setGateway", "10.0.0.1", b"SET_GATEWAY 10,0,0,1\r\n"),
])
def test_setters_send_the_controllers_form(facade, op, value, sent):
    with RisController() as sim:
        assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
        ret = getattr(facade, op)(SN, value)
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, None)
        assert sim.received[-1] == sent
        sim.refuse(sent.split(b" ")[0].decode())
        refused = getattr(facade, op)(SN, value)
        assert refused.RetCode is RetCode.ERROR_SEND_CMD


@pytest.mark.parametrize("op, value, message", [
    ("setSubnetMsk", "255.255.255.0\nERASE_PATTERN_ROM",
     "Invalid subnet mask: '255.255.255.0\\nERASE_PATTERN_ROM'"),
    ("setSubnetMsk", "255.255.255", "Invalid subnet mask: '255.255.255'"),
    ("setGateway", "10.0.0.256", "Invalid gateway: '10.0.0.256'"),
    ("setGateway", "10.0.0.1;REBOOT", "Invalid gateway: '10.0.0.1;REBOOT'"),
    ("setIPMode", 2, "Invalid IP mode: 2"),
    ("setIPMode", -1, "Invalid IP mode: -1"),
])
def test_malformed_settings_send_nothing(facade, caplog, op, value, message):
    with RisController() as sim:
        assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
        before = len(sim.received)
        ret = getattr(facade, op)(SN, value)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, message)
        assert message in device_messages(caplog, logging.ERROR)
        assert len(sim.received) == before


def test_settings_of_the_wrong_kind_raise(build, facade):
    with RisController() as sim:
        driver = build(sim)
        before = len(sim.received)
        for op, value in (("setGateway", 10), ("setSubnetMsk", None), ("setIPMode", "0")):
            with pytest.raises(TypeError):
                getattr(driver, op)(value)
        assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
        ret = facade.setGateway(SN, 10)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: setGateway")
        assert [w for w in sim.words()[before:] if w.startswith("SET_")] == []


# -- module numbers, module names, serialising -----------------------------------------------

def test_module_numbers_are_checked_against_the_table(build, caplog):
    with RisController(modules={"1": module_record(), "2": module_record(4700)}) as sim:
        driver = build(sim)
        assert driver._validateModuleNumber(2.7).RetCode is RetCode.OK
        assert driver._validateModuleNumber(True).RetCode is RetCode.OK
        ret = driver._validateModuleNumber(5)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER,
                                             "Invalid module number: 5.")
        assert "Invalid module number: 5." in device_messages(caplog, logging.ERROR)
        assert driver._validateModuleNumber(3.2).RetMsg == "Invalid module number: 3."
        for bad in ("1", None):
            with pytest.raises(TypeError):
                driver._validateModuleNumber(bad)


def test_module_names_and_constructor_arguments(build):
    import orvcore.qexdev.DevMetasurface as ris
    from orvcore.QEXUtils import VER, RetType, _RspType
    from orvcore.qexdev import surface_phase_synth
    from orvcore.qexdev.device import Device
    assert ris.MAX_MEMORY_PATTERNS_INDEX == 32767
    assert (ris.RspType, ris.VER, ris.RetType, ris.IPMode) == (_RspType, VER, RetType, IPMode)
    assert ris.ris_cal is surface_phase_synth and ris.Device is Device
    with pytest.raises(AttributeError,
                       match="^module 'orvcore.qexdev.DevMetasurface' has no attribute 'no_such_name'$"):
        ris.no_such_name
    with pytest.raises(TypeError):
        RISController(SN, "127.0.0.1", int(CONTROLLER))
    with pytest.raises(TypeError):
        RISController(SN, "127.0.0.1", int(CONTROLLER), connection=None)


def test_driver_pickles_with_its_tables(build):
    with RisController(fw="0.1.0.0", modules=FOUR_MODULES) as sim:
        driver = build(sim)
        driver.connection = None  # the facade's web mode: links stay with the host
        again = pickle.loads(pickle.dumps(driver))
        assert type(again) is RISController
        assert again._RISController__freq_config == driver._RISController__freq_config
        assert again._RISController__pattern == driver._RISController__pattern
        assert (str(again._fw_ver), str(again._hw_ver)) == ("v0.1.0.0", "v1.0")
        assert again._cmd_list["_setPatternIdData"][0] == b"SET_PATTERN_ID_DATA"
