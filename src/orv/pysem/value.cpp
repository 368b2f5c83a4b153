#include "orv/pysem/value.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/big_int.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/key_cache.hpp"
#include "orv/pysem/nesting.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/subclass_names.hpp"

namespace orv {

namespace {

constexpr std::size_t kIndexThreshold = 16;  // below this a linear scan beats hashing

// Python hashes small integers to themselves: mix the bits before taking a slot.
std::size_t spread(std::size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// Open-addressing slots for `n` keys: a power of two, at most half full.
std::size_t slotCount(std::size_t n) {
    std::size_t capacity = 2 * kIndexThreshold;
    while (capacity < 2 * n) capacity *= 2;
    return capacity;
}

std::size_t combine(std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The int64 a float equals exactly, if any (never for NaN, an infinity or a fraction).
std::optional<std::int64_t> wholeInt64(double d) {
    if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Python compares int and float by exact value, not through a lossy conversion.
bool intEqualsFloat(std::int64_t i, double d) { return wholeInt64(d) == i; }

bool isIntLike(const Value& v) {
    return (v.isInt() && !v.isBigInt()) || v.isBool() ||
           (v.isEnum() && v.asEnum().type->kind == EnumKind::IntEnum);
}

std::int64_t intLikeValue(const Value& v) { return v.isEnum() ? v.asEnum().value : v.asInt(); }

constexpr const char* kInComparison = " in comparison";

bool sequencesEqual(const ValueList& a, const ValueList& b) {
    if (a.size() != b.size()) return false;
    pysem::requireStackRoom(kInComparison);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool dictsEqual(const Dict& a, const Dict& b) {
    if (a.size() != b.size()) return false;
    pysem::requireStackRoom(kInComparison);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Value* other = b.find(a.keyAt(i));
        if (!other || *other != a.valueAt(i)) return false;
    }
    return true;
}

// An int past int64 equals no int64 and no enum member; a float only when it holds the very
// same whole number.
bool bigIntEquals(const Value& big, const Value& other) {
    if (other.isBigInt()) return big.bigIntDecimal() == other.bigIntDecimal();
    if (!other.isFloat()) return false;
    return big_int::compareWithFloat(big.bigIntDecimal(), other.asFloat()) == 0;
}

bool isContainer(const Value& v) { return v.isList() || v.isTuple() || v.isDict(); }

// The containers `v` holds, moved to `out`. Dict keys are left: they are hashable, so only a
// tuple nests there.
void takeNested(Value& v, std::vector<Value>& out) {
    // A dict moved from holds none: asked for its contents mutably it would make one.
    if (v.isDict() && std::as_const(v).asDict().empty()) return;
    const auto take = [&out](Value& item) {
        if (isContainer(item)) out.push_back(std::move(item));
    };
    if (v.isDict()) {
        for (Value& item : v.asDict().values()) take(item);
    } else {
        for (Value& item : v.items()) take(item);
    }
}

constexpr const char* kWhileCopying = " while copying a value";

// Levels of containers being freed by recursion on this thread.
thread_local int freedInPlace = 0;

[[noreturn]] void wrongKind(const Value& v, const char* wanted) {
    throw TypeError(std::string("expected ") + wanted + ", got '" + v.typeName() + "'");
}

}  // namespace

const std::string& EnumMember::name() const {
    static constinit const OnFirstUse<std::string> unknown{[] { return std::string("?"); }};
    const std::string* n = type ? type->nameOf(value) : nullptr;
    return n ? *n : *unknown;
}

std::string defaultObjectRepr(const std::string& type_name, const void* address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", address);
    return "<" + type_name + " object at " + buf + ">";
}

// ---- Dict ------------------------------------------------------------------------------

const Dict& DictBox::empty() {
    static constinit const OnFirstUse<Dict> none;
    return *none;
}

Dict::Dict(std::initializer_list<std::pair<Value, Value>> items) {
    for (const auto& [k, v] : items) set(k, v);
}

Dict::Dict(const Dict& o)
    : entries_(o.entries_), index_(o.index_ ? std::make_unique<Index>(*o.index_) : nullptr) {}

Dict& Dict::operator=(const Dict& o) {
    if (this == &o) return *this;
    entries_ = o.entries_;
    if (!o.index_) {
        index_.reset();
    } else if (index_) {
        *index_ = *o.index_;
    } else {
        index_ = std::make_unique<Index>(*o.index_);
    }
    return *this;
}

Dict::~Dict() = default;

// A table's many small dicts each take a 32-byte heap block, not a 48-byte one.
static_assert(sizeof(Dict) <= 24, "a dict is its entries and an index pointer");

std::ptrdiff_t Dict::indexOf(const Value& key) const {
    return index_ ? indexOf(key, key.hash()) : indexOf(key, 0);
}

// `hash` is only read once the index exists.
std::ptrdiff_t Dict::indexOf(const Value& key, std::size_t hash) const {
    if (!index_) {
        if (key.isStr()) return scanText(key.asStr());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (keyAt(i) == key) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    const std::vector<std::uint32_t>& slots = index_->slots;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = spread(hash) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots[i];
        if (slot == 0) return -1;
        const std::size_t pos = slot - 1;
        if (index_->hashes[pos] == hash && keyAt(pos) == key) {
            return static_cast<std::ptrdiff_t>(pos);
        }
    }
}

// Text equals only text: the common text key is matched without the general rules.
std::ptrdiff_t Dict::scanText(std::string_view key) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Value& k = keyAt(i);
        if (k.isStr() && k.asStr() == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::ptrdiff_t Dict::searchText(std::string_view key) const {
    return index_ ? indexOf(Value(std::string(key))) : scanText(key);
}

const Value* Dict::find(const Value& key) const {
    std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &valueAt(static_cast<std::size_t>(i));
}

Value* Dict::find(const Value& key) {
    std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &valueAt(static_cast<std::size_t>(i));
}

const Value& Dict::at(const Value& key) const {
    const Value* v = find(key);
    if (!v) throw KeyError(pysem::repr(key), key);
    return *v;
}

// Unhashable keys fail before anything changes. Only the index reads the hash, and text is
// always hashable: a small dict of text keys (most records) never computes one.
std::size_t Dict::hashToStore(const Value& key, bool indexed) {
    return !indexed && key.isStr() ? 0 : key.hash();
}

bool Dict::replaced(const Value& key, std::size_t hash, Value& value) {
    const std::ptrdiff_t i = indexOf(key, hash);
    if (i < 0) return false;
    valueAt(static_cast<std::size_t>(i)) = std::move(value);
    return true;
}

void Dict::set(Value key, Value value) {
    const std::size_t hash = hashToStore(key, index_ != nullptr);
    if (!replaced(key, hash, value)) push(keyToStore(std::move(key)), std::move(value), hash);
}

void Dict::set(SharedKey key, Value value) {
    const std::size_t hash = hashToStore(key.value(), index_ != nullptr);
    if (!replaced(key.value(), hash, value)) push(std::move(key), std::move(value), hash);
}

void Dict::append(Value key, Value value) {
    const std::size_t hash = hashToStore(key, index_ != nullptr);
    push(keyToStore(std::move(key)), std::move(value), hash);
}

// Records name a few fields, shared with the records beside them; a mapping of many keys (beams
// by id, rows by name) names each once, and past its first keys makes them plainly, sparing
// the recent keys of the thread.
SharedKey Dict::keyToStore(Value key) const {
    constexpr std::size_t kRecordFields = 128;
    return entries_.size() < kRecordFields ? keyFor(std::move(key)) : SharedKey(std::move(key));
}

void Dict::push(SharedKey key, Value value, std::size_t hash) {
    entries_.push_back(DictEntry{std::move(key), std::move(value)});
    if (entries_.size() < kIndexThreshold) return;
    if (!index_) {
        reindex();
        return;
    }
    index_->hashes.push_back(hash);
    if (entries_.size() * 2 > index_->slots.size()) {
        rebuildSlots(index_->slots.size() * 2);
    } else {
        placeSlot(hash, entries_.size() - 1);
    }
}

bool Dict::erase(const Value& key) {
    std::ptrdiff_t i = indexOf(key);
    if (i < 0) return false;
    entries_.erase(static_cast<std::size_t>(i));
    reindex();
    return true;
}

void Dict::clear() {
    entries_.clear();
    index_.reset();
}

void Dict::reserve(std::size_t n) {
    entries_.reserve(n);
    if (!index_) return;  // the index is sized for the reserved room once it is built
    index_->hashes.reserve(n);
    if (index_->slots.size() < 2 * n) rebuildSlots(slotCount(n));
}

void Dict::reindex() {
    if (entries_.size() < kIndexThreshold) {
        index_.reset();
        return;
    }
    // The hashes are computed before the old index goes: an unhashable key leaves it whole.
    std::vector<std::size_t> hashes;
    hashes.reserve(entries_.capacity());
    for (const Value& k : keys()) hashes.push_back(k.hash());
    if (!index_) index_ = std::make_unique<Index>();
    index_->hashes = std::move(hashes);
    rebuildSlots(slotCount(entries_.capacity()));
}

void Dict::rebuildSlots(std::size_t capacity) {
    index_->slots.assign(capacity, 0);
    for (std::size_t i = 0; i < index_->hashes.size(); ++i) placeSlot(index_->hashes[i], i);
}

void Dict::placeSlot(std::size_t hash, std::size_t position) {
    std::vector<std::uint32_t>& slots = index_->slots;
    const std::size_t mask = slots.size() - 1;
    std::size_t i = spread(hash) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(position + 1);
}

// ---- Value -----------------------------------------------------------------------------

Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(Value&& other) noexcept = default;

void Value::releaseNested() noexcept {
    // Records and configuration trees are a few levels deep: freed in place, with no list.
    constexpr int kLevelsInPlace = 32;
    if (freedInPlace < kLevelsInPlace) {
        ++freedInPlace;
        v_.emplace<std::monostate>();
        --freedInPlace;
        return;
    }
    // Deeper, each container is taken out of its holder and freed on its own; its own
    // containers are taken out first, so no destructor below here recurses. Should the list
    // not grow, what is left is freed by recursion as before.
    try {
        std::vector<Value> pending;
        takeNested(*this, pending);
        while (!pending.empty()) {
            Value next = std::move(pending.back());
            pending.pop_back();
            takeNested(next, pending);
        }
    } catch (...) {
    }
}

Value Value::integer(std::string decimal) {
    if (auto small = big_int::toInt64(decimal)) return Value(*small);
    Value v;
    v.v_ = BigInt{std::move(decimal)};
    return v;
}

const ValueList& copyable(const ValueList& items) {
    pysem::requireStackRoom(kWhileCopying);
    return items;
}

const Dict& copyable(const Dict& d) {
    pysem::requireStackRoom(kWhileCopying);
    return d;
}

Value& Value::assignOther(const Value& other) {
    if (this == &other) return *this;
    // A container copied onto one of its kind is copied item by item, by recursion.
    if (isContainer(other)) pysem::requireStackRoom(kWhileCopying);
    if (v_.index() == other.v_.index()) {
        switch (kind()) {
            case Kind::None:
                return *this;
            case Kind::Bool:
                *std::get_if<bool>(&v_) = *std::get_if<bool>(&other.v_);
                return *this;
            case Kind::List:
                *std::get_if<ListBox>(&v_) = *std::get_if<ListBox>(&other.v_);
                return *this;
            case Kind::Tuple:
                *std::get_if<TupleBox>(&v_) = *std::get_if<TupleBox>(&other.v_);
                return *this;
            default:
                break;
        }
    }
    v_ = other.v_;
    return *this;
}

Value Value::tuple(ValueList items) {
    Value v;
    v.v_ = TupleBox{std::move(items)};
    return v;
}

bool Value::asBool() const {
    if (!isBool()) wrongKind(*this, "bool");
    return std::get<bool>(v_);
}

std::int64_t Value::otherAsInt() const {
    if (isBool()) return std::get<bool>(v_) ? 1 : 0;
    if (isBigInt()) throw OverflowError("Python int too large to convert to C long");
    if (!isInt()) wrongKind(*this, "int");
    return std::get<Int>(v_).value;
}

double Value::otherAsFloat() const {
    if (isBigInt()) return big_int::toDouble(bigIntDecimal());
    if (isBool()) return std::get<bool>(v_) ? 1.0 : 0.0;
    wrongKind(*this, "float");
}

const std::string& Value::bigIntDecimal() const {
    if (!isBigInt()) wrongKind(*this, "int past 64 bits");
    return std::get<BigInt>(v_).decimal;
}

void Value::notAStr() const { wrongKind(*this, "str"); }

const std::string& Value::asBytes() const {
    if (!isBytes()) wrongKind(*this, "bytes");
    return std::get<Bytes>(v_).data;
}

void Value::notASequence() const { wrongKind(*this, "list"); }

void Value::notADict() const { wrongKind(*this, "dict"); }

const EnumMember& Value::asEnum() const {
    if (!isEnum()) wrongKind(*this, "enum member");
    return std::get<EnumMember>(v_);
}

const std::shared_ptr<ObjectHandle>& Value::asObject() const {
    if (!isObject()) wrongKind(*this, "object");
    return std::get<std::shared_ptr<ObjectHandle>>(v_);
}

// The subclass name rides in the alternative itself: a Value stays the size of its largest
// alternative (bytes with their flag), with no field of its own.
static_assert(sizeof(Value) <= 48, "a subclass's name is kept outside the Value");

const std::string* Value::subclassName() const {
    return std::visit(
        [](const auto& held) -> const std::string* {
            if constexpr (requires { held.subclass; }) {
                return held.subclass;
            } else {
                return nullptr;
            }
        },
        v_);
}

void Value::nameSubclass(std::string_view type_name) {
    std::visit(
        [type_name](auto& held) {
            if constexpr (requires { held.subclass; }) {
                held.subclass = pysem::keptSubclassName(type_name);
            }
        },
        v_);
}

std::string Value::typeName() const {
    if (const std::string* subclass = subclassName()) return *subclass;
    switch (kind()) {
        case Kind::None:
            return "NoneType";
        case Kind::Bool:
            return "bool";
        case Kind::Int:
        case Kind::BigInt:
            return "int";
        case Kind::Float:
            return "float";
        case Kind::Str:
            return "str";
        case Kind::Bytes:
            return isBytearray() ? "bytearray" : "bytes";
        case Kind::List:
            return "list";
        case Kind::Tuple:
            return "tuple";
        case Kind::Dict:
            return "dict";
        case Kind::Enum:
            return asEnum().type->name;
        case Kind::Object:
            return asObject()->typeName();
    }
    return "object";
}

bool operator==(const Value& a, const Value& b) {
    using K = Value::Kind;
    // Dictionary keys are mostly text: compare it before the numeric cross-kind rules.
    if (a.kind() == K::Str && b.kind() == K::Str) {
        return std::get<Value::Text>(a.v_).value == std::get<Value::Text>(b.v_).value;
    }
    if (a.isBigInt()) return bigIntEquals(a, b);
    if (b.isBigInt()) return bigIntEquals(b, a);
    if (isIntLike(a) && isIntLike(b)) return intLikeValue(a) == intLikeValue(b);
    if (a.isFloat() && b.isFloat()) return a.asFloat() == b.asFloat();
    if (a.isFloat() && isIntLike(b)) return intEqualsFloat(intLikeValue(b), a.asFloat());
    if (b.isFloat() && isIntLike(a)) return intEqualsFloat(intLikeValue(a), b.asFloat());
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case K::None:
            return true;
        case K::Str:
            return a.asStr() == b.asStr();
        case K::Bytes:
            return a.asBytes() == b.asBytes();
        case K::List:
        case K::Tuple:
            return sequencesEqual(a.items(), b.items());
        case K::Dict:
            return dictsEqual(a.asDict(), b.asDict());
        case K::Enum:
            return a.asEnum() == b.asEnum();
        case K::Object:
            return a.asObject()->identity() == b.asObject()->identity();
        default:
            return false;
    }
}

std::size_t Value::hash() const {
    switch (kind()) {
        case Kind::None:
            return 0x5a5a5a5aU;
        case Kind::Bool:
        case Kind::Int:
            return std::hash<std::int64_t>{}(asInt());
        case Kind::Float: {
            const double d = asFloat();
            // Equal values hash alike: a whole float as the int it equals.
            if (const std::optional<std::int64_t> whole = wholeInt64(d)) {
                return std::hash<std::int64_t>{}(*whole);
            }
            return std::hash<double>{}(d);
        }
        case Kind::BigInt: {
            // Equal to a float only when the float holds it exactly: hash as that float does.
            const std::string& decimal = bigIntDecimal();
            const std::optional<std::string> asWholeFloat =
                big_int::wholeFloatText(pysem::decimalLiteralValue(decimal));
            if (asWholeFloat == decimal) return std::hash<double>{}(asFloat());
            return combine(2, std::hash<std::string>{}(decimal));
        }
        case Kind::Str:
            return std::hash<std::string>{}(asStr());
        case Kind::Bytes:
            if (isBytearray()) break;  // mutable, so unhashable as in the host
            return combine(1, std::hash<std::string>{}(asBytes()));
        case Kind::Tuple: {
            pysem::requireStackRoom(" while hashing a tuple");
            std::size_t h = 0x345678U;
            for (const Value& item : items()) h = combine(h, item.hash());
            return h;
        }
        case Kind::Enum: {
            const EnumMember& m = asEnum();
            if (m.type->kind == EnumKind::IntEnum) return std::hash<std::int64_t>{}(m.value);
            return combine(std::hash<const void*>{}(m.type), std::hash<std::int64_t>{}(m.value));
        }
        case Kind::Object:
            return std::hash<const void*>{}(asObject()->identity());
        case Kind::List:
        case Kind::Dict:
            break;
    }
    throw TypeError("unhashable type: '" + typeName() + "'");
}

}  // namespace orv
