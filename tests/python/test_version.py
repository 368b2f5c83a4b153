import pytest

from orvcore.QEXUtils import VER


@pytest.mark.parametrize(
    "text, numbers, shown",
    [
        ("1.2.11", [1, 2, 11], "v1.2.11"),
        ("v1.1.0", [1, 1, 0], "v1.1.0"),
        ("1.1.0.0", [1, 1, 0, 0], "v1.1.0"),
        ("1.1.0.x", [1, 1, 0, 0], "v1.1.0"),
        ("1.1.0.", [1, 1, 0, 0], "v1.1.0"),
        ("1.1.0.0.0", [1, 1, 0, 0, 0], "v1.1.0.0.0"),
        ("", [0], "v"),
        (".5.1", [0, 5, 1], "v5.1"),
        ("1..2", [1, 0, 2], "v1..2"),
        ("1.V2.b", [1, 0, 0], "v1.V2.b"),
        ("1.-1. 3 ", [1, -1, 3], "v1.-1. 3 "),
        ("1.1_0.+2", [1, 10, 2], "v1.1_0.+2"),
        ("vv2.v0", [2, 0], "v2.0"),
        ("1.99999999999999999999999", [1, 99999999999999999999999], "v1.99999999999999999999999"),
    ],
)
def test_parsing_and_text_form(text, numbers, shown):
    v = VER(text)
    assert v.ver == numbers
    assert str(v) == shown


def test_zero_patch_kept_on_request_and_copies_use_the_text_form():
    assert str(VER("1.1.0.0", False)) == "v1.1.0.0"
    assert str(VER("1.1.0.0", exclude_zero_patch=0)) == "v1.1.0.0"
    copy = VER(VER("1.1.0.0"))
    assert copy.ver == [1, 1, 0]
    assert copy == VER("v1.1.0")
    assert VER("1.1.0.0") > VER("v1.1.0")
    assert VER("1.1.0.0") != VER("v1.1.0")


def test_none_and_other_values_use_their_text():
    assert VER().ver == [0] and str(VER()) == "vNone"
    assert VER(3.25).ver == [3, 25]


@pytest.mark.parametrize(
    "low, high",
    [("1.2.9", "1.2.11"), ("1.0", "1.0.0"), ("0.9.9", "1.0"), ("-1", "0"), ("1.2.3", "1.10"),
     # Parts have no fixed width: past 64 bits they still order as Python's ints.
     ("1.99999999999999999998", "1.99999999999999999999"),
     ("1.9223372036854775807", "1.9223372036854775808"),
     ("-99999999999999999999", "-9223372036854775808")],
)
def test_ordering(low, high):
    a, b = VER(low), VER(high)
    assert a < b and a <= b and b > a and b >= a and a != b
    assert not (a == b or a > b or a >= b or b < a)
    assert VER(low) == VER(low) and VER(low) <= VER(low) and VER(low) >= VER(low)


@pytest.mark.parametrize("other", ["1.0", 1, None])
def test_comparing_with_non_versions_raises(other):
    for op in ("__lt__", "__le__", "__eq__", "__ne__", "__gt__", "__ge__"):
        with pytest.raises(AttributeError):
            getattr(VER("1.0"), op)(other)
    with pytest.raises(AttributeError):
        other < VER("1.0")  # reflected to VER.__gt__
    with pytest.raises(AttributeError):
        VER("1.0") == other


def test_unhashable_and_keyword_other():
    with pytest.raises(TypeError):
        {VER("1.0")}
    with pytest.raises(TypeError):
        hash(VER("1.0"))
    assert VER("1.0").__lt__(other=VER("2.0"))


class AnswersWith:
    """An object whose `ver` answers every comparison with a value of its own."""

    def __init__(self, answer):
        answers = type("Answers", (), {op: lambda self, other: answer for op in
                                       ("__lt__", "__le__", "__eq__", "__ne__", "__gt__",
                                        "__ge__")})
        self.ver = answers()


@pytest.mark.parametrize("answer, truth", [("yes", True), ("", False), ([1], True), (None, False)])
def test_a_comparison_answering_a_non_bool_is_taken_by_its_truth_value(answer, truth):
    assert (VER("1.0") < AnswersWith(answer)) is truth
    assert (VER("1.0") == AnswersWith(answer)) is truth
