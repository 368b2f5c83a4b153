#pragma once

#include <cstddef>
#include <string_view>

#include "orv/pysem/value.hpp"

// The scanner behind json.loads (CPython's Modules/_json.c, step by step, because the
// positions in its messages depend on the order of its checks), building the value as it
// reads. It looks at nothing but the document: not the C locale, and not a NUL, which is a
// character like any other (refused where json.loads refuses it).
namespace orv::json::scan {

// CPython's refusal of a document: its message and the byte offset the message refers to. A
// string holding a byte that is no UTF-8 even with surrogates passed is refused as "Invalid
// UTF-8 byte" at that byte.
struct Refusal {
    const char* message;
    std::size_t pos;
};

// The value of the whole document. Throws Refusal; RecursionError past pysem::deepestValue()
// levels or the thread's stack room; int()'s ValueError for an integer past 4300 digits.
Value document(std::string_view doc);

}  // namespace orv::json::scan
