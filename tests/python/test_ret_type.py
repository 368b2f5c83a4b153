import collections
import json
import math
import sys
import threading
import time

import pytest

from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType


@pytest.mark.parametrize(
    "ret, expected",
    [
        (RetType(), "[RetType] OK"),
        (RetType(RetCode.OK, "ignored message"), "[RetType] OK"),
        (RetType(data=0), "0"),
        (RetType(data=""), ""),
        (RetType(data=False), "False"),
        (RetType(data=[1, 2.0, "a"]), "[1, 2.0, 'a']"),
        (RetType(data={"k": None}), "{'k': None}"),
        (RetType(RetCode.ERROR_SEND_CMD, data=[1]), "[RetType] ERROR_SEND_CMD, None"),
        (RetType(RetCode.ERROR_SCAN, "bad line"), "[RetType] ERROR_SCAN, bad line"),
        (RetType(RetCode.ERROR, 42), "[RetType] ERROR, 42"),
    ],
)
def test_text_form(ret, expected):
    assert str(ret) == expected


def test_defaults_and_identity():
    ret = RetType()
    assert ret.RetCode is RetCode.OK
    assert (ret.name, ret.value, ret.RetMsg, ret.RetData) == ("OK", 0, None, None)
    err = RetType(RetCode.ERROR_GET_SN)
    assert err.name == "ERROR_GET_SN" and err.value == RetCode.ERROR_GET_SN.value


def test_fields_are_plain_assignable_python_objects():
    payload = [1, 2]
    ret = RetType(data=payload)
    assert ret.RetData is payload
    ret.RetData.append(3)
    assert payload == [1, 2, 3]
    ret.RetCode = RetCode.ERROR_CMD
    ret.RetMsg = "no"
    assert str(ret) == "[RetType] ERROR_CMD, no"
    assert ret.name == "OK"  # records the constructing code only


def test_subclass_name_in_text_form():
    class Mine(RetType):
        pass

    assert str(Mine()) == "[Mine] OK"


@pytest.mark.parametrize("ret", [5, None, "OK"])
def test_constructor_refuses_non_members(ret):
    with pytest.raises(AttributeError):
        RetType(ret)


@pytest.mark.parametrize(
    "ret",
    [
        RetType(),
        RetType(RetCode.ERROR_SOCKET, "caf\u00e9 \U0001f600"),
        RetType(data={"a": [1, 2.5, True, None, "x"], "b": {"n": -1e-05}}),
        RetType(RetCode.WARNING, "w", 1e16),
        RetType(data=[2**64, -(2**63) - 1, {"n": 10**400}, 2**63 - 1]),
    ],
)
def test_json_matches_python_json_and_round_trips(ret):
    expected = {"RetCode": ret.RetCode.value}
    if ret.RetMsg is not None:
        expected["RetMsg"] = ret.RetMsg
    if ret.RetData is not None:
        expected["RetData"] = ret.RetData
    text = ret.toJson()
    assert text == json.dumps(expected)
    back = RetType()
    back.reload(text)
    assert back.RetCode is ret.RetCode
    assert (back.RetMsg, back.RetData) == (ret.RetMsg, ret.RetData)
    assert repr(back.RetData) == repr(ret.RetData)  # integers stay integers, floats floats


def test_to_json_refuses_enum_members_in_data():
    with pytest.raises(TypeError, match="Object of type RetCode is not JSON serializable"):
        RetType(data=RetCode.OK).toJson()


def test_reload_keeps_message_and_data_when_absent_or_null():
    ret = RetType(RetCode.OK, "old", [1])
    ret.reload('{"RetCode": %d}' % RetCode.ERROR_CMD.value)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_CMD, "old", [1])
    ret.reload('{"RetCode": 0, "RetMsg": null, "RetData": {"x": 1}}')
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, "old", {"x": 1})
    assert (ret.name, ret.value) == ("OK", 0)


@pytest.mark.parametrize(
    "text, error",
    [
        ("not json", json.JSONDecodeError),
        ("[1, 2]", TypeError),
        ("5", TypeError),
        ('{"RetMsg": "x"}', KeyError),
        ('{"RetCode": 9999}', ValueError),
        ('{"RetCode": 18446744073709551616}', ValueError),
        ('{"RetCode": -18446744073709551616}', ValueError),
        ('{"RetCode": 1e308}', ValueError),
        ('{"RetCode": Infinity}', ValueError),
        ('{"RetCode": NaN}', ValueError),
        ('{"RetCode": 0.5}', ValueError),
        # Read whole, but nested deeper than the caller's stack leaves room for in Python.
        ('{"RetCode": 0, "RetData": %s%s}' % ("[" * (sys.getrecursionlimit() - 10),
                                               "]" * (sys.getrecursionlimit() - 10)),
         RecursionError),
    ],
)
def test_reload_failures_leave_result_unchanged(text, error):
    ret = RetType(RetCode.ERROR_SCAN, "m", [1])
    with pytest.raises(error):
        ret.reload(text)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_SCAN, "m", [1])


@pytest.mark.parametrize("raw", ["18446744073709551616", "1e308", "Infinity", "0.5"])
def test_reload_names_a_code_that_matches_no_member_as_the_enum_does(raw):
    value = json.loads(raw)
    with pytest.raises(ValueError) as expected:
        RetCode(value)
    with pytest.raises(ValueError) as got:
        RetType().reload('{"RetCode": %s}' % raw)
    assert str(got.value) == str(expected.value)


def test_reload_keeps_big_integers_exact():
    ret = RetType()
    ret.reload('{"RetCode": 0, "RetData": [18446744073709551616, %s]}' % ("9" * 400))
    assert ret.RetData == [2**64, int("9" * 400)]
    assert all(type(n) is int for n in ret.RetData)


def test_key_error_carries_the_key():
    with pytest.raises(KeyError) as info:
        RetType().reload('{"x": 1}')
    assert info.value.args == ("RetCode",)


class LyingLength(list):
    def __len__(self):
        return 2**62


class FailingLength(tuple):
    def __len__(self):
        raise RuntimeError("no length")


class Version(str):
    def __str__(self):
        return "9.9.9"


@pytest.mark.parametrize("data", [LyingLength([1, LyingLength(["a"])]), FailingLength((1, 2)),
                                  {"k": LyingLength([None])}])
def test_to_json_takes_a_containers_items_as_json_does_not_its_length(data):
    assert RetType(data=data).toJson() == json.dumps({"RetCode": 0, "RetData": data})


def test_text_form_asks_a_str_subclass_for_its_text_as_str_does():
    assert str(RetType(data=Version("1.0"))) == str(Version("1.0")) == "9.9.9"
    assert str(RetType(RetCode.ERROR, Version("m"))) == f"[RetType] ERROR, {Version('m')}"


def test_to_json_names_a_bytearray_as_json_does():
    with pytest.raises(TypeError) as python:
        json.dumps(bytearray(b"x"))
    with pytest.raises(TypeError) as ours:
        RetType(data=[bytearray(b"x")]).toJson()
    assert str(ours.value) == str(python.value) == "Object of type bytearray is not JSON serializable"


# ---- toJson as json.dumps reads subclasses ------------------------------------------------------

def outcome(call):
    """What a call gives: its value's repr, or its error's type and text."""
    try:
        return "value", repr(call())
    except Exception as e:  # noqa: BLE001 - the error is the outcome
        return type(e).__name__, str(e)


class ItemsInItsOwnOrder(dict):
    def items(self):
        return [(k, self[k]) for k in ("b", "c", "a")]


class HidesKeys(dict):
    def items(self):
        return [(k, v) for k, v in super().items() if not k.startswith("_")]


class AddsPairs(dict):
    def items(self):
        return iter([*super().items(), ("added", [1])])


class EqualKeysApart(dict):
    def items(self):
        return [("a", 1), ("a", 2), (1, "x"), (True, "y"), (1.0, "z"), (None, 0)]


class ItemsOfEmpty(dict):
    def items(self):
        return [("never", "asked")]


class Reversed(list):
    def __iter__(self):
        return reversed(list(super().__iter__()))


class ReversedTuple(tuple):
    def __iter__(self):
        return reversed(tuple(super().__iter__()))


class IteratesWhenEmpty(list):
    def __iter__(self):
        yield from [9, 8]


class RaisingItems(dict):
    def items(self):
        raise KeyError("boom")


class NotPairs(dict):
    def items(self):
        return [("a", 1, 2)]


class ListPairs(dict):
    def items(self):
        return [["a", 1]]


class NotIterableItems(dict):
    def items(self):
        return 5


class TupleKey(dict):
    def items(self):
        return [((1, 2), 3)]


class RaisingIter(list):
    def __iter__(self):
        raise ValueError("no")


class NoIterator(list):
    def __iter__(self):
        return 5


class IteratesItself(list):
    def __iter__(self):
        return iter([self])


def moved_to_end():
    d = collections.OrderedDict(a=1, b=2, c=3)
    d.move_to_end("a")
    return d


SUBCLASS_SHAPES = {
    "dict with its own items order": ItemsInItsOwnOrder(a=1, b=2, c=3),
    "items that hide keys": HidesKeys(a=1, _secret=2),
    "items that add pairs": AddsPairs(a=1),
    "items giving equal keys": EqualKeysApart(a=1),
    "empty dict, items not asked": ItemsOfEmpty(),
    "OrderedDict after move_to_end": moved_to_end(),
    "nested in plain containers": {"x": [moved_to_end(), (Reversed([1, 2]),)]},
    "list with its own iteration": Reversed([1, [2], {"k": 3}]),
    "tuple with its own iteration": ReversedTuple((1, 2, 3)),
    "empty list that iterates": IteratesWhenEmpty(),
    "namedtuple": collections.namedtuple("Point", "x y")(1, 2.5),
    "defaultdict and Counter": [collections.defaultdict(int, a=1), collections.Counter("abca")],
    "items that raise": RaisingItems(a=1),
    "items that are no pairs": NotPairs(a=1),
    "pairs that are lists": ListPairs(a=1),
    "items that are not iterable": NotIterableItems(a=1),
    "key json has no form for": TupleKey(a=1),
    "iteration that raises": RaisingIter([1]),
    "iteration that raises while empty": RaisingIter(),
    "iter() that is no iterator": NoIterator([1]),
    "iteration that gives itself": IteratesItself([1]),
    "refused leaf before a raising items()": [b"x", RaisingItems(a=1)],
    "refused leaf named by its class": [object()],
}


@pytest.mark.parametrize("data", SUBCLASS_SHAPES.values(), ids=SUBCLASS_SHAPES.keys())
def test_to_json_reads_subclasses_as_json_dumps_does(data):
    expected = outcome(lambda: json.dumps({"RetCode": 0, "RetData": data}))
    assert outcome(lambda: RetType(data=data).toJson()) == expected


class EditsWhatHoldsIt(dict):
    """A dict whose items() edits the dict that holds it, as it stands when asked."""

    def __init__(self, edit, **pairs):
        super().__init__(**pairs)
        self.edit = edit

    def items(self):
        self.edit()
        return super().items()


class KeepsItsItems(dict):
    """items() hands out a list it keeps; a dict inside adds to that list when asked."""

    def __init__(self):
        super().__init__(q=1)
        self.kept = [("k", 1),
                     ("m", EditsWhatHoldsIt(lambda: self.kept.append(("added", 2)), z=1))]

    def items(self):
        return self.kept


class IteratesAfterAnEdit(list):
    def __init__(self, edit, items):
        super().__init__(items)
        self.edit = edit

    def __iter__(self):
        self.edit()
        return super().__iter__()


def edited_meanwhile(edit, inner):
    """A plain dict holding `inner`, which edits it (by `edit`) while it is written."""
    outer = {"a": 1}
    outer["b"] = inner(lambda: edit(outer))
    outer["c"] = [3, {"d": 4}]
    return outer


EDITED_MEANWHILE = {
    "keys added and a value replaced": lambda: edited_meanwhile(
        lambda o: o.update(late=1, a="changed"), lambda e: EditsWhatHoldsIt(e, x=1)),
    "cleared": lambda: edited_meanwhile(dict.clear, lambda e: EditsWhatHoldsIt(e, x=1)),
    "a pair still to come removed": lambda: edited_meanwhile(
        lambda o: o.pop("c"), lambda e: [EditsWhatHoldsIt(e, y=2)]),
    "edited by a list's iteration": lambda: edited_meanwhile(
        lambda o: o.update(x=9), lambda e: IteratesAfterAnEdit(e, [1])),
    "deeper dicts edited too": lambda: {"top": edited_meanwhile(
        lambda o: o["c"][1].update(e=5), lambda e: EditsWhatHoldsIt(e, x=1)), "end": 0},
    "items() list kept and grown": KeepsItsItems,
}


@pytest.mark.parametrize("make", EDITED_MEANWHILE.values(), ids=EDITED_MEANWHILE.keys())
def test_to_json_of_a_dict_edited_while_it_is_written(make):
    expected = outcome(lambda: json.dumps({"RetCode": 0, "RetData": make()}))
    assert outcome(lambda: RetType(data=make()).toJson()) == expected


class LetsTheGilGo(dict):
    def items(self):
        time.sleep(0)
        return list(super().items())


class IteratesLettingTheGilGo(list):
    def __iter__(self):
        for item in super().__iter__():
            time.sleep(0)
            yield item


@pytest.fixture
def quick_thread_switches():
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(saved)


def test_to_json_of_subclasses_changed_by_another_thread_meanwhile(quick_thread_switches):
    shared = LetsTheGilGo(a=[1, 2], b={"c": IteratesLettingTheGilGo(range(20))})
    stop = threading.Event()

    def change():
        while not stop.is_set():
            shared["b"]["c"].append(len(shared))
            shared["b"]["c"][:] = shared["b"]["c"][-20:]
            shared.pop("x", None) if len(shared) > 3 else shared.update(x=[None] * 10)

    worker = threading.Thread(target=change)
    worker.start()
    try:
        for _ in range(300):
            try:
                text = RetType(data=shared).toJson()
            except RuntimeError as e:  # as json.dumps raises for a dict changed under it
                assert "changed size during iteration" in str(e)
                continue
            assert json.loads(text)["RetCode"] == 0
    finally:
        stop.set()
        worker.join()


# ---- reload as json.loads reads ---------------------------------------------------------------

def with_data(text):
    return '{"RetCode": 0, "RetData": ' + text + "}"


def reloaded(text):
    r = RetType()
    r.reload(text)
    return r.RetData


# Every run of four hex digits from e000 to ffff: the stand-ins a reader that marks surrogates
# with a private-use character could pick, in any case.
HEX_RUNS = "".join(f"{n:04x}" for n in range(0xE000, 0x10000))

DOCUMENTS = {
    "decimal numbers": with_data("[1.5, -0.25, 2e3, 1E-2, 5e-324, 1.7976931348623157e308, -0.0]"),
    "numbers past the double range":
        with_data("[1e400, -1e400, 1e-400, 1%s, -1%s.5]" % ("0" * 400, "0" * 400)),
    "text after a NUL": '{"RetCode": 0, "RetData": [1]}\x00{"RetCode": 5}',
    "a NUL at the end": '{"RetCode": 0}\x00',
    "a NUL inside a string": with_data('"a\x00b"'),
    "a NUL where a value starts": with_data("\x00"),
    "a NUL between items": with_data("[1,\x002]"),
    "an escaped lone surrogate beside every hex run":
        with_data(json.dumps([HEX_RUNS, "\ud800", HEX_RUNS.upper()])),
    "a raw lone surrogate beside every hex run":
        with_data(json.dumps([HEX_RUNS, "\udfff x"], ensure_ascii=False)),
    "NaN beside 0E- and zeros": with_data('[NaN, "0E-%s1", Infinity, -Infinity]' % ("0" * 2000)),
    "a long integer beside 0E- and zeros": with_data('[%s, "0E-%s"]' % ("9" * 400, "0" * 2000)),
    "escapes": with_data(r'"\u00e9\ud83d\ude00\ud800\udc00\n\"\\\/\ud800\u0041"'),
    "a text, not an object": '"RetCode"',
    "Latin-1 text, its escapes wider": with_data('["caf\u00e9 \\u00ff \\u4e00", {"\u00e9": "\u00e0"}]'),
    "CJK text, an escape past it": with_data('["\u4e2d\u6587", "\\ud83d\\ude00 \u6587", 1.5e3]'),
    "emoji text with an escaped lone surrogate": with_data('["\U0001f600\\ud800", "\U0001f600"]'),
    "a refusal placed in a wide text": with_data('["\u4e2d\u6587", tru]'),
    "a control character in a wide text": with_data('"\U0001f600\x01"'),
    "an unterminated wide text": with_data('["\u00e9'),
    "a mark before a wide text": "\ufeff" + with_data('"\u4e2d"'),
    "a mark before a Latin-1 text": "\ufeff" + with_data('"\u00e9"'),
    "a wide number": with_data('[-0.5e-3, 12345678901234567890123, "\u4e2d"]'),
}


@pytest.mark.parametrize("text", DOCUMENTS.values(), ids=DOCUMENTS.keys())
def test_reload_reads_as_json_loads_reads(reading_locale, text):
    assert outcome(lambda: reloaded(text)) == outcome(lambda: json.loads(text)["RetData"])


def best_time(call, runs=5):
    """The call's least CPU time on this thread: a loaded machine that preempts the longer
    call more often than the shorter one does not change it."""
    best = math.inf
    for _ in range(runs):
        start = time.thread_time()
        call()
        best = min(best, time.thread_time() - start)
    return best


@pytest.mark.parametrize("make", [
    lambda n: with_data('"%s"' % ("\\udc80" * n)),
    lambda n: with_data('["%s", "a"]' % ("\udc80" * n)),
    lambda n: with_data('[NaN, "0E-%s"]' % ("0" * (6 * n))),
], ids=["escaped lone surrogates", "raw lone surrogates", "NaN beside a run of zeros"])
def test_reading_time_grows_with_the_document_not_its_square(make):
    small, large = make(20_000), make(320_000)  # 16 times as long: a square would be 256
    assert outcome(lambda: reloaded(large)) == outcome(lambda: json.loads(large)["RetData"])
    ratio = best_time(lambda: reloaded(large)) / best_time(lambda: reloaded(small))
    assert ratio < 64
