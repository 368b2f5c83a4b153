"""The surface controller's port selection and module pattern memory against the simulated
controller: what each operation sends, the index and entry checks, and what a refused step
leaves behind."""

import logging

import pytest

from orvcore.QEXPublic import RetCode

from ris_fixtures import SN, CONTROLLER, device_messages
from ris_controller import RisController, module_record
from tcp_instrument import Reply

MODULES = {"1": module_record(), "2": module_record(4700, sn="RIS-M-2")}
PATTERN = bytes(range(128))
HEX = PATTERN.hex()
OTHER = bytes(range(128, 256))


@pytest.fixture
def ris(build):
    """(simulator, driver) of a controller with modules 1 and 2 on firmware 0.1.0.6."""
    with RisController(fw="0.1.0.6", modules=MODULES) as sim:
        yield sim, build(sim)


def sent_after(sim, before):
    return sim.received[before:]


# -- firmware gate ---------------------------------------------------------------------------

OPERATIONS = [
    ("getPort", ()), ("selectPort", (1,)), ("clearMemoryPatterns", (1,)),
    ("setMemoryPatterns", ({"0": HEX}, True, 1)), ("getMemoryPatterns", ([0], 1)),
    ("getMemoryPointer", (1,)), ("setMemoryPointer", (0, 1)),
    ("applyMemoryPatternToAnt", (0, 1)), ("LoadPatternFromMemory", (0, 1)), ("getLoadedId", ()),
    ("getFastParallelMode", ()), ("setFastParallelMode", (True,)), ("setFindMe", (True, 1)),
]


def test_old_firmware_refuses_every_operation_and_sends_nothing(build):
    with RisController(fw="0.0.0.5", modules={"1": {"freq": 28000}}) as sim:
        driver = build(sim)
        before = len(sim.received)
        for name, args in OPERATIONS:
            ret = getattr(driver, name)(*args)
            assert (ret.RetCode, ret.RetMsg) == (
                RetCode.ERROR_FW_NOT_SUPPORT,
                "This FW ver: v0.0.0.5 not support this function, please upgrade to v0.1.0.6 "
                "or later"), name
        assert sent_after(sim, before) == []


# -- index ranges ----------------------------------------------------------------------------

PATTERNS_INDEX = (RetCode.ERROR, "Invalid patterns index")
PATTERN_INDEX = (RetCode.ERROR_INVALID_PARAMETER, "Invalid pattern index")


# (operation at an index, its refusal, the log line of index i or None)
@pytest.mark.parametrize("call, refusal, logged", [
    (lambda d, i: d.setMemoryPointer(i), PATTERNS_INDEX, "Invalid patterns index: %d"),
    (lambda d, i: d.setMemoryPatterns({str(i): HEX}, False), PATTERNS_INDEX,
     "Invalid patterns index range: %d - %d"),
    (lambda d, i: d.getMemoryPatterns([i]), PATTERNS_INDEX,
     "Invalid patterns index range: %d - %d"),
    (lambda d, i: d.applyMemoryPatternToAnt(i), PATTERN_INDEX, None),
    (lambda d, i: d.LoadPatternFromMemory(i), PATTERN_INDEX, None),
])
def test_memory_holds_indexes_0_to_32767(ris, caplog, call, refusal, logged):
    sim, driver = ris
    assert call(driver, 32767).RetCode is RetCode.OK
    assert sim.port_memory().pointer == 32767 or sim.port_memory().loaded == "32767"
    for index in (32768, -1):
        caplog.clear()
        before = len(sim.received)
        ret = call(driver, index)
        assert (ret.RetCode, ret.RetMsg) == refusal
        assert sent_after(sim, before) == []
        errors = device_messages(caplog, logging.ERROR)
        assert errors == ([logged % ((index,) * logged.count("%d"))] if logged else [])


# -- storing ---------------------------------------------------------------------------------

def test_storing_with_a_module_selects_its_port_erases_and_writes_each_slot(ris):
    sim, driver = ris
    sim.port_memory("2").slots[9] = OTHER
    sim.port_memory("1").slots[7] = OTHER
    before = len(sim.received)
    ret = driver.setMemoryPatterns({"007": HEX}, override=True, module_number=2)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sent_after(sim, before) == [
        b"SET_RIS_CHANNEL 2\r\n", b"SET_RIS_CHANNEL 2\r\n", b"ERASE_PATTERN_ROM\r\n",
        b"SET_PATTERN_ID_PTR 007\r\n", b"SET_PATTERN_ID_DATA #3128" + PATTERN + b"\r\n"]
    assert sim.port_memory("2").slots == {7: PATTERN}
    assert sim.port_memory("1").slots == {7: OTHER}
    assert sim.port_memory("2").pointer == 7

    read = driver.getMemoryPatterns([7], module_number=2)
    assert read.RetCode is RetCode.OK
    assert list(read.RetData) == ["7"] and bytes.fromhex(read.RetData["7"]) == PATTERN


@pytest.mark.parametrize("module, override, words", [
    (None, False, ["PTR", "DATA", "PTR", "DATA"]),
    (0, False, ["PTR", "DATA", "PTR", "DATA"]),
    (0, True, ["ERASE", "PTR", "DATA", "PTR", "DATA"]),
    (1, False, ["CHANNEL", "PTR", "DATA", "PTR", "DATA"]),
])
def test_module_zero_or_none_works_on_the_selected_port(ris, module, override, words):
    sim, driver = ris
    sim.channel = "2"
    sim.port_memory("2").slots[9] = OTHER
    before = len(sim.received)
    # White space between byte pairs and either case are taken.
    spaced = " ".join(OTHER.hex()[i:i + 2] for i in range(0, 256, 2)).upper() + "\n"
    ret = driver.setMemoryPatterns({"3": HEX, "0": spaced}, override, module)
    assert ret.RetCode is RetCode.OK
    short = {"SET_RIS_CHANNEL": "CHANNEL", "ERASE_PATTERN_ROM": "ERASE",
             "SET_PATTERN_ID_PTR": "PTR", "SET_PATTERN_ID_DATA": "DATA"}
    assert [short[w] for w in sim.words()[before:]] == words
    port = sim.port_memory(str(module) if module else "2")
    assert port.slots[3] == PATTERN and port.slots[0] == OTHER
    assert (9 in port.slots) is (not override and not module)
    assert sent_after(sim, before)[-2] == b"SET_PATTERN_ID_PTR 0\r\n"


# (the command refused, counted from the first one sent, the module, the log line)
@pytest.mark.parametrize("refused, module, logged", [
    (4, 2, "Failed in _setPatternIdPtr for module 2, index 2: %s"),
    (5, 2, "Failed in _setPatternIdData for module 2, index 2: %s"),
    (3, None, "Failed in _setPatternIdPtr for index 2: %s"),
    (2, 0, "Failed in _setPatternIdData for index 1: %s"),
])
def test_refused_step_stops_storing_and_keeps_earlier_slots(ris, caplog, refused, module,
                                                            logged):
    sim, driver = ris
    before = len(sim.received)
    sim.refuse_command(before + refused)
    ret = driver.setMemoryPatterns({"1": HEX, "2": HEX, "3": HEX}, False, module)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert logged % ret.RetMsg in device_messages(caplog, logging.ERROR)
    assert len(sent_after(sim, before)) == refused
    stored = sim.port_memory(str(module) if module else "1").slots
    assert list(stored) == ([1] if "index 2" in logged else [])


# (entries, what comes back: an error class, or (code, message) logged)
@pytest.mark.parametrize("entries, outcome", [
    ({"0": HEX, "1": "00" * 127},
     (RetCode.ERROR_INVALID_PARAMETER,
      "Pattern for index 1 must be 128 bytes (256 hex digits), got 127")),
    ({"5": "00" * 129},
     (RetCode.ERROR_INVALID_PARAMETER,
      "Pattern for index 5 must be 128 bytes (256 hex digits), got 129")),
    ({"0": HEX, "40000": HEX}, (RetCode.ERROR, "Invalid patterns index")),
    ({"1": "0x" + "00" * 127}, ValueError),
    ({"1": "0" * 255}, ValueError),
    ({"1": "0 0" + "00" * 127}, ValueError),
    ({"0": HEX, "7\n": HEX}, ValueError),
    ({" 7": HEX}, ValueError),
    ({"+7": HEX}, ValueError),
    ({"1_0": HEX}, ValueError),
    ({"": HEX}, ValueError),
    ({"\u0663": HEX}, ValueError),  # a digit, but not an ASCII one
    ({}, ValueError),
    ({7: HEX}, TypeError),
    ({"1": PATTERN}, TypeError),
])
def test_bad_entries_leave_port_and_memory_untouched(ris, caplog, entries, outcome):
    sim, driver = ris
    sim.port_memory("1").slots[5] = OTHER
    before = len(sim.received)
    if isinstance(outcome, tuple):
        ret = driver.setMemoryPatterns(entries, True, 2)
        assert (ret.RetCode, ret.RetMsg) == outcome
        assert device_messages(caplog, logging.ERROR)[-1].startswith(outcome[1])
    else:
        with pytest.raises(outcome):
            driver.setMemoryPatterns(entries, True, 2)
    assert sent_after(sim, before) == []
    assert sim.channel == "1" and sim.port_memory("1").slots == {5: OTHER}


# -- reading back ----------------------------------------------------------------------------

def test_read_back_skips_slots_whose_pointer_is_refused(ris):
    sim, driver = ris
    sim.port_memory("1").slots.update({3: PATTERN, 7: OTHER})
    assert driver.getMemoryPatterns().RetData == {"0": "FF" * 128}
    sim.dialogue["SET_PATTERN_ID_PTR 7"] = Reply.refuse()
    ret = driver.getMemoryPatterns([3, 7])
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, {"3": PATTERN.hex().upper()})
    sim.dialogue["SET_PATTERN_ID_PTR 3"] = Reply.refuse()
    assert driver.getMemoryPatterns([7, 3]).RetData == {}
    sim.refuse("GET_PATTERN_ID_DATA")
    failed = driver.getMemoryPatterns([0, 1])
    assert failed.RetCode is RetCode.ERROR_SEND_CMD and failed.RetData is None


def test_read_back_checks_the_range_after_selecting_the_port(ris):
    sim, driver = ris
    before = len(sim.received)
    ret = driver.getMemoryPatterns([5, 40000], module_number=2)
    assert (ret.RetCode, ret.RetMsg) == PATTERNS_INDEX
    assert sent_after(sim, before) == [b"SET_RIS_CHANNEL 2\r\n"]
    for indexs in ([], [1, "2"], (1, 2)):
        with pytest.raises((ValueError, TypeError)):
            driver.getMemoryPatterns(indexs)
    assert len(sim.received) == before + 1


# -- ports, pointer, loading -----------------------------------------------------------------

def test_loading_selects_the_port_directly_and_replies_stay_text(ris):
    sim, driver = ris
    for load in (driver.applyMemoryPatternToAnt, driver.LoadPatternFromMemory):
        before = len(sim.received)
        assert load(5, 2).RetCode is RetCode.OK
        assert sent_after(sim, before) == [b"SET_RIS_CHANNEL 2\r\n", b"LOAD_PATTERN_ID 5\r\n"]
    assert driver.getLoadedId().RetData == "5"
    assert driver.getPort().RetData == "2"
    driver.setMemoryPointer(12.9)
    assert sim.received[-1] == b"SET_PATTERN_ID_PTR 12\r\n"
    assert driver.getMemoryPointer().RetData == "12"
    assert driver.getMemoryPointer(1).RetData == "0" and sim.channel == "1"
    assert driver.selectPort(2.7).RetCode is RetCode.OK and sim.channel == "2"

    sim.refuse("SET_RIS_CHANNEL")
    before = len(sim.received)
    assert driver.applyMemoryPatternToAnt(6, 1).RetCode is RetCode.ERROR_SEND_CMD
    assert sim.words()[before:] == ["SET_RIS_CHANNEL"]
    assert driver.clearMemoryPatterns(1).RetCode is RetCode.ERROR_SEND_CMD
    assert "ERASE_PATTERN_ROM" not in sim.words()[before:]


def test_module_numbers_outside_the_table(ris, facade, caplog):
    sim, driver = ris
    before = len(sim.received)
    for call in (lambda: driver.selectPort(0), lambda: driver.clearMemoryPatterns(5),
                 lambda: driver.applyMemoryPatternToAnt(1, 3),
                 lambda: driver.setMemoryPatterns({"1": HEX}, module_number=-1),
                 lambda: driver.getMemoryPointer(4)):
        ret = call()
        assert ret.RetCode is RetCode.ERROR_INVALID_PARAMETER
        assert ret.RetMsg in device_messages(caplog, logging.ERROR)
    for call in (lambda: driver.selectPort(None), lambda: driver.setMemoryPointer("1"),
                 lambda: driver.clearMemoryPatterns("1"),
                 lambda: driver.setMemoryPatterns([("1", HEX)])):
        with pytest.raises(TypeError):
            call()
    assert sent_after(sim, before) == []

    assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
    ret = facade.selectPort(SN, None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: selectPort")
    assert facade.setMemoryPatterns(SN, {"4": HEX}, module_number=2).RetCode is RetCode.OK
    assert sim.port_memory("2").slots == {4: PATTERN}
