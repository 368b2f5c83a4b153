#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "orv/pysem/big_int.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/nesting.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

// Python's '<' and the order in which sorted() compares, so that sorting raises the same
// TypeError as CPython, naming the same two types.
namespace orv::pysem {

namespace {

constexpr std::size_t kMinMerge = 64;  // CPython sorts shorter lists by binary insertion alone

bool isNumeric(const Value& v) {
    return v.isNumber() || (v.isEnum() && v.asEnum().type->kind == EnumKind::IntEnum);
}

// long double holds every int64 and every double exactly, so int/float order is exact.
long double numericValue(const Value& v) {
    if (v.isFloat()) return v.asFloat();
    return static_cast<long double>(v.isEnum() ? v.asEnum().value : v.asInt());
}

// a < b when one of them is an int past int64, by exact value; NaN orders with nothing.
bool bigIntLess(const Value& a, const Value& b) {
    if (a.isFloat()) return big_int::compareWithFloat(pyops::intDecimal(b), a.asFloat()) == 1;
    if (b.isFloat()) return big_int::compareWithFloat(pyops::intDecimal(a), b.asFloat()) == -1;
    return big_int::compare(pyops::intDecimal(a), pyops::intDecimal(b)) < 0;
}

bool sequenceLess(const ValueList& a, const ValueList& b) {
    requireStackRoom(" in comparison");
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) return less(a[i], b[i]);
    }
    return a.size() < b.size();
}

[[noreturn]] void unordered(const Value& a, const Value& b) {
    throw TypeError("'<' not supported between instances of '" + a.typeName() + "' and '" +
                    b.typeName() + "'");
}

// count_run: the length of the run at the start, made ascending.
std::size_t leadingRun(std::vector<std::size_t>& order, const ValueList& items) {
    const std::size_t n = order.size();
    if (n < 2) return n;
    auto lt = [&](std::size_t i, std::size_t j) { return less(items[order[i]], items[order[j]]); };
    std::size_t end = 2;
    if (lt(1, 0)) {
        while (end < n && lt(end, end - 1)) ++end;
        std::reverse(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
        while (end < n && !lt(end, end - 1)) ++end;
    }
    return end;
}

// binarysort: inserts order[sorted..] one by one, comparing the new item against the middle.
void binaryInsertion(std::vector<std::size_t>& order, std::size_t sorted, const ValueList& items) {
    for (std::size_t start = std::max<std::size_t>(sorted, 1); start < order.size(); ++start) {
        const std::size_t pivot = order[start];
        std::size_t l = 0;
        std::size_t r = start;
        while (l < r) {
            const std::size_t p = l + ((r - l) >> 1);
            if (less(items[pivot], items[order[p]])) {
                r = p;
            } else {
                l = p + 1;
            }
        }
        std::move_backward(order.begin() + l, order.begin() + start, order.begin() + start + 1);
        order[l] = pivot;
    }
}

// Long lists: a plain stable merge sort. It compares in another order than CPython's timsort,
// so only an error's choice of types may differ, never a successful result.
void mergeSort(std::vector<std::size_t>& order, std::vector<std::size_t>& scratch, std::size_t lo,
               std::size_t hi, const ValueList& items) {
    if (hi - lo < 2) return;
    const std::size_t mid = lo + (hi - lo) / 2;
    mergeSort(order, scratch, lo, mid, items);
    mergeSort(order, scratch, mid, hi, items);
    std::size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) {
        scratch[k++] = less(items[order[j]], items[order[i]]) ? order[j++] : order[i++];
    }
    while (i < mid) scratch[k++] = order[i++];
    while (j < hi) scratch[k++] = order[j++];
    std::copy(scratch.begin() + lo, scratch.begin() + hi, order.begin() + lo);
}

}  // namespace

bool less(const Value& a, const Value& b) {
    if (isNumeric(a) && isNumeric(b)) {
        if (a.isBigInt() || b.isBigInt()) return bigIntLess(a, b);
        return numericValue(a) < numericValue(b);
    }
    if (a.kind() != b.kind()) unordered(a, b);
    switch (a.kind()) {
        case Value::Kind::Str:
            return a.asStr() < b.asStr();  // UTF-8 keeps code-point order
        case Value::Kind::Bytes:
            return a.asBytes() < b.asBytes();
        case Value::Kind::List:
        case Value::Kind::Tuple:
            return sequenceLess(a.items(), b.items());
        default:
            unordered(a, b);
    }
}

std::vector<std::size_t> sortedOrder(const ValueList& items) {
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    if (items.size() < kMinMerge) {
        binaryInsertion(order, leadingRun(order, items), items);
    } else {
        std::vector<std::size_t> scratch(order.size());
        mergeSort(order, scratch, 0, order.size(), items);
    }
    return order;
}

}  // namespace orv::pysem
