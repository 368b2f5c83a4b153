// Replays the CPython oracle corpus (tests/oracle/make_corpus.py) against the core. The corpus
// path comes from ORV_ORACLE_CORPUS; without it these tests are skipped.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orv/json/json.hpp"
#include "orv/pysem/decimal_sum.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv {
namespace {

using Json = nlohmann::json;

// Each test walks one section of a JSON corpus recorded from CPython, rebuilds the inputs as core
// values with decode() or fromHex(), runs the matching core function and compares the result with
// the recorded one. outcome() folds a returned text or a raised error into the corpus's JSON
// shape, so failures are compared like results, and Mismatches gathers the differences until the
// test ends. corpus() parses the file on first use and keeps it for the whole run. It returns null
// when the variable is unset or empty; Oracle::SetUp() then skips, which is why section() and
// enumType() dereference it unchecked.
const Json* corpus() {
    static const std::unique_ptr<Json> loaded = []() -> std::unique_ptr<Json> {
        const char* path = std::getenv("ORV_ORACLE_CORPUS");
        if (!path || !*path) return nullptr;
        std::ifstream in(path);
        // A path that is set but cannot be opened is an error rather than a skip, so a mistyped
        // path does not pass for a run without a corpus.
        if (!in) throw std::runtime_error(std::string("cannot open oracle corpus ") + path);
        return std::make_unique<Json>(Json::parse(in));
    }();
    return loaded.get();
}

// The corpus's test enumerations, rebuilt so the cases do not depend on the library's own.
const EnumType& enumType(const std::string& name) {
    // decode() stores the address of an element in each EnumMember, so the table must outlive
    // every decoded value and its elements must not move afterwards: it is static and is never
    // changed once built.
    static const std::deque<EnumType> types = [] {
        std::deque<EnumType> out;
        for (const Json& def : corpus()->at("enums")) {
            const std::string kind = def.at("kind");
            EnumType t{def.at("name"),
                       "oracle",
                       kind == "IntEnum" ? EnumKind::IntEnum
                       : kind == "Flag"  ? EnumKind::Flag
                                         : EnumKind::Enum,
                       {}};
            for (const Json& m : def.at("members")) t.members.emplace_back(m[0], m[1]);
            out.push_back(std::move(t));
        }
        return out;
    }();
    for (const EnumType& t : types) {
        if (t.name == name) return t;
    }
    throw std::runtime_error("unknown oracle enum " + name);
}

// Reads the form of Python's float.hex(), which carries the exact bits. "-0x1.8p+1" loses its
// sign, then its "0x", and "1.8p+1" gives 1.5 * 2 = 3, returned as -3. The sign has to go first,
// because the prefix is cut by position and from_chars takes no "0x" in hex format.
double fromHex(std::string text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    double d = 0;
    if (text == "inf") {
        d = std::numeric_limits<double>::infinity();
    } else if (text == "nan") {
        d = std::numeric_limits<double>::quiet_NaN();
    } else {
        const std::string body = text.substr(2);  // after "0x"
        std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::hex);
    }
    // Negating at the end keeps the sign of zero: "-0x0.0p+0" comes back as -0.0, whose repr
    // differs from that of 0.0.
    return negative ? -d : d;
}

// Takes two digits per byte, so "c285" becomes the bytes C2 85 and an empty string gives no bytes.
std::string fromHexBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Declared ahead because decode() and decodeAll() call each other for nested containers.
ValueList decodeAll(const Json& items);

// None, bool, int64 and str are stored as plain JSON; whatever JSON cannot express is an object
// whose key names the type. {"t": [1, {"f": "0x1.8p+0"}]} decodes to the tuple (1, 1.5). A bare
// JSON fraction matches no branch and makes the final at("d") throw, so floats must come under
// "f".
Value decode(const Json& j) {
    if (j.is_null()) return Value();
    if (j.is_boolean()) return Value(j.get<bool>());
    if (j.is_number_integer()) return Value(j.get<std::int64_t>());
    if (j.is_string()) return Value(j.get<std::string>());
    if (j.contains("i")) return Value::integer(j["i"].get<std::string>());  // past int64
    if (j.contains("f")) return Value(fromHex(j["f"]));
    if (j.contains("b")) return Value::bytes(fromHexBytes(j["b"]));
    if (j.contains("l")) return Value(decodeAll(j["l"]));
    if (j.contains("t")) return Value::tuple(decodeAll(j["t"]));
    if (j.contains("e")) return Value(EnumMember{&enumType(j["e"][0]), j["e"][1]});
    // A dict is stored as a list of pairs, since its keys need not be strings and its insertion
    // order shows in repr and dumps.
    Dict d;
    for (const Json& kv : j.at("d")) d.set(decode(kv[0]), decode(kv[1]));
    return Value(std::move(d));
}

ValueList decodeAll(const Json& items) {
    ValueList out;
    for (const Json& item : items) out.push_back(decode(item));
    return out;
}

// JSONDecodeError is asked for first because in Python it is a kind of ValueError, and the corpus
// records the narrower name. The fallback is no Python class name, so an unexpected exception
// shows up as a mismatch.
std::string pythonErrorName(const std::exception& e) {
    if (dynamic_cast<const JsonDecodeError*>(&e)) return "JSONDecodeError";
    if (dynamic_cast<const ValueError*>(&e)) return "ValueError";
    if (dynamic_cast<const TypeError*>(&e)) return "TypeError";
    if (dynamic_cast<const OverflowError*>(&e)) return "OverflowError";
    if (dynamic_cast<const ZeroDivisionError*>(&e)) return "ZeroDivisionError";
    if (dynamic_cast<const KeyError*>(&e)) return "KeyError";
    return "C++ exception";
}

// Runs one operation and writes its outcome the way the corpus does.
Json outcome(const std::function<std::string()>& op) {
    try {
        return {{"ok", op()}};
    } catch (const JsonDecodeError& e) {
        // This handler has to precede the one for std::exception, which would otherwise take the
        // error and report what() instead of the text built by decodeErrorText().
        return {{"error", "JSONDecodeError"}, {"message", json::decodeErrorText(e)}};
    } catch (const std::exception& e) {
        return {{"error", pythonErrorName(e)}, {"message", e.what()}};
    }
}

// Comparing repr texts keeps types apart: 2 and 2.0 are equal as JSON numbers, but their reprs are
// not. It also lets nan match nan.
std::string reprOf(const Value& v) { return pysem::repr(v); }

// Collects the disagreements of one test and reports the first few with their inputs.
class Mismatches {
public:
    void check(const Json& expected, const Json& actual, const std::string& what) {
        if (expected == actual) return;
        // Every mismatch is counted, but only the first kShown add text, so a broad failure does
        // not build an enormous report.
        if (++count_ <= kShown) {
            report_ += what + "\n    CPython: " + expected.dump() +
                       "\n    core:    " + actual.dump() + "\n";
        }
    }
    // The single expectation runs when the object leaves scope, so one bad case does not stop the
    // cases after it.
    ~Mismatches() { EXPECT_EQ(count_, 0) << report_; }

private:
    static constexpr int kShown = 20;
    int count_ = 0;
    std::string report_;
};

class Oracle : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp() keeps the test body from running, so no body has to test for a
        // missing corpus.
        if (!corpus()) GTEST_SKIP() << "ORV_ORACLE_CORPUS is not set";
    }
    const Json& section(const char* name) const { return corpus()->at(name); }
};

// Every case must carry all the keys read here and in the other tests over "values", because
// operator[] on a const Json requires the key to exist.
TEST_F(Oracle, ValueTexts) {
    Mismatches m;
    for (const Json& c : section("values")) {
        const Value v = decode(c["in"]);
        const std::string input = c["in"].dump();
        m.check(c["repr"], pysem::repr(v), "repr " + input);
        m.check(c["str"], pysem::str(v), "str " + input);
        m.check(c["truthy"], pysem::truthy(v), "bool " + input);
    }
}

TEST_F(Oracle, ValueConversions) {
    Mismatches m;
    for (const Json& c : section("values")) {
        const Value v = decode(c["in"]);
        const std::string input = c["in"].dump();
        m.check(c["int"], outcome([&] { return reprOf(pysem::toInt(v)); }), "int " + input);
        m.check(c["float"], outcome([&] { return reprOf(pysem::toFloat(v)); }), "float " + input);
    }
}

// Keys missing from the corpus entry take the defaults of Python's json.dumps; a missing indent
// leaves the one DumpOptions starts with.
json::DumpOptions dumpOptions(const Json& o) {
    json::DumpOptions opt;
    if (o.contains("indent")) opt.indent = o["indent"].get<int>();
    opt.ensureAscii = o.value("ensure_ascii", true);
    opt.allowNan = o.value("allow_nan", true);
    opt.sortKeys = o.value("sort_keys", false);
    return opt;
}

TEST_F(Oracle, JsonDumps) {
    Mismatches m;
    const Json& options = section("dumpOptions");
    for (const Json& c : section("values")) {
        const Value v = decode(c["in"]);
        for (std::size_t i = 0; i < options.size(); ++i) {
            const json::DumpOptions opt = dumpOptions(options[i]);
            // The recorded texts are matched to the option sets by position, so both lists must
            // keep the same order.
            m.check(c["dumps"][i], outcome([&] { return json::dumps(v, opt); }),
                    "dumps " + c["in"].dump() + " " + options[i].dump());
        }
    }
}

TEST_F(Oracle, FloatReprRoundAndTruncation) {
    Mismatches m;
    for (const Json& c : section("floats")) {
        // A row holds the float in hex, its repr, ndigits, then the outcomes of round(x, ndigits),
        // round(x) and int(x). Starting from hex keeps decimal parsing out of the test.
        const double x = fromHex(c[0]);
        const int ndigits = c[2];
        const std::string input = c[0].get<std::string>() + " (" + c[1].get<std::string>() + ")";
        m.check(c[1], pysem::floatRepr(x), "repr " + input);
        m.check(c[3], outcome([&] { return reprOf(pysem::round(x, ndigits)); }),
                "round " + input + ", " + std::to_string(ndigits));
        m.check(c[4], outcome([&] { return reprOf(pysem::roundToInt(x)); }), "round " + input);
        m.check(c[5], outcome([&] { return reprOf(pysem::truncate(x)); }), "int " + input);
    }
}

TEST_F(Oracle, NumberTexts) {
    Mismatches m;
    for (const Json& c : section("numberTexts")) {
        const std::string text = c[0];
        m.check(c[1], outcome([&] { return reprOf(pysem::parseInt(text)); }), "int " + c[0].dump());
        m.check(c[2], outcome([&] { return reprOf(pysem::parseFloat(text)); }),
                "float " + c[0].dump());
        m.check(c[3], outcome([&] { return pysem::intText(text); }), "str(int()) " + c[0].dump());
        // A reply's integer, read first as instruments write one and else as int() reads it.
        m.check(c[3], outcome([&] { return pysem::repr(pysem::wholeParseInt(text)); }),
                "int() as a value " + c[0].dump());
    }
}

TEST_F(Oracle, FloorDivisionAndModulo) {
    Mismatches m;
    for (const Json& c : section("intArith")) {
        const std::int64_t a = c[0], b = c[1];
        const std::string input = c[0].dump() + ", " + c[1].dump();
        m.check(c[2], outcome([&] { return reprOf(pysem::floorDiv(a, b)); }), "// " + input);
        m.check(c[3], outcome([&] { return reprOf(pysem::mod(a, b)); }), "% " + input);
    }
    // Float operands come in hex as well, so they reach the core bit for bit.
    for (const Json& c : section("floatArith")) {
        const double a = fromHex(c[0]), b = fromHex(c[1]);
        const std::string input = c[0].dump() + ", " + c[1].dump();
        m.check(c[2], outcome([&] { return reprOf(pysem::floorDiv(a, b)); }), "// " + input);
        m.check(c[3], outcome([&] { return reprOf(pysem::mod(a, b)); }), "% " + input);
    }
}

TEST_F(Oracle, PercentFormat) {
    Mismatches m;
    for (const Json& c : section("percent")) {
        const std::string fmt = c[0];
        // A decoded tuple supplies one argument per element, while any other value is a single
        // argument, as with Python's % operator.
        const Value args = decode(c[1]);
        m.check(c[2], outcome([&] { return pysem::percentFormat(fmt, args); }),
                c[0].dump() + " % " + c[1].dump());
    }
}

TEST_F(Oracle, JsonLoads) {
    Mismatches m;
    for (const Json& c : section("loads")) {
        const std::string doc = c[0];
        m.check(c[1], outcome([&] { return pysem::repr(json::loads(doc)); }),
                "loads " + c[0].dump());
    }
}

// Text holding lone surrogates, in the 3-byte forms the binding gives the core, reads, prints,
// formats and round-trips through JSON as the same str does in Python.
TEST_F(Oracle, LoneSurrogates) {
    Mismatches m;
    // Encoded surrogates are not valid UTF-8, and nlohmann's dump() throws on such strings when a
    // mismatch is reported, so raw text is compared as hex. The cast keeps bytes from 0x80 up from
    // being formatted as negative numbers.
    const auto hex = [](std::string_view bytes) {
        std::string out;
        for (char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
        return out;
    };
    for (const Json& c : section("surrogateTexts")) {
        const std::string text = fromHexBytes(c[0]);
        // Puts the text in three places at once: as a dict key, as a list element and inside a
        // one-element tuple.
        const Value v(Dict{{text, Value(ValueList{text, Value::tuple({text})})}});
        const std::string input = c[0];
        m.check(c[1], unicode::length(text), "len " + input);
        m.check(c[2], pysem::repr(v), "repr " + input);
        m.check(c[3], hex(pysem::strip(text)), "strip " + input);
        m.check(c[4], hex(pysem::percentFormat("%s|%.2s|%r", Value::tuple({text, text, text}))),
                "% " + input);
        m.check(c[5], outcome([&] { return reprOf(pysem::parseInt(text)); }), "int " + input);
        m.check(c[6], outcome([&] { return reprOf(pysem::parseFloat(text)); }), "float " + input);
        m.check(c[7], json::dumps(v), "dumps " + input);
        m.check(c[8], hex(json::dumps(v, {.ensureAscii = false})), "dumps non-ASCII " + input);
        // JSON has no tuples, so the inner tuple comes back as a list and this repr has its own
        // record, apart from c[2].
        m.check(c[9], pysem::repr(json::loads(json::dumps(v))), "loads " + input);
        m.check(c[10], pysem::repr(json::loads(json::dumps(v, {.ensureAscii = false}))),
                "loads non-ASCII " + input);
    }
}

// Every code point, against this interpreter's unicodedata: the committed tables must match.
TEST_F(Oracle, CharacterProperties) {
    const Json& props = section("unicode");
    // Ranges include both ends. Expanding them into one flag per code point makes each later
    // lookup a plain index.
    auto inRanges = [](const Json& ranges) {
        std::vector<bool> member(0x110000);
        for (const Json& r : ranges) {
            for (std::uint32_t cp = r[0]; cp <= r[1].get<std::uint32_t>(); ++cp) member[cp] = true;
        }
        return member;
    };
    const std::vector<bool> nonPrintable = inRanges(props["nonPrintable"]);
    const std::vector<bool> space = inRanges(props["space"]);
    // -1 stands for a code point without a decimal value, and decimalValue() is expected to return
    // the same.
    std::vector<int> decimal(0x110000, -1);
    for (const Json& d : props["decimal"]) decimal[d[0].get<std::uint32_t>()] = d[1];
    Mismatches m;
    auto compare = [&](const char* what, char32_t cp, const Json& expected, const Json& actual) {
        // The label is built only on a mismatch, as this runs three times for each of 1,114,112
        // code points. It prints the number in decimal: "U+133" means 0x85.
        if (expected != actual) m.check(expected, actual, what + std::to_string(cp));
    };
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        compare("isprintable U+", cp, !nonPrintable[cp], unicode::isPrintable(cp));
        compare("isspace U+", cp, space[cp], unicode::isSpace(cp));
        compare("decimal U+", cp, decimal[cp], unicode::decimalValue(cp));
    }
}

// The decimal running sum after every step, against the host's decimal type in its default
// context: the exact digits and exponent, and the double they convert to.
TEST_F(Oracle, DecimalRunningSums) {
    Mismatches m;
    for (const Json& c : section("decimalSums")) {
        DecimalSum total;
        const Json& steps = c[0];
        for (std::size_t i = 0; i < steps.size(); ++i) {
            total.add(fromHex(steps[i]));
            const Json& want = c[1][i];
            // A record holds the sign as 0 or 1, the digits, the exponent and the double in hex.
            // Both doubles are compared as repr text, which tells -0.0 from 0.0.
            const Json expected = {want[0], want[1], want[2], pysem::floatRepr(fromHex(want[3]))};
            const Json actual = {total.negative() ? 1 : 0, total.digits(), total.exponent(),
                                 pysem::floatRepr(total.value())};
            m.check(expected, actual,
                    "sum of " + steps.dump() + " after step " + std::to_string(i));
        }
    }
}

}  // namespace
}  // namespace orv
