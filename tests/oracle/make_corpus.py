#!/usr/bin/env python3
"""Writes the CPython oracle corpus for the core's Python-compatible helpers.

Every case holds an input, in an encoding the C++ test decodes exactly (floats as float.hex,
bytes as hex), and what this interpreter returns for it: the repr of the result, or the type
and message of the exception it raises. tests/cpp/oracle_test.cpp replays the cases against
the core. The random cases use a fixed seed, so the corpus is the same on every run.

Usage: make_corpus.py OUTPUT.json
"""

import decimal
import enum
import json
import math
import random
import struct
import sys

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
SEED = 20240611
RANDOM_FLOATS = 20000
RANDOM_VALUES = 3000
RANDOM_NUMBER_TEXTS = 4000
RANDOM_FORMATS = 6000


# ---- the enumerations the C++ test rebuilds from the corpus ---------------------------------

class Color(enum.Enum):
    RED = 1
    GREEN = 2
    BLUE = 3


class Level(enum.IntEnum):
    LOW = 0
    HIGH = 2
    NEG = -1


class Iface(enum.Flag):
    LAN = 1
    COMPORT = 2
    USB = 4


# Declared out of value order and with a zero member and a multi-bit alias.
class Perm(enum.Flag):
    R = 4
    W = 2
    X = 1
    RW = 6
    NONE = 0


# KEEP lets values with unnamed bits exist, the texts the core gives such values.
class Loose(enum.Flag, boundary=enum.KEEP):
    A = 1
    B = 2
    AB = 3
    D = 8


ENUMS = [Color, Level, Iface, Perm, Loose]


def enum_kind(cls):
    if issubclass(cls, enum.IntEnum):
        return "IntEnum"
    if issubclass(cls, enum.Flag):
        return "Flag"
    return "Enum"


# ---- encoding -----------------------------------------------------------------------------

def enc(v):
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, enum.Enum):
        return {"e": [type(v).__name__, v._value_]}
    if isinstance(v, int):
        return v if INT64_MIN <= v <= INT64_MAX else {"i": str(v)}
    if isinstance(v, float):
        return {"f": v.hex()}
    if isinstance(v, str):
        return v
    if isinstance(v, bytes):
        return {"b": v.hex()}
    if isinstance(v, list):
        return {"l": [enc(x) for x in v]}
    if isinstance(v, tuple):
        return {"t": [enc(x) for x in v]}
    if isinstance(v, dict):
        return {"d": [[enc(k), enc(x)] for k, x in v.items()]}
    raise TypeError(type(v))


class CoreOverflow(Exception):
    """An integer result beyond int64: the core raises OverflowError there."""


def core_int(i):
    if not INT64_MIN <= i <= INT64_MAX:
        raise CoreOverflow
    return i


def outcome(fn):
    try:
        r = fn()
    except CoreOverflow:
        return {"error": "OverflowError", "message": "Python int too large to convert to C long"}
    except Exception as e:  # the oracle records every exception CPython raises
        return {"error": type(e).__name__, "message": str(e)}
    return {"ok": r}


def repr_outcome(fn):
    return outcome(lambda: repr(fn()))


def int_outcome(fn):
    return outcome(lambda: repr(core_int(fn())))


# ---- random material ----------------------------------------------------------------------

def random_double(rng):
    kind = rng.randrange(6)
    if kind == 0:  # any bit pattern: every exponent, subnormals, NaN and infinities included
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    if kind == 1:  # short decimals, the values instruments report
        return round(rng.uniform(-1e4, 1e4), rng.randrange(0, 7))
    if kind == 2:  # around the repr switch points 1e-4 and 1e16
        base = rng.choice([1e-4, 1e-5, 1e15, 1e16, 1e17, 1e22, 1e-7])
        x = base * rng.choice([1, 1, 0.999999, 1.000001, 9.999, 5])
        for _ in range(rng.randrange(4)):
            x = math.nextafter(x, math.inf if rng.random() < 0.5 else 0)
        return x * rng.choice([1, -1])
    if kind == 3:  # halves and ties for round()
        return rng.randrange(-10**6, 10**6) / rng.choice([2, 4, 8, 20, 200, 2000, 1000])
    if kind == 4:  # subnormals
        return rng.getrandbits(52) * 5e-324 * rng.choice([1, -1])
    return rng.uniform(-1, 1) * 10 ** rng.randrange(-30, 30)


ALPHABETS = [
    "abcXYZ019 _-.,:;!?",
    "'\"\\",
    "\x00\x01\x07\x08\t\n\x0b\x0c\r\x1b\x1f\x7f",
    "\x80\x85\x9f\xa0\xad\xe9\xff",
    "\u0100\u0394\u2028\u2029\u200b\u200e\u3000\ufeff\ufffd\uffff\ue000\u0300\u0660",
    "\U0001f600\U0001d11e\U00010000\U0010ffff\U000e0001\U0001f1e6",
]


def random_text(rng, max_len=12):
    pools = rng.sample(ALPHABETS, rng.randrange(1, len(ALPHABETS) + 1))
    chars = "".join(pools)
    return "".join(rng.choice(chars) for _ in range(rng.randrange(max_len + 1)))


# Text holding lone surrogates, as a str decoded with "surrogateescape" or JSON's "\udcff" can.
# The corpus carries such text as the hex of its "surrogatepass" bytes, the core's form of it.
LONE_SURROGATES = "\ud800\udbff\udc00\udc80\udcff\udfff"
SURROGATE_TEXTS = ["\udcff", "\ud800", "a\udc80b", "\ud83d\ude00", "\udc80\ud800", " \udcff\t",
                   "1\udcff", "\udcff1", "x\ud800y\U0001f600\udfff", "'\udcff\""]
RANDOM_SURROGATE_TEXTS = 300


def passed(text):
    return text.encode("utf-8", "surrogatepass").hex()


def random_surrogate_text(rng):
    chars = "".join(rng.sample(ALPHABETS, 2)) + LONE_SURROGATES
    return "".join(rng.choice(chars) for _ in range(rng.randrange(1, 13)))


def surrogate_case(t):
    v = {t: [t, (t,)]}
    return [passed(t), len(t), repr(v), passed(t.strip()), passed("%s|%.2s|%r" % (t, t, t)),
            int_outcome(lambda: int(t)), repr_outcome(lambda: float(t)), json.dumps(v),
            passed(json.dumps(v, ensure_ascii=False)), repr(json.loads(json.dumps(v))),
            repr(json.loads(json.dumps(v, ensure_ascii=False)))]


def random_enum_member(rng):
    cls = rng.choice(ENUMS)
    if cls in (Iface, Loose) and rng.random() < 0.5:
        limit = 7 if cls is Iface else 31
        return cls(rng.randrange(limit + 1))
    return rng.choice(list(cls.__members__.values()))


def random_key(rng):
    kind = rng.randrange(8)
    if kind < 3:
        return random_text(rng, 4)
    if kind == 3:
        return rng.randrange(-50, 50)
    if kind == 4:
        return rng.choice([0.5, -1.25, 1e16, float("inf"), 3.0, 1e-5])
    if kind == 5:
        return rng.choice([True, False, None])
    if kind == 6:
        return rng.choice([(1, 2), (3,), b"k", Color.RED, Level.HIGH])
    return rng.randrange(-10**18, 10**18)


def random_value(rng, depth=0):
    kind = rng.randrange(12 if depth < 3 else 8)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([0, 1, -1, INT64_MAX, INT64_MIN, rng.randrange(-10**6, 10**6)])
    if kind in (2, 3):
        return random_double(rng)
    if kind in (4, 5):
        return random_text(rng)
    if kind == 6:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(6)))
    if kind == 7:
        return random_enum_member(rng)
    size = rng.randrange(5)
    if kind in (8, 9):
        return [random_value(rng, depth + 1) for _ in range(size)]
    if kind == 10:
        return tuple(random_value(rng, depth + 1) for _ in range(size))
    return {random_key(rng): random_value(rng, depth + 1) for _ in range(size)}


def random_number_text(rng):
    pieces = []
    if rng.random() < 0.3:
        pieces.append(rng.choice([" ", "\t", "\n", "\u3000", "\x85", "\xa0", "\x1c", "  "]))
    if rng.random() < 0.4:
        pieces.append(rng.choice("+-"))
    if rng.random() < 0.15:
        pieces.append(rng.choice(["inf", "Infinity", "nan", "NaN", "iNF", "infinit", "nan0"]))
    else:
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randrange(0, 22)))
        if rng.random() < 0.2 and digits:
            i = rng.randrange(len(digits) + 1)
            digits = digits[:i] + rng.choice(["_", "__", "\u0661", "\uff15", "x"]) + digits[i:]
        pieces.append(digits)
        if rng.random() < 0.4:
            pieces.append("." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(4))))
        if rng.random() < 0.3:
            pieces.append(rng.choice("eE") + rng.choice(["", "+", "-"]) +
                         str(rng.randrange(0, 400)))
    if rng.random() < 0.3:
        pieces.append(rng.choice([" ", "\n", "\u2003", "_", "x", "\x00"]))
    return "".join(pieces)


def random_format(rng):
    conv = rng.choice("sdiuxXoeEfFgGrc")
    flags = "".join(rng.sample("-+ #0", rng.randrange(3)))
    width = str(rng.randrange(0, 14)) if rng.random() < 0.5 else ""
    prec = "." + str(rng.randrange(0, 18)) if rng.random() < 0.5 else ""
    if conv in "eEfFgG":
        arg = rng.choice([random_double(rng), rng.randrange(-10**6, 10**6), True])
    elif conv in "diu":
        arg = rng.choice([rng.randrange(INT64_MIN, INT64_MAX), rng.uniform(-1e6, 1e6), False,
                          Level.HIGH])
    elif conv in "xXo":
        arg = rng.choice([rng.randrange(INT64_MIN + 1, INT64_MAX), rng.randrange(-300, 300)])
    elif conv == "c":
        arg = rng.choice([rng.randrange(0x110000), random_text(rng, 1) or "x"])
    else:
        arg = random_value(rng, 2)
    return "<%" + flags + width + prec + conv + ">", (arg,)


# ---- hand-picked cases --------------------------------------------------------------------

SPECIAL_FLOATS = [
    0.0, -0.0, 1.0, -1.0, 0.1, 0.1 + 0.2, 1 / 3, 2.675, 0.5, 1.5, 2.5, -2.5, 100.0, 1e16, 1e15,
    9999999999999998.0, 1e-5, 1e-4, 0.0001, 0.00001234, 123456789012345678.0, 5e-324, 1e-323,
    2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308, 1e22, 1e23,
    float("inf"), float("-inf"), float("nan"), 4.35, 0.125, 0.375, 1.005, 2.0**53, 2.0**53 + 2.0,
    2.0**63, -(2.0**63), 9.223372036854775e18, 12345.678, 1e300, 3.14159, 28.0, 0.3, 1e-7,
]

SPECIAL_VALUES = [
    None, True, False, 0, 1, -1, 28, INT64_MAX, INT64_MIN, "", "a", "it's", 'say "hi"',
    "both ' and \"", "back\\slash", "tab\tnew\nline\rret", "\x00\x7f\x80\x9f\xa0", "é",
    "\u2028\u2029", "\U0001f600 smile", "\ud7ff\ue000\uffff", "\U0010ffff", "\u0378",
    "\u00ad soft", "\ufeff", "1", " 12 ", "1_000", "1__0", "-0", "1e3", "inf", "nan", "0x10",
    "\u0661\u0662", "\u3000 7 \u3000", b"", b"bytes", b"it's", b"\x00\xff\"'", b"12", b" 3.5 ",
    [], (), {}, [1, 2], (2,), (1, "a"), {"k": 1}, {1: "int", 1.5: "float", True: "bool"},
    {None: 0, False: 1}, {"nested": [{"a": (1, 2.5, None)}, []], "e": {}},
    [float("nan"), float("inf"), -0.0], {"z": 1, "a": 2, "m": 3}, {3: "c", 1: "a", 2.5: "b"},
    {"b": 1, 2: 2}, {(1, 2): "tuple key"}, {b"k": 1}, [b"raw"], {Color.RED: 1},
    {Level.HIGH: "int key"}, {1: 0, None: 1}, {Color.RED: 1, Color.GREEN: 2},
    Color.RED, Level.LOW, Level.HIGH, Level.NEG, Iface.LAN, Iface.LAN | Iface.USB, Iface(0),
    Iface(7), Perm.R, Perm.RW, Perm(5), Perm(7), Perm(0), Loose(3), Loose(11), Loose(16),
    Loose(19), Loose(0), [Color.BLUE, Level.HIGH], {"c": Level.LOW}, {"n": float("nan")},
    {float("nan"): 1}, {float("inf"): 1, -0.0: 2}, [[[[]]], {}], ["é", {"é": "\U0001f600"}],
] + SPECIAL_FLOATS

NUMBER_TEXTS = [
    "", " ", "0", "-0", "+7", "007", "1_000", "1__000", "_1", "1_", "+_1", "1 2", " 42 ",
    "\t\n42\x0b\x0c\r", "\x1c5", "5\x1c", "\u3000\u0661\u0662\u3000", "\x85 9", "\u00a09\u2028",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "0" * 30 + "1", "1" * 4301, "0" * 4301, "x" + "1" * 300,
    "3.14", "-2.5e-3", "1e", "1e+", ".5", "5.", ".", "-.", "e5", "1.e1", "1.5E+05", "1_0.5",
    "1._5", "1_.5", "1e1_0", "1e_10", "inf", "-Infinity", "+iNfInItY", "infinity_", "nan",
    "-NaN", "nan(1)", "0x1p3", "0x10", "1e400", "-1e400", "1e-400", "2.4e-324", "2.5e-324",
    "4.9e-324", "1.7976931348623157e308", "1.7976931348623159e308", "0." + "0" * 400 + "1",
    "1" * 400, "12345678901234567890.5", "\u0665.\u0665", "\uff11\uff12", "1\x00", "١٢٣",
    "−5", "²", "1 _0", "--1", "+-1", "é", "'quoted'", "a\nb",
]

FORMATS = [
    ("%d", 5), ("%d", -5), ("%5d", 42), ("%-5d|", 42), ("%05d", -42), ("%+d", 0), ("% d", 7),
    ("%.3d", 5), ("%+.3d", 5), ("%i", 3.99), ("%d", -3.99), ("%u", 2.5), ("%d", True),
    ("%d", Level.HIGH), ("%s", Level.HIGH), ("%r", Level.HIGH), ("%s", Color.RED),
    ("%d", Color.RED), ("%x", 255), ("%X", 255), ("%#x", 255), ("%#X", 255), ("%#o", 8),
    ("%o", -8), ("%#06x", 255), ("%#08X", -255), ("%#-8o|", 8), ("%+x", 255), ("% 5x", -255),
    ("%#.3x", 5), ("%x", True), ("%x", 1.5), ("%x", "1"), ("%f", 3.14159), ("%.2f", 2.675),
    ("%.0f", 0.5), ("%.0f", 1.5), ("%010.3f", -3.14159), ("%e", 12345.678), ("%.0e", 12345.0),
    ("%E", 1e-10), ("%g", 1e16), ("%g", 0.0001), ("%g", 123456789.0), ("%#g", 1.0),
    ("%.0g", 0.5), ("%G", 1e-20), ("%f", float("inf")), ("%05f", float("inf")),
    ("%F", float("-inf")), ("%f", float("nan")), ("%+f", float("nan")), ("%E", float("-nan")),
    ("%f", 7), ("%f", "x"), ("%f", None), ("%e", -0.0), ("%s", "text"), ("%.3s", "héllo"),
    ("%5.1s|", "abc"), ("%-10s|", "x"), ("%05s", "ab"), ("%s", None), ("%s", 1.0),
    ("%s", [1, "a"]), ("%r", "a"), ("%.3r", "abc"), ("%r", "é"), ("%a", "é\u2028"),
    ("%a", "\U0001f600"), ("%c", 65), ("%5c", 65), ("%c", "é"), ("%c", "ab"), ("%c", 1.5),
    ("%c", 0x110000), ("%c", -1), ("%c", True), ("%d %s", (1, "a")), ("%d %d", (1,)),
    ("%d", (1, 2)), ("x", ()), ("x", 5), ("x", [1]), ("x", {}), ("x", b"a"), ("x", "a"),
    ("%%", ()), ("100%% %s", ("done",)), ("%5%", ()), ("%5%", (1,)), ("%", ()), ("%5", 1),
    ("abc%", 1), ("%z", 1), ("%é", 1), ("ä%z", 1), ("%(a)s", {"a": 1}), ("%(a)s %(b)r", {"a": 1, "b": "x"}),
    ("%(a)s %s", {"a": 1}), ("%s %(a)s", {"a": 1}), ("%(a", {"a": 1}), ("%(a)s", [1]),
    ("%(a)s", b"x"), ("%(a)s", (1,)), ("%(a)s", 5), ("%(missing)s", {"a": 1}),
    ("%((x))s", {"(x)": 2}), ("%s", {"a": 1}), ("%*d", (-5, 3)), ("%*d", (5, 3)),
    ("%.*f", (-2, 3.14159)), ("%.*f", (2, 3.14159)), ("%*d", (2.0, 3)), ("%ld", 5),
    ("%hd %Lf", (5, 1.5)), ("%d", 1e18), ("%d", float("nan")), ("%d", float("inf")),
    ("%d", "x"), ("%i", "x"), ("%d", None), ("%s %s", ("a",)), ("%.2s%%|%-4d|", ("xyz", 7)),
    ("%c", Level.HIGH), ("%s", b"x"), ("%r", b"\x00'"), ("%d", INT64_MIN), ("%x", INT64_MIN),
    ("%.500f", 1.0), ("%s", ()), ("%s", ((),)), ("%r", (1,)),
    ("%d", 2**70), ("%d", -(2**64)), ("%.1f", 2**70), ("%.3f", -(2**64)), ("%.1f", INT64_MAX),
]

JSON_DOCS = [
    "", " ", "1", "-0", "-0.0", "1.5", "1e3", "1E-2", "0.1", "12345678901234567", "true",
    "false", "null", '"x"', '"\\u00e9\\ud83d\\ude00"', '"\\/\\b\\f\\n\\r\\t\\"\\\\"',
    '{"a": 1, "b": [1, 2.0, "x"], "c": {"d": null}}', '{"a": 1, "a": 2, "b": 3}', "[]", "{}",
    " [ 1 , 2 ] ", "[NaN, Infinity, -Infinity]", '{"x": NaN}', "1e400", "-1e400", "1e-400",
    "[1e309, -2e308]", '"NaN"', '["Infinity", Infinity]', "[", "{", '{"a"', '{"a":', '{"a":1',
    "[1", "[1,]", '{"a":1,}', "{1:2}", "[1 2]", '{"a" 1}', '{"a":1 "b":2}', "tru", "nul",
    "1 2", "[1]x", '"abc', '"a\nb"', '"\\x"', '"\\u12G4"', '"\\u12', '"\\u1234',
    '"\\ud800\\u12G4"', '"\\ud800\\u', '"\\ud800\\udc0"', '"\\ud800\\udc00', '"ab\\', '"\\',
    "-", "1.", "01", "1e", ".5", "[-]", "NaNx", "-Inf", "infinity", "\ufeff1", "\ufeff",
    "\n\n  [1,\n 2 x", "é[", '"é\x02"', '["a" "é" 1 x', '{"é":}', '[1, 2] ]', "[NaN, x]",
    '{"a": [NaN, {"b": "\\u00e9"}]} x', "[1e400, ", '"\u2028\U0001f600"',
    '{"k": [1, 2, 3], "k": {"z": 0}}', "9223372036854775807", "-9223372036854775808",
    "  \t\r\n{}\n", '{"a":{"b":{"c":[[[]]]}}}', "[1,\n2,\n3", "\"\t\"",
    "9223372036854775808", "-9223372036854775809", "18446744073709551616",
    "[1" + "0" * 400 + ", -1" + "0" * 400 + ".5, 1" + "0" * 400 + "e1]", "9" * 4300, "9" * 4301,
    '{"n": 123456789012345678901234567890}',
    # A NUL is a character: text after one is "Extra data", inside a string a control character.
    '[1]\x00{"a": 5}', "\x00", " \x00 ", '"a\x00b"', "[1,\x002]", "{\x00}",
    # No text of the document stands for another: every hex run beside lone surrogates.
    json.dumps(["".join(f"{n:04x}" for n in range(0xE000, 0x10000)), "\ud800", "\udfff"]),
    '[NaN, "0E-' + "0" * 300 + '", 1e400, Infinity]', '"\\ud800\\u0041\\udc00"',
]


# ---- sections -------------------------------------------------------------------------------

DUMP_OPTIONS = [
    {}, {"indent": 2}, {"indent": 0}, {"indent": -1}, {"ensure_ascii": False},
    {"allow_nan": False}, {"sort_keys": True}, {"indent": 4, "sort_keys": True, "ensure_ascii": False},
]


def value_case(v):
    return {
        "in": enc(v),
        "repr": repr(v),
        "str": str(v),
        "truthy": bool(v),
        "int": int_outcome(lambda: int(v)),
        "float": repr_outcome(lambda: float(v)),
        "dumps": [outcome(lambda o=o: json.dumps(v, **o)) for o in DUMP_OPTIONS],
    }


def float_case(rng, x, ndigits=None):
    if ndigits is None:
        ndigits = rng.choice([rng.randrange(-25, 26), rng.randrange(-3, 18),
                              rng.choice([-400, -309, -308, -307, 323, 324, 400])])
    return [x.hex(), repr(x), ndigits, repr_outcome(lambda: round(x, ndigits)),
            int_outcome(lambda: round(x)), int_outcome(lambda: int(x))]


def near_tie_cases(rng):
    """Values at and a few ulps beside decimal ties, rounded to their own number of places:
    where a quick rounding has to hand over to the exact one."""
    cases = []
    for _ in range(3000):
        ndigits = rng.randrange(0, 10)
        x = (rng.randrange(-10**8, 10**8) + 0.5) / 10**ndigits
        for _ in range(rng.randrange(4)):
            x = math.nextafter(x, rng.choice([math.inf, -math.inf]))
        cases.append(float_case(rng, x, ndigits))
    return cases


def arith_pairs(rng):
    ints = [0, 1, -1, 7, -7, 3, -3, INT64_MAX, INT64_MIN, 10**18, -(10**18)]
    pairs = [(a, b) for a in ints for b in ints]
    pairs += [(rng.randrange(-10**9, 10**9), rng.choice([1, -1]) * rng.randrange(1, 1000))
              for _ in range(500)]
    return [[a, b, int_outcome(lambda: a // b), int_outcome(lambda: a % b)] for a, b in pairs]


def float_arith_pairs(rng):
    specials = [0.0, -0.0, 1.0, -1.0, 0.1, -0.1, 3.0, -3.0, 1e300, 5e-324, 7.5, -7.5,
                float("inf"), float("-inf"), float("nan")]
    pairs = [(a, b) for a in specials for b in specials]
    pairs += [(random_double(rng), random_double(rng)) for _ in range(2000)]
    return [[a.hex(), b.hex(), repr_outcome(lambda: a // b), repr_outcome(lambda: a % b)]
            for a, b in pairs]


def decimal_sum_sequences(rng):
    """Steps a decimal running sum takes, each sequence from zero."""
    finite = [x for x in (random_double(rng) for _ in range(4000)) if math.isfinite(x)]
    sequences = [
        [0.3] * 2000, [0.1] * 30, [-0.3] * 12, [0.0, -0.0], [-0.0, -0.0], [0.3, -0.3, 0.3],
        # Rounding up carries into one more digit; a tie keeps the even digit.
        [1e28, 416880263167.5], [1e28, 416880263167.5, 1.0],
        [4503599627370496.0, 2.0**-13], [4503599627370496.0, 3 * 2.0**-13],
        [1e300, 5e-324, -1e300, 5e-324], [1.7976931348623157e308] * 3, [5e-324] * 5,
        [2.0**-1074, 1.0, -1.0], [1e-7, 123456789.0, -123456789.0],
    ]
    sequences += [[rng.choice(finite) for _ in range(rng.randrange(1, 25))] for _ in range(60)]
    sequences += [[round(rng.uniform(-10, 10), rng.randrange(0, 4)) for _ in range(30)]
                  for _ in range(40)]
    return sequences


def decimal_sum_case(steps):
    total = decimal.Decimal(0)
    sums = []
    for step in steps:
        total += decimal.Decimal(step)
        sign, digits, exponent = total.as_tuple()
        sums.append([sign, "".join(map(str, digits)), exponent, float(total).hex()])
    return [[x.hex() for x in steps], sums]


def code_point_ranges(predicate):
    """Closed [first, last] ranges of the code points for which predicate holds."""
    out = []
    for cp in range(0x110000):
        if predicate(chr(cp)):
            if out and out[-1][1] == cp - 1:
                out[-1][1] = cp
            else:
                out.append([cp, cp])
    return out


def unicode_properties():
    import unicodedata
    return {
        "nonPrintable": code_point_ranges(lambda ch: not ch.isprintable()),
        "space": code_point_ranges(str.isspace),
        "decimal": [[cp, unicodedata.decimal(chr(cp))] for cp in range(0x110000)
                    if unicodedata.decimal(chr(cp), None) is not None],
    }


def main():
    out_path = sys.argv[1]
    rng = random.Random(SEED)
    values = SPECIAL_VALUES + [random_value(rng) for _ in range(RANDOM_VALUES)]
    values += [random_text(rng, 30) for _ in range(1000)]
    floats = SPECIAL_FLOATS + [random_double(rng) for _ in range(RANDOM_FLOATS)]
    texts = NUMBER_TEXTS + [random_number_text(rng) for _ in range(RANDOM_NUMBER_TEXTS)]
    formats = FORMATS + [random_format(rng) for _ in range(RANDOM_FORMATS)]
    corpus = {
        "python": sys.version.split()[0],
        "enums": [{"name": cls.__name__, "kind": enum_kind(cls),
                   "members": [[n, m._value_] for n, m in cls.__members__.items()]}
                  for cls in ENUMS],
        "dumpOptions": DUMP_OPTIONS,
        "values": [value_case(v) for v in values],
        "floats": [float_case(rng, x) for x in floats] + near_tie_cases(rng),
        "numberTexts": [[t, int_outcome(lambda: int(t)), repr_outcome(lambda: float(t)),
                         repr_outcome(lambda: int(t))] for t in texts],
        "intArith": arith_pairs(rng),
        "floatArith": float_arith_pairs(rng),
        "percent": [[f, enc(a), outcome(lambda: f % a)] for f, a in formats],
        "loads": [[d, repr_outcome(lambda: json.loads(d))] for d in JSON_DOCS],
        "unicode": unicode_properties(),
        "decimalSums": [decimal_sum_case(steps) for steps in decimal_sum_sequences(rng)],
        "surrogateTexts": [surrogate_case(t) for t in SURROGATE_TEXTS + [
            random_surrogate_text(rng) for _ in range(RANDOM_SURROGATE_TEXTS)]],
    }
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(corpus, f)


if __name__ == "__main__":
    main()
