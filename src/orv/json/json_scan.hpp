#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orv/pysem/nesting.hpp"

// CPython's view of a JSON document, consulted when nlohmann-json refuses one: either the
// error CPython's json.loads reports, or the spots where CPython accepts text that strict JSON
// does not, so they can be rewritten before nlohmann-json reads the document again.
namespace orv::json::scan {

struct Rewrite {
    // Integer: the digits of an integer beyond the double range (its sign stays in place).
    // RawSurrogate: a lone surrogate written as itself in a string (its 3-byte form).
    enum class Kind { NaN, Infinity, NegInfinity, Integer, LoneSurrogate, RawSurrogate };
    std::size_t pos;  // byte offset of the token or escape
    std::size_t len;  // its length in bytes
    Kind kind;
};

struct Verdict {
    std::string error;    // CPython's message; empty when CPython accepts the document
    std::size_t pos = 0;  // byte offset the message refers to
    std::vector<Rewrite> rewrites;
};

// A document nested deeper than pysem::deepestValue() or the stack allows is the
// RecursionError CPython's decoder raises, not a verdict.
Verdict pythonVerdict(std::string_view doc);

}  // namespace orv::json::scan
