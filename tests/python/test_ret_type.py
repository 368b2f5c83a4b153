import json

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
