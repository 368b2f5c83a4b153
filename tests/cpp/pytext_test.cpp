/*
 * Checks the Python-like helpers against fixed tables of inputs and the texts, numbers or error
 * messages Python gives for them. Most tests declare a small case struct, fill a table and loop
 * over it, naming the failing input where the value alone would not show it. The tests stand alone
 * and their rows are mostly independent; the exception is the repeated-number table, whose rows
 * work only in their written order. Later tests move from printing to rounding, errors, integers
 * past int64 and sorting.
 */
#include "orv/pysem/pytext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "orv/base/enums.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/big_int.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"

// The CPython oracle (oracle_test.cpp) checks these helpers case by case against the
// interpreter; the tests here pin down what it cannot express: the library's own enums and
// objects, text that is not UTF-8, the documented limits of int64, and a table of the forms
// the library prints most, so that a build without the corpus still checks them.
namespace orv {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a member from a bare number, which allows flag combinations and values no enumerator has,
// such as 999 for RetCode.
template <OrvEnum E>
Value member(std::int64_t value) {
    return Value(EnumMember{&EnumTraits<E>::type(), value});
}

TEST(PyText, TrickyValues) {
    struct Case {
        Value value;
        std::string repr;
        std::string str;
    };
    // Floats switch to exponent form at 1e16 and below 1e-4, so the rows sit on both sides of each
    // limit. Quotes turn double only when the text has a single quote and no double one. The
    // lowest int64 is written as a subtraction because its magnitude does not fit a long long
    // literal, and the bytes row gives its length because it holds a zero byte.
    const Case cases[] = {
        {Value(), "None", "None"},
        {true, "True", "True"},
        {Value(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808",
         "-9223372036854775808"},
        {100.0, "100.0", "100.0"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1e16, "1e+16", "1e+16"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {1e-5, "1e-05", "1e-05"},
        {0.0001, "0.0001", "0.0001"},
        {-0.0, "-0.0", "-0.0"},
        {5e-324, "5e-324", "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {kNan, "nan", "nan"},
        {-kInf, "-inf", "-inf"},
        {"it's", "\"it's\"", "it's"},
        {"both ' and \"", "'both \\' and \"'", "both ' and \""},
        {"tab\t\x7f\xC2\x85\xE2\x80\xA8", "'tab\\t\\x7f\\x85\\u2028'",
         "tab\t\x7f\xC2\x85\xE2\x80\xA8"},
        {"\xF0\x9F\x98\x80\xF3\xA0\x80\x81", "'\xF0\x9F\x98\x80\\U000e0001'",
         "\xF0\x9F\x98\x80\xF3\xA0\x80\x81"},
        {Value::bytes(std::string("a'\"\x00\xFF", 5)), "b'a\\'\"\\x00\\xff'",
         "b'a\\'\"\\x00\\xff'"},
        {Value::list({1, "a", 2.0}), "[1, 'a', 2.0]", "[1, 'a', 2.0]"},
        {Value::tuple({2}), "(2,)", "(2,)"},
        {Value::tuple({}), "()", "()"},
        {Dict{{"k", 1}, {1.5, Value()}}, "{'k': 1, 1.5: None}", "{'k': 1, 1.5: None}"},
    };
    // In this table str differs from repr only for bare strings; a container shows its elements by
    // repr in both, as in [1, 'a', 2.0].
    for (const Case& c : cases) {
        EXPECT_EQ(pysem::repr(c.value), c.repr);
        EXPECT_EQ(pysem::str(c.value), c.str);
    }
}

// Log lines repeat one number field after field, so the last text is kept: each step below
// differs from the one before in a single part (value, sign, precision, conversion, case),
// and a kept text answering for the wrong one shows here.
TEST(PyText, RepeatedNumbersKeepTheirOwnText) {
    struct Step {
        const char* format;
        Value value;
        std::string text;
    };
    // The order of the rows is the test. After "%.1f" of -6.5, the "%.2f" row must give "-6.50"
    // and not the kept "-6.5", and the integer 6 must print as "6.00" right after 6.50. The 1e40
    // text has 45 characters and appears twice, so a number that is not kept must still print
    // right the second time.
    const Step steps[] = {
        {"%.1f", -6.5, "-6.5"},
        {"%.1f", -6.5, "-6.5"},
        {"%.2f", -6.5, "-6.50"},
        {"%.2f", 6.5, "6.50"},
        {"%.2f", std::int64_t{6}, "6.00"},
        {"%.2e", 6.0, "6.00e+00"},
        {"%.2E", 6.0, "6.00E+00"},
        {"%.2f", 0.1 + 0.2, "0.30"},
        {"%r", 0.1 + 0.2, "0.30000000000000004"},
        {"%r", -(0.1 + 0.2), "-0.30000000000000004"},
        {"%r", 0.30000000000000004 * 1e20, "3.0000000000000004e+19"},
        {"%r", -0.0, "-0.0"},
        {"%.3f", 1e40, "10000000000000000303786028427003666890752.000"},  // too long to keep
        {"%.3f", 1e40, "10000000000000000303786028427003666890752.000"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(pysem::percentFormat(step.format, step.value), step.text) << step.format;
        // The appending form must leave the text already there untouched. It also asks for the
        // number just formatted, so it covers the path where the kept text may answer.
        std::string appended = "x=";
        pysem::appendPercentFormat(appended, step.format, step.value);
        EXPECT_EQ(appended, "x=" + step.text) << step.format;
    }
}

// Python 3.11: Enum and Flag print Class.NAME, IntEnum its integer, repr always <Class.NAME: v>.
TEST(PyText, LibraryEnums) {
    struct Case {
        Value value;
        std::string repr;
        std::string str;
    };
    // A flag value is split into its named bits: DevInterface 5 is LAN (1) plus USB (4), and in 9
    // the unnamed bit stays as the number 8. A value with a name of its own is not split, so
    // RVMState 7 prints ALL while 3 prints two names. Zero without a member has no bits to name
    // and shows the number.
    const Case cases[] = {
        {RetCode::OK, "<RetCode.OK: 0>", "RetCode.OK"},
        {CellRFMode::RX, "<CellRFMode.RX: 1>", "1"},
        {DevInterface::LAN, "<DevInterface.LAN: 1>", "DevInterface.LAN"},
        {member<DevInterface>(5), "<DevInterface.LAN|USB: 5>", "DevInterface.LAN|USB"},
        {member<DevInterface>(0), "<DevInterface: 0>", "DevInterface(0)"},
        {member<RVMState>(7), "<RVMState.ALL: 7>", "RVMState.ALL"},
        {member<RVMState>(3), "<RVMState.SYSTEM|PLO_LOCK: 3>", "RVMState.SYSTEM|PLO_LOCK"},
        // POLARIZATION prints its lower-case name, as the detector's result keys need.
        {POLARIZATION::HORIZON, "<POLARIZATION.HORIZON: 1>", "horizon"},
        {POLARIZATION::DUAL, "<POLARIZATION.DUAL: 3>", "dual"},
        // Python cannot hold an Enum value without a member; the core shows the number.
        {member<RetCode>(999), "<RetCode: 999>", "RetCode(999)"},
        {member<DevInterface>(9), "<DevInterface.LAN|8: 9>", "DevInterface.LAN|8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pysem::repr(c.value), c.repr);
        EXPECT_EQ(pysem::str(c.value), c.str);
    }
}

struct Probe {
    int id = 7;
};

TEST(PyText, ObjectsSpeakThroughTheirHolder) {
    const Value obj = Value::object(std::make_shared<Probe>(), "Probe");
    // The address changes from run to run, so only the beginning is compared; rfind with position
    // 0 succeeds only at the start of the text.
    EXPECT_EQ(pysem::repr(obj).rfind("<Probe object at 0x", 0), 0u);
    EXPECT_EQ(pysem::str(obj), pysem::repr(obj));
    EXPECT_EQ(pysem::repr(Value::list({obj})), "[" + pysem::repr(obj) + "]");
    EXPECT_TRUE(pysem::truthy(obj));
    EXPECT_EQ(pysem::percentFormat("%s", obj), pysem::repr(obj));
    EXPECT_THROW(pysem::toInt(obj), TypeError);
}

// Text from a device may not be UTF-8: the stray bytes show as Python's surrogateescape
// decoding shows them, and pass through unchanged where the output is raw text.
TEST(PyText, UndecodableBytes) {
    // Surrogateescape maps a stray byte to 0xDC00 plus its value, so FF becomes U+DCFF.
    const Value text = std::string("a\xFF");
    EXPECT_EQ(pysem::repr(text), "'a\\udcff'");
    EXPECT_EQ(json::dumps(text), "\"a\\udcff\"");
    EXPECT_EQ(json::dumps(text, {.ensureAscii = false}), "\"a\xFF\"");
    // Each stray byte counts as one character: the precision keeps the first of the two, and the
    // width of 3 adds two spaces before it.
    EXPECT_EQ(pysem::percentFormat("[%3.1s]", Value::tuple({std::string("\xFF\xFE")})), "[  \xFF]");
    EXPECT_THROW(pysem::parseInt("1\xFF"), ValueError);
}

TEST(PyText, RoundingAndDivision) {
    EXPECT_EQ(pysem::round(2.675, 2), 2.67);  // the double is just below 2.675
    EXPECT_EQ(pysem::round(0.125, 2), 0.12);  // an exact tie goes to even
    // 1250 is 12.5 hundreds, an exact tie, and goes to the even 12.
    EXPECT_EQ(pysem::round(1250.0, -2), 1200.0);
    EXPECT_EQ(pysem::round(1250.0001, -2), 1300.0);  // the fraction breaks the tie
    // -15 is -1.5 tens, a tie whose even neighbour is -2, giving -20.
    EXPECT_EQ(pysem::round(-15.0, -1), -20.0);
    // The result is -0.0, which compares equal to 0.0, so only the sign bit can tell them apart.
    EXPECT_TRUE(std::signbit(pysem::round(-0.001, 2)));
    EXPECT_EQ(pysem::roundToInt(0.5), 0);
    EXPECT_EQ(pysem::roundToInt(1.5), 2);
    EXPECT_EQ(pysem::roundToInt(-2.5), -2);
    // Rounding the largest double to a multiple of 1e308 gives 2e308, which no double can hold.
    EXPECT_THROW(pysem::round(1.7976931348623157e308, -308), OverflowError);
    // Python rounds the quotient down: -7 / 2 is -3.5, so -4, and the remainder is -7 + 8 = 1. C++
    // would give -3 and -1.
    EXPECT_EQ(pysem::floorDiv(-7, 2), -4);
    EXPECT_EQ(pysem::mod(-7, 2), 1);
    // With a negative divisor the quotient -3.75 goes down to -4, and the remainder 7.5 - 8 takes
    // the divisor's sign.
    EXPECT_EQ(pysem::floorDiv(7.5, -2.0), -4.0);
    EXPECT_EQ(pysem::mod(7.5, -2.0), -0.5);
    // The exact answer, 1 - 1e-300, rounds to 1.0, so a float remainder can equal its divisor.
    EXPECT_EQ(pysem::mod(-1e-300, 1.0), 1.0);
}

TEST(PyText, ErrorsCarryPythonsMessages) {
    struct Case {
        std::function<void()> op;
        std::string message;
    };
    // The calls are wrapped in lambdas so that each one throws inside the loop's try block and not
    // while the table is being built.
    const Case cases[] = {
        {[] { pysem::parseInt(" 1_0_ "); }, "invalid literal for int() with base 10: ' 1_0_ '"},
        {[] { pysem::parseFloat("1e"); }, "could not convert string to float: '1e'"},
        {[] { pysem::truncate(kNan); }, "cannot convert float NaN to integer"},
        {[] { pysem::truncate(-kInf); }, "cannot convert float infinity to integer"},
        {[] { pysem::toInt(Value()); },
         "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
        {[] { pysem::toFloat(Value::list({})); },
         "float() argument must be a string or a real number, not 'list'"},
        {[] { pysem::floorDiv(1, 0); }, "integer division or modulo by zero"},
        {[] { pysem::mod(1, 0); }, "integer modulo by zero"},
        {[] { pysem::floorDiv(1.0, 0.0); }, "float floor division by zero"},
        {[] { pysem::mod(1.0, -0.0); }, "float modulo"},
        {[] { pysem::percentFormat("%d", Value::tuple({"x"})); },
         "%d format: a real number is required, not str"},
        {[] { pysem::percentFormat("%d %d", Value::tuple({1})); },
         "not enough arguments for format string"},
        {[] {
             // Tuples are compared element by element. The leading 1s are equal, so "a" against 2
             // decides, and the message names those two types and not tuple.
             pysem::less(Value::tuple({1, "a"}), Value::tuple({1, 2}));
         },
         "'<' not supported between instances of 'str' and 'int'"},
    };
    for (const Case& c : cases) {
        // Only Error is caught. Any other exception leaves the loop and fails the test, so the
        // remaining rows do not run.
        try {
            c.op();
            ADD_FAILURE() << "no error, expected: " << c.message;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// Python's int has no bound; where it would exceed int64 the core raises OverflowError.
TEST(PyText, IntegersBeyondInt64) {
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(pysem::parseInt("-9223372036854775808"), min);
    EXPECT_THROW(pysem::parseInt("9223372036854775808"), OverflowError);
    // This double is exactly 2**63, one more than the largest int64.
    EXPECT_THROW(pysem::truncate(9223372036854775808.0), OverflowError);
    // The quotient would be 2**63 and does not fit. The remainder is a plain 0, yet C++ leaves min
    // % -1 undefined, so mod() cannot simply hand these operands to the built-in operator.
    EXPECT_THROW(pysem::floorDiv(min, std::int64_t{-1}), OverflowError);
    EXPECT_EQ(pysem::mod(min, std::int64_t{-1}), 0);
    EXPECT_THROW(pysem::percentFormat("%d", 1e300), OverflowError);
}

// str(int(text)) has no bound short of int()'s own limit on digits.
TEST(PyText, IntTextIsExactAtAnySize) {
    EXPECT_EQ(pysem::intText(" +0009223372036854775808\n"), "9223372036854775808");
    // Single underscores between digits are accepted and dropped.
    EXPECT_EQ(pysem::intText("-1_000_000_000_000_000_000_000"), "-1000000000000000000000");
    // An int has no negative zero, so the sign goes along with the leading zeros.
    EXPECT_EQ(pysem::intText("-000"), "0");
    EXPECT_EQ(pysem::intText("\u0661\u0662"), "12");  // Arabic-Indic digits, as int() reads them
    // 4300 digits is CPython's default limit for int() on text, so this length still passes and
    // one digit more raises.
    EXPECT_EQ(pysem::intText(std::string(4300, '9')), std::string(4300, '9'));
    EXPECT_THROW(pysem::intText(std::string(4301, '9')), ValueError);
    // Each text breaks one rule of int(): no digits, a decimal point, a doubled underscore, a
    // leading underscore, a base prefix, a space between digits.
    for (const char* bad : {"", "1.0", "1__0", "_1", "0x10", "1 2"}) {
        EXPECT_THROW(pysem::intText(bad), ValueError) << bad;
    }
}

// Sums, differences and remainders of ints past int64 (or leaving it) are Python's, exact.
TEST(PyText, IntArithmeticPastInt64IsExact) {
    struct Case {
        const char *a, *b, *sum, *difference;
    };
    // The rows cross the int64 limits in both directions: 9223372036854775807 + 1 leaves the
    // range, and 9223372036854775808 - 1 comes back into it. Two rows reach the edge from the
    // negative side, and one cancels two large numbers to 0.
    const Case cases[] = {
        {"9223372036854775808", "1", "9223372036854775809", "9223372036854775807"},
        {"-9223372036854775809", "1", "-9223372036854775808", "-9223372036854775810"},
        {"1000000000000000000000000000000", "-1000000000000000000000000000000", "0",
         "2000000000000000000000000000000"},
        {"-9223372036854775808", "-1", "-9223372036854775809", "-9223372036854775807"},
        {"9223372036854775807", "1", "9223372036854775808", "9223372036854775806"},
        {"5", "-7", "-2", "12"},
        {"-1000000000000000000000000000000", "3", "-999999999999999999999999999997",
         "-1000000000000000000000000000003"},
        {"0", "-18446744073709551616", "-18446744073709551616", "18446744073709551616"},
    };
    for (const Case& c : cases) {
        const Value a = Value::integer(c.a), b = Value::integer(c.b);
        EXPECT_EQ(pyops::add(a, b), Value::integer(c.sum)) << c.a << " + " << c.b;
        EXPECT_EQ(pyops::subtract(a, b), Value::integer(c.difference)) << c.a << " - " << c.b;
    }
    struct Remainder {
        const char* n;
        std::int64_t m, r;
    };
    // With a positive divisor the remainder lies from 0 to m - 1. -9223372036854775809 is one
    // below a multiple of 4 and gives 3, while -8 divides evenly and must give 0, not 4.
    for (const Remainder& c :
         {Remainder{"9223372036854775808", 4, 0}, Remainder{"-9223372036854775809", 4, 3},
          Remainder{"1000000000000000000000000000000", 360, 280},
          Remainder{"-1000000000000000000000000000000", 7, 6}, Remainder{"-8", 4, 0},
          Remainder{"18446744073709551616", 1, 0}}) {
        EXPECT_EQ(big_int::floorMod(c.n, c.m), c.r) << c.n << " % " << c.m;
        EXPECT_EQ(pysem::mod(Value::integer(c.n), c.m), c.r) << c.n << " % " << c.m;
    }
    struct Quotient {
        const char* n;
        std::int64_t m;
        const char* q;
    };
    // Quotients go down, not toward zero: -9 / 4 is -2.25 and gives -3. In the last row the
    // quotient lies just below -1 and gives -2.
    for (const Quotient& c :
         {Quotient{"9223372036854775808", 2, "4611686018427387904"},
          Quotient{"-9223372036854775809", 2, "-4611686018427387905"},
          Quotient{"1000000000000000000000000000000", 360, "2777777777777777777777777777"},
          Quotient{"-1000000000000000000000000000000", 7, "-142857142857142857142857142858"},
          Quotient{"-9", 4, "-3"}, Quotient{"3", 4, "0"},
          Quotient{"18446744073709551616", 1, "18446744073709551616"},
          Quotient{"-9223372036854775809", 9223372036854775807, "-2"}}) {
        EXPECT_EQ(pysem::floorDiv(Value::integer(c.n), c.m), Value::integer(c.q))
            << c.n << " // " << c.m;
    }
    // int.from_bytes(b, "big"), across the inner base-10**9 boundaries and their zero digits.
    struct FromBytes {
        std::string bytes;
        const char* decimal;
    };
    // 10**27 + 5 splits into the base-10**9 parts 1, 0, 0 and 5, so every part after the first
    // must be padded to nine digits or its zeros vanish. Texts with zero bytes need an explicit
    // length, as a C string would end at the first one.
    for (const FromBytes& c :
         {FromBytes{"", "0"}, FromBytes{std::string(3, '\0'), "0"},
          FromBytes{std::string("\x3b\x9a\xca\x00", 4), "1000000000"},
          FromBytes{std::string("\x0d\xe0\xb6\xb3\xa7\x64\x00\x00", 8), "1000000000000000000"},
          FromBytes{std::string("\x03\x3b\x2e\x3c\x9f\xd0\x80\x3c\xe8\x00\x00\x05", 12),
                    "1000000000000000000000000005"},
          FromBytes{std::string(16, '\xff'), "340282366920938463463374607431768211455"}}) {
        EXPECT_EQ(big_int::fromBigEndian(c.bytes), c.decimal);
    }
    // The double nearest to 1e30 is not 10**30, and the result is the integer that double really
    // holds.
    EXPECT_EQ(pysem::exactInt(Value(1e30)), Value::integer("1000000000000000019884624838656"));
    EXPECT_EQ(pysem::exactInt(Value(-1e19)), Value::integer("-10000000000000000000"));
    // The fraction is cut toward zero; rounding down would give -3.
    EXPECT_EQ(pysem::exactInt(Value(-2.5)), Value(std::int64_t{-2}));
    EXPECT_THROW(pysem::exactInt(Value(kNan)), ValueError);
    EXPECT_THROW(pysem::exactInt(Value(kInf)), OverflowError);
    EXPECT_THROW(pysem::exactInt(Value("1")), TypeError);
    // Out-of-range input is clamped to the nearest int64 limit here instead of raising
    // OverflowError.
    EXPECT_EQ(pysem::clampedToInt(Value("-99999999999999999999")),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(pysem::clampedToInt(Value(1e30)), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(pysem::clampedToInt(Value(" 12 ")), 12);
    // Replies arrive as text or bytes; both are read at any size, as int() reads them.
    EXPECT_EQ(pysem::wholeToInt(Value::bytes(" -99999999999999999999\r\n")),
              Value::integer("-99999999999999999999"));
    EXPECT_EQ(pysem::wholeToInt(Value::bytes("0042")), Value(std::int64_t{42}));
    // These bytes are a superscript two, which is a digit in Unicode but has no decimal value, so
    // int() refuses it.
    EXPECT_THROW(pysem::wholeToInt(Value::bytes("4\xc2\xb2")), ValueError);
    EXPECT_EQ(pysem::wholeParseInt(" +7 "), Value(std::int64_t{7}));
    const EnumType& codes = EnumTraits<RetCode>::type();
    EXPECT_EQ(pysem::memberValue(codes, Value(std::int64_t{0})), 0);
    // 18446744073709551616 is 2**64 and its low 64 bits are 0, the value of RetCode.OK. Cutting it
    // to int64 before the lookup would find a member where Python finds none.
    for (const char* big : {"18446744073709551616", "-9223372036854775809"}) {
        try {
            pysem::memberValue(codes, Value::integer(big));
            ADD_FAILURE() << big;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(big) + " is not a valid RetCode");
        }
    }
}

TEST(PyOrder, SortsLongListsStablyByPythonOrder) {
    ValueList items;
    for (int i = 0; i < 300; ++i) {
        // 37 shares no factor with 100, so k takes every value from 0 to 99 once per hundred
        // items. It is odd exactly when i is, so the same key returns at i + 100 and i + 200 in
        // the same type. That makes 100 distinct keys, three times each, with ints and floats
        // mixed.
        const int k = (i * 37) % 100;
        // Two branches, not ?: over temporaries, which GCC 12 at -O3 misreads as a read of
        // an uninitialised variant (-Wmaybe-uninitialized).
        if (i % 2) {
            items.emplace_back(k);
        } else {
            items.emplace_back(k + 0.5);
        }
    }
    // The result is a list of positions in items, so equal keys can be told apart by where they
    // stood.
    const std::vector<std::size_t> order = pysem::sortedOrder(items);
    ASSERT_EQ(order.size(), items.size());
    for (std::size_t i = 1; i < order.size(); ++i) {
        const double prev = items[order[i - 1]].asFloat(), cur = items[order[i]].asFloat();
        ASSERT_LE(prev, cur);
        if (prev == cur) {
            EXPECT_LT(order[i - 1], order[i]);  // equal keys keep their order
        }
    }
    // A str cannot be ordered against a number, so one such item makes the whole sort raise, as in
    // Python.
    items.push_back("text");
    EXPECT_THROW(pysem::sortedOrder(items), TypeError);
}

}  // namespace
}  // namespace orv
