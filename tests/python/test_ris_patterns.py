"""Direct surface patterns against the simulated controller: the row words each band's
module gets, what each firmware sends, what a refused step leaves behind, and reading the
patterns back."""

import logging

import pytest

from orvcore.QEXPublic import RetCode

from ris_fixtures import device_messages
from ris_controller import RisController, module_record

TWO_MODULES = {"1": module_record(), "2": module_record(4700, sn="RIS-M-2")}


def zeros(rows, columns):
    return [[0] * columns for _ in range(rows)]


def pattern_with(rows, columns, first_rows):
    pattern = zeros(rows, columns)
    pattern[:len(first_rows)] = [list(row) for row in first_rows]
    return pattern


def small_module(antenna, driver):
    record = module_record()
    record.update(antenna_size=antenna, driver_size=driver)
    return record


@pytest.fixture
def ris(build):
    """(simulator, driver) of a controller with a 28 GHz module 1 and a 4.7 GHz module 2 on
    firmware 1.0.0.0."""
    with RisController(fw="1.0.0.0", modules=TWO_MODULES) as sim:
        yield sim, build(sim)


# -- what each band's module gets ------------------------------------------------------------

# States count by their truth: 2, -1 and True set their own bit and nothing else.
@pytest.mark.parametrize("band, pattern, scaling, words", [
    (28000, pattern_with(32, 32, [[1] + [0] * 31, [2, 0, -1, True] + [0] * 28]),
     "Skip scaling", [0x80000000, 0xB0000000] + [0] * 30),
    (4700, pattern_with(16, 16, [[1, 0, 1, 1] + [0] * 12]),
     "Scaling pattern from the ratio: (x2, x1)", [0xCF000000] + [0] * 31),
    (3500, pattern_with(10, 10, [[1] * 10]),
     "Scaling pattern from the ratio: (x2, x1)", [0xFFFFF000] + [0] * 31),
])
def test_each_band_sends_32_row_words(build, caplog, band, pattern, scaling, words):
    caplog.set_level(logging.DEBUG, logger="QEXDevice")
    with RisController(fw="1.0.0.0", modules={"1": module_record(band)}) as sim:
        driver = build(sim)
        ret = driver.setRISPattern(pattern)
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, None)
        assert sim.patterns["1"] == words
        assert driver._RISController__pattern["1"] == pattern
    assert scaling in device_messages(caplog)
    debug = device_messages(caplog, logging.DEBUG)
    hex_line = "Hex Pattern: [%s]" % ", ".join("'%s'" % hex(w) for w in words)
    assert hex_line in debug
    ptn_lines = [m for m in debug if m.startswith("Ptn ")]
    assert len(ptn_lines) == len(pattern)
    assert ptn_lines[0].startswith("Ptn  1 = [1, ")


def test_pattern_of_another_size_is_refused_columns_first(build, caplog):
    with RisController(fw="1.0.0.0", modules={"1": small_module([4, 2], [4, 2])}) as sim:
        driver = build(sim)
        before = len(sim.received)
        ret = driver.setRISPattern({1: zeros(2, 4)})
        assert sim.received[before:] == []
    message = "Module 1's Pattern size: 4 x 2 is NOT equal to antenna size: 2 x 4"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, message)
    assert message in device_messages(caplog, logging.ERROR)


@pytest.mark.parametrize("fw, hw, words", [
    ("0.0.0.3", "0.0.0.0", ["SET_PATTERN_DIRECT"]),
    ("0.1.0.6", "1.0", ["SET_RIS_CHANNEL", "SET_PATTERN_DIRECT"]),
    ("1.0.0.0", "1.0", ["SET_RIS_CHANNEL", "SET_PATTERN"]),
])
def test_firmware_chooses_port_selection_and_transfer(build, fw, hw, words):
    pattern = pattern_with(32, 32, [[0, 1] * 16])
    with RisController(fw=fw, hw=hw) as sim:
        driver = build(sim)
        before = len(sim.received)
        assert driver.setRISPattern(pattern).RetCode is RetCode.OK
        assert sim.words()[before:] == words
        if len(words) == 2:
            assert sim.received[before] == b"SET_RIS_CHANNEL 1\r\n"
        if words[-1] == "SET_PATTERN":
            assert sim.received[-1].startswith(b"SET_PATTERN [1431655765, 0, 0, ")
        assert sim.patterns["1"] == [0x55555555] + [0] * 31


# -- refused steps ---------------------------------------------------------------------------

# Commands after the call: 1 selects port 1, 2 writes it, 3 selects port 2, 4 writes it.
@pytest.mark.parametrize("refused, sent, module_1, module_2_written", [
    (2, 4, "zeros", True),       # first transfer refused: module 2 still written
    (4, 4, "pattern", False),    # last transfer refused
    (1, 1, "old", False),        # port selection refused: nothing more
])
def test_refused_step_result_and_records(ris, refused, sent, module_1, module_2_written):
    sim, driver = ris
    old = [[1] * 32 for _ in range(32)]
    assert driver.setRISPattern({1: old}).RetCode is RetCode.OK
    first = pattern_with(32, 32, [[1] * 32])
    second = pattern_with(16, 16, [[1] * 16])
    sim.patterns.pop("2", None)
    before = len(sim.received)
    sim.refuse_command(before + refused)
    ret = driver.setRISPattern({1: first, 2: second})
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert len(sim.received) - before == sent
    records = driver._RISController__pattern
    assert records["1"] == {"zeros": zeros(32, 32), "pattern": first, "old": old}[module_1]
    assert ("2" in sim.patterns) is module_2_written
    assert records["2"] == (second if module_2_written else zeros(16, 16))


@pytest.mark.parametrize("argument, error", [({}, None), (None, TypeError), ((), TypeError),
                                             ({3: zeros(32, 32)}, KeyError),
                                             ([], IndexError)])
def test_nothing_to_write_or_no_such_module(ris, argument, error):
    sim, driver = ris
    before = len(sim.received)
    if error is None:
        ret = driver.setRISPattern(argument)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, "No module pattern given")
    else:
        with pytest.raises(error):
            driver.setRISPattern(argument)
    assert sim.received[before:] == []


# -- reading back ----------------------------------------------------------------------------

def test_old_firmware_answers_from_the_record_without_asking(build):
    with RisController(fw="0.1.0.6") as sim:
        driver = build(sim)
        before = len(sim.received)
        assert driver.getRISPattern().RetData == zeros(32, 32)
        assert driver.getRISPattern(7).RetData == {}
        assert sim.received[before:] == []


def test_patterns_written_come_back_equal(ris):
    sim, driver = ris
    first = [[int((r * c) % 3 == 1) for c in range(32)] for r in range(32)]
    second = [[(r + c) % 2 for c in range(16)] for r in range(16)]
    assert driver.setRISPattern({1: first, 2: second}).RetCode is RetCode.OK
    before = len(sim.received)
    ret = driver.getRISPattern([2, [1]])
    assert sim.received[before:] == [b"GET_PATTERN 1\r\n", b"GET_PATTERN 2\r\n"]
    assert ret.RetData == {"1": first, "2": second}
    assert driver._RISController__pattern == {"1": first, "2": second}


@pytest.mark.parametrize("module, refused, asked, answer", [
    ([1, 1], set(), ["1", "1"], "bare 1"),
    ([1, 2], {1}, ["1", "2"], "bare 2"),
    ([1, 3], set(), ["1"], "bare 1"),       # module 3 is not in the table: not asked
    ([1, 2], {1, 2}, ["1", "2"], {}),
])
def test_read_back_shape_follows_the_modules_that_answer(ris, module, refused, asked, answer):
    sim, driver = ris
    sim.patterns["1"] = [0x80000000] + [0] * 31
    before = len(sim.received)
    for n in refused:
        sim.refuse_command(before + n)
    ret = driver.getRISPattern(module)
    assert [c.split()[-1].decode() for c in sim.received[before:]] == asked
    assert ret.RetCode is RetCode.OK
    answers = {"bare 1": pattern_with(32, 32, [[1] + [0] * 31]), "bare 2": zeros(16, 16)}
    assert ret.RetData == (answers[answer] if isinstance(answer, str) else answer)


def test_hex_text_rows_lie_32_bits_apart(build):
    with RisController(fw="1.0.0.0", modules={"1": small_module([4, 8], [4, 8])}) as sim:
        driver = build(sim)
        expected = [[0, 0, 1, 0, 1, 1, 0, 1]] + zeros(3, 8)
        assert driver.hexPatternToIntMatrix(1, "2D333C0F") == expected
        assert driver.hexPatternToIntMatrix(1, "2d333c0f") == expected
        for bad in ("0x2D333C0F", "2D33 3C0F", "2D333C0F\n"):
            with pytest.raises(ValueError):
                driver.hexPatternToIntMatrix(1, bad)
        with pytest.raises(TypeError):
            driver.hexPatternToIntMatrix(1, b"2D")
        refused = driver.hexPatternToIntMatrix(7, "00")
        assert (refused.RetCode, refused.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER,
                                                     "Invalid module number: 7.")


@pytest.mark.parametrize("values, flat", [
    ([2, [1]], [1, 2]),
    ([3, [1, [2, []]], 1], [1, 1, 2, 3]),
    (([2], 1), [1, 2]),
    ([(2, 1), [(1, 5)]], [(1, 5), (2, 1)]),
])
def test_module_numbers_are_flattened_and_sorted(ris, values, flat):
    _, driver = ris
    assert driver._RISController__traverse_list(values) == flat


def test_module_numbers_that_cannot_be_sorted_fail_before_asking(ris):
    sim, driver = ris
    before = len(sim.received)
    with pytest.raises(TypeError):
        driver.getRISPattern([1, ["2"]])
    assert sim.received[before:] == []
