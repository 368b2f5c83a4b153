#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "orv/base/tight_array.hpp"
#include "orv/pysem/enum_type.hpp"
#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/shared_key.hpp"
#include "orv/text/same_text.hpp"

namespace orv {

class Value;

// A member of one of the core's enumerations, carried dynamically.
struct EnumMember {
    const EnumType* type = nullptr;
    std::int64_t value = 0;

    const std::string& name() const;
    bool operator==(const EnumMember& o) const { return type == o.type && value == o.value; }
};

// An object the value model does not look into: a C++ object (a link, a driver) or a host
// object the binding keeps alive. Text forms and identity come from the holder.
class ObjectHandle {
public:
    virtual ~ObjectHandle() = default;
    virtual std::string typeName() const = 0;
    virtual std::string str() const { return repr(); }
    virtual std::string repr() const = 0;
    virtual const void* identity() const = 0;
    virtual std::type_index cppType() const { return typeid(void); }
    // Shows a host's garbage collector what the handle keeps: true for a C++ object, walked
    // as a part of the holder; false for an object of the host's own, which the host counts.
    virtual bool walkKept(KeptWalk&) const { return false; }
};

// Holds a shared C++ object; the binding converts it to the Python class registered for T.
// `qualified_name` is the Python "module.Class" name: repr shows it whole, while typeName() is
// the bare class name, as type(x).__name__ gives it in error messages.
template <class T>
class NativeObject : public ObjectHandle {
public:
    NativeObject(std::shared_ptr<T> obj, std::string qualified_name)
        : obj_(std::move(obj)), typeName_(std::move(qualified_name)) {}
    std::string typeName() const override { return typeName_.substr(typeName_.rfind('.') + 1); }
    std::string repr() const override;
    const void* identity() const override { return obj_.get(); }
    std::type_index cppType() const override { return typeid(T); }
    bool walkKept(KeptWalk& walk) const override;
    const std::shared_ptr<T>& object() const { return obj_; }

private:
    std::shared_ptr<T> obj_;
    std::string typeName_;
};

using ValueList = std::vector<Value>;

// The contents of a list or tuple about to be copied, once the thread's stack is found to have
// room for another level of the copy (RecursionError otherwise): copies are deep, by recursion.
const ValueList& copyable(const ValueList& items);

struct DictEntry;  // a key and its value, defined below Value

// What a dict holds seen one way: its keys or its values in order, as its entries hold them
// (`Part` picks one out of an entry). Indexed and walked like the list it stands for; list()
// copies it into one.
template <class Entry, class Item, Item& (*Part)(Entry&)>
class DictView {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using pointer = Item*;
        using reference = Item&;

        iterator() = default;
        explicit iterator(Entry* at) : at_(at) {}
        Item& operator*() const { return Part(*at_); }
        Item* operator->() const { return &Part(*at_); }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) { return iterator(at_++); }
        bool operator==(const iterator& o) const { return at_ == o.at_; }

    private:
        Entry* at_ = nullptr;
    };

    DictView(Entry* first, std::size_t size) : first_(first), size_(size) {}
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Item& operator[](std::size_t i) const { return Part(first_[i]); }
    Item& front() const { return (*this)[0]; }
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(first_ + size_); }
    ValueList list() const;

private:
    Entry* first_;
    std::size_t size_;
};

struct DictParts {
    static const Value& key(const DictEntry& e);
    static const Value& value(const DictEntry& e);
    static Value& value(DictEntry& e);
};

// Insertion-ordered mapping with Python's key equality (1 == 1.0 == True) and Python's
// replace-in-place on assignment to an existing key. Its entries sit in one array, and a key
// is shared with copies and with the dicts made meanwhile that name it alike (see keyFor), so
// a table of a million small records holds each field name a few times, not a million.
class Dict {
public:
    Dict() = default;
    Dict(std::initializer_list<std::pair<Value, Value>> items);
    Dict(const Dict& o);
    Dict(Dict&&) noexcept = default;
    Dict& operator=(const Dict& o);
    Dict& operator=(Dict&&) noexcept = default;
    ~Dict();

    // Defined below Value, as is everything that reads an entry.
    std::size_t size() const;
    bool empty() const;
    const Value* find(const Value& key) const;
    Value* find(const Value& key);
    // The position of text key `key`, or -1; position `hint` is looked at first. A dict holds
    // one key of a text, so a hint that still names that text is the answer a search gives:
    // a caller that knows where a key usually sits skips the search.
    // Inline: a steering call looks up a dozen fields by their hint.
    std::ptrdiff_t indexOfText(std::string_view key, std::size_t hint = 0) const;
    const Value* findText(std::string_view key, std::size_t hint = 0) const;
    Value* findText(std::string_view key, std::size_t hint = 0);
    bool contains(const Value& key) const { return find(key) != nullptr; }
    // Python's d[key]: KeyError (repr of the key) when absent.
    const Value& at(const Value& key) const;
    void set(Value key, Value value);
    // The same for a key already made to be stored (a reader's, shared by its records).
    void set(SharedKey key, Value value);
    // Adds the pair after the others without looking for an equal key, for a mapping read as
    // json.dumps reads it: a subclass's items() may give one key twice, or 1 and True, which
    // JSON writes apart. A lookup finds the first of equal keys.
    void append(Value key, Value value);
    bool erase(const Value& key);
    void clear();
    // Room for `n` entries: a dict filled entry by entry then neither moves its entries nor
    // rebuilds its index until it holds more.
    void reserve(std::size_t n);

    using KeyView = DictView<const DictEntry, const Value, &DictParts::key>;
    using ValueView = DictView<DictEntry, Value, &DictParts::value>;
    using ConstValueView = DictView<const DictEntry, const Value, &DictParts::value>;
    KeyView keys() const;
    ConstValueView values() const;
    ValueView values();
    const Value& keyAt(std::size_t i) const;
    const Value& valueAt(std::size_t i) const;
    Value& valueAt(std::size_t i);

private:
    std::ptrdiff_t indexOf(const Value& key) const;
    std::ptrdiff_t indexOf(const Value& key, std::size_t hash) const;
    std::ptrdiff_t searchText(std::string_view key) const;  // indexOfText past its hint
    std::ptrdiff_t scanText(std::string_view key) const;
    static std::size_t hashToStore(const Value& key, bool indexed);
    SharedKey keyToStore(Value key) const;
    // Whether `key` was there, now holding `value`.
    bool replaced(const Value& key, std::size_t hash, Value& value);
    void push(SharedKey key, Value value, std::size_t hash);
    void reindex();
    void rebuildSlots(std::size_t capacity);
    void placeSlot(std::size_t hash, std::size_t position);

    TightArray<DictEntry> entries_;
    // Large dicts only: every key's hash, and an open-addressing table of positions + 1 (0 is
    // a free slot) kept at most half full. No allocation per key: tables of many thousand
    // entries are built row by row. Held apart, so the many small dicts of a table carry a
    // pointer, not two empty vectors.
    struct Index {
        std::vector<std::size_t> hashes;
        std::vector<std::uint32_t> slots;
    };
    std::unique_ptr<Index> index_;
};

// As for a list, the contents of a dict about to be copied.
const Dict& copyable(const Dict& d);

// A Dict on the heap with value semantics: copies are deep, as for an inline Dict. A dict
// stays where it is while the containers around it grow (the calibration parser queues rows
// by a step mapping's address), and a Value holding one stays as small as one holding text.
class DictBox {
public:
    explicit DictBox(Dict d) : p_(std::make_unique<Dict>(std::move(d))) {}
    DictBox(const DictBox& o)
        : subclass(o.subclass), p_(std::make_unique<Dict>(copyable(o.get()))) {}
    DictBox(DictBox&&) noexcept = default;
    // Into the Dict already held, so a tree copied again and again onto one of its shape
    // reuses its storage.
    DictBox& operator=(const DictBox& o) {
        if (this == &o) return *this;
        if (p_) {
            *p_ = o.get();
        } else {
            p_ = std::make_unique<Dict>(o.get());
        }
        subclass = o.subclass;
        return *this;
    }
    DictBox& operator=(DictBox&&) noexcept = default;

    // A moved-from box reads as an empty dict.
    const Dict& get() const { return p_ ? *p_ : empty(); }
    Dict& get() {
        if (!p_) p_ = std::make_unique<Dict>();
        return *p_;
    }

    // The name of the Python subclass of dict it was converted from, as Value::Scalar's.
    const std::string* subclass = nullptr;

private:
    static const Dict& empty();
    std::unique_ptr<Dict> p_;
};

// The one dynamic type of the core: the values a Python caller can pass and receive.
class Value {
public:
    // BigInt: an int past int64 (see pysem/big_int.hpp); it counts as an int.
    enum class Kind { None, Bool, Int, Float, Str, Bytes, List, Tuple, Dict, Enum, Object, BigInt };

    // An int, float or str: `subclass` is the type(x).__name__ of the Python subclass it was
    // converted from (see nameSubclass), else null. Only typeName() reads it: a subclass
    // compares, hashes, computes and prints as its base type. The containers (ListBox,
    // TupleBox, DictBox) and BigInt hold it by the same name, for the same use.
    template <class T>
    struct Scalar {
        T value;
        const std::string* subclass = nullptr;
    };
    using Int = Scalar<std::int64_t>;
    using Float = Scalar<double>;
    using Text = Scalar<std::string>;
    struct BigInt {
        std::string decimal;
        const std::string* subclass = nullptr;
        bool operator==(const BigInt& o) const { return decimal == o.decimal; }
    };
    struct Bytes {
        std::string data;
        // Held for a host's bytearray: the same bytes to every use, named as the host names
        // it in messages and text forms.
        bool mutableArray = false;
        bool operator==(const Bytes& o) const { return data == o.data; }
    };
    struct ListBox {
        ValueList items;
        const std::string* subclass = nullptr;
        explicit ListBox(ValueList i) : items(std::move(i)) {}
        ListBox(const ListBox& o) : items(copyable(o.items)), subclass(o.subclass) {}
        ListBox(ListBox&&) noexcept = default;
        ListBox& operator=(const ListBox&) = default;
        ListBox& operator=(ListBox&&) noexcept = default;
        ~ListBox() = default;
    };
    struct TupleBox {
        ValueList items;
        const std::string* subclass = nullptr;
        explicit TupleBox(ValueList i) : items(std::move(i)) {}
        TupleBox(const TupleBox& o) : items(copyable(o.items)), subclass(o.subclass) {}
        TupleBox(TupleBox&&) noexcept = default;
        TupleBox& operator=(const TupleBox&) = default;
        TupleBox& operator=(TupleBox&&) noexcept = default;
        ~TupleBox() = default;
    };

    Value() = default;
    // Moves are compiled once, out of line: inlined into callers, GCC 12 takes the moved text
    // alternative for uninitialised (a false -Wmaybe-uninitialized) since Dict moved out of
    // the union.
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = default;
    // Onto a value of the same kind in place: a configuration tree copied again and again
    // onto one of its own shape then reuses its storage and skips the generic dispatch. A
    // number onto a number of its kind, the leaf a steering call writes some hundred times,
    // is stored without a call.
    Value& operator=(const Value& other) {
        if (kind() == other.kind()) {
            if (auto* n = std::get_if<Int>(&v_)) {
                *n = *std::get_if<Int>(&other.v_);
                return *this;
            }
            if (auto* d = std::get_if<Float>(&v_)) {
                *d = *std::get_if<Float>(&other.v_);
                return *this;
            }
        }
        return assignOther(other);
    }
    ~Value() {
        if (isList() || isTuple() || isDict()) releaseNested();
    }
    // `*this = Value(n)`, stored in place when this holds an int (a float): the leaves a
    // steering call writes some hundred times a call, with no temporary to destroy.
    void setInt(std::int64_t n) {
        if (auto* held = std::get_if<Int>(&v_)) {
            *held = Int{n};
        } else {
            v_.emplace<Int>(Int{n});
        }
    }
    void setFloat(double d) {
        if (auto* held = std::get_if<Float>(&v_)) {
            *held = Float{d};
        } else {
            v_.emplace<Float>(Float{d});
        }
    }
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
        Value(I i)
        : v_(Int{static_cast<std::int64_t>(i)}) {}
    Value(double d) : v_(Float{d}) {}
    Value(float f) : v_(Float{static_cast<double>(f)}) {}
    Value(const char* s) : v_(Text{std::string(s)}) {}
    Value(std::string s) : v_(Text{std::move(s)}) {}
    Value(std::string_view s) : v_(Text{std::string(s)}) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(ValueList items) : v_(ListBox{std::move(items)}) {}
    Value(Dict d) : v_(DictBox(std::move(d))) {}
    Value(EnumMember m) : v_(m) {}
    template <OrvEnum E>
    Value(E e) : v_(EnumMember{&EnumTraits<E>::type(), static_cast<std::int64_t>(e)}) {}
    Value(std::shared_ptr<ObjectHandle> h) : v_(std::move(h)) {}

    static Value list(std::initializer_list<Value> items) { return Value(ValueList(items)); }
    static Value tuple(ValueList items);
    static Value bytes(std::string data) { return Value(Bytes{std::move(data)}); }
    static Value bytearray(std::string data) { return Value(Bytes{std::move(data), true}); }
    // The integer of a decimal text in the form str(int) gives: an int64 when it fits.
    static Value integer(std::string decimal);
    template <class T>
    static Value object(std::shared_ptr<T> obj, std::string type_name) {
        return Value(std::shared_ptr<ObjectHandle>(
            std::make_shared<NativeObject<T>>(std::move(obj), std::move(type_name))));
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNone() const { return kind() == Kind::None; }
    bool isBool() const { return kind() == Kind::Bool; }
    // Ints past int64 count as ints; asInt() refuses them with OverflowError.
    bool isInt() const { return kind() == Kind::Int || kind() == Kind::BigInt; }
    bool isBigInt() const { return kind() == Kind::BigInt; }
    bool isFloat() const { return kind() == Kind::Float; }
    // int, float or bool: the kinds Python arithmetic accepts.
    bool isNumber() const { return isInt() || isFloat() || isBool(); }
    bool isStr() const { return kind() == Kind::Str; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isList() const { return kind() == Kind::List; }
    bool isTuple() const { return kind() == Kind::Tuple; }
    bool isSequence() const { return isList() || isTuple(); }
    bool isDict() const { return kind() == Kind::Dict; }
    bool isEnum() const { return kind() == Kind::Enum; }
    template <OrvEnum E>
    bool isEnum() const {
        return isEnum() && std::get<EnumMember>(v_).type == &EnumTraits<E>::type();
    }
    bool isObject() const { return kind() == Kind::Object; }

    // Strict accessors: TypeError when the kind differs (asInt accepts bool as Python does;
    // an int past int64 is an OverflowError, as a C long conversion is in Python).
    // The common kinds are answered inline: configuration trees are walked leaf by leaf.
    bool asBool() const;
    std::int64_t asInt() const {
        if (const auto* n = std::get_if<Int>(&v_)) return n->value;
        return otherAsInt();
    }
    double asFloat() const {  // int and bool widen
        if (const auto* d = std::get_if<Float>(&v_)) return d->value;
        if (const auto* n = std::get_if<Int>(&v_)) return static_cast<double>(n->value);
        return otherAsFloat();
    }
    const std::string& bigIntDecimal() const;
    const std::string& asStr() const {
        if (const auto* s = std::get_if<Text>(&v_)) return s->value;
        notAStr();
    }
    // Text not converted from a str subclass: two such keys of one text are the same key.
    bool isPlainText() const {
        const auto* text = std::get_if<Text>(&v_);
        return text && !text->subclass;
    }
    // Whether this is the text `s`: no error for another kind.
    bool isText(std::string_view s) const {
        const auto* text = std::get_if<Text>(&v_);
        return text && sameText(text->value, s);
    }
    const std::string& asBytes() const;
    bool isBytearray() const {
        const auto* b = std::get_if<Bytes>(&v_);
        return b && b->mutableArray;
    }
    const ValueList& items() const {  // list or tuple
        if (const auto* l = std::get_if<ListBox>(&v_)) return l->items;
        if (const auto* t = std::get_if<TupleBox>(&v_)) return t->items;
        notASequence();
    }
    ValueList& items() {
        if (auto* l = std::get_if<ListBox>(&v_)) return l->items;
        if (auto* t = std::get_if<TupleBox>(&v_)) return t->items;
        notASequence();
    }
    const Dict& asDict() const {
        if (const auto* d = std::get_if<DictBox>(&v_)) return d->get();
        notADict();
    }
    Dict& asDict() {
        if (auto* d = std::get_if<DictBox>(&v_)) return d->get();
        notADict();
    }
    const EnumMember& asEnum() const;
    template <OrvEnum E>
    E as() const {
        return static_cast<E>(asEnum().value);
    }
    const std::shared_ptr<ObjectHandle>& asObject() const;
    template <class T>
    std::shared_ptr<T> asNative() const {
        if (!isObject()) return nullptr;
        auto* h = dynamic_cast<NativeObject<T>*>(asObject().get());
        return h ? h->object() : nullptr;
    }

    // Python's type(x).__name__.
    std::string typeName() const;
    // Marks an int, float, str, list, tuple or dict as converted from a Python subclass of its
    // type, named `type_name`: the messages that name its type name that class, as Python's
    // do. Nothing else about the value changes; other kinds ignore it.
    void nameSubclass(std::string_view type_name);

    // Python's ==, including numeric cross-kind equality and element-wise containers.
    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

    // Identity-agnostic hash consistent with operator== for hashable kinds; TypeError for
    // unhashable kinds (list, dict), as Python's hash().
    std::size_t hash() const;

private:
    Value& assignOther(const Value& other);  // the kinds operator= does not store inline
    // Frees a container's contents; past a few levels without recursion, so a value as deep
    // as any the core builds is freed on a thread with a small stack.
    void releaseNested() noexcept;
    std::int64_t otherAsInt() const;
    double otherAsFloat() const;
    [[noreturn]] void notASequence() const;
    [[noreturn]] void notAStr() const;
    [[noreturn]] void notADict() const;

    const std::string* subclassName() const;

    std::variant<std::monostate, bool, Int, Float, Text, Bytes, ListBox, TupleBox, DictBox,
                 EnumMember, std::shared_ptr<ObjectHandle>, BigInt>
        v_;
};

struct SharedKeyNode {
    std::atomic<std::size_t> holders{1};
    const Value key;
};

inline SharedKey::SharedKey(Value key) : node_(new SharedKeyNode{{1}, std::move(key)}) {}

inline SharedKey::SharedKey(const SharedKey& o) noexcept : node_(o.node_) {
    if (node_) node_->holders.fetch_add(1, std::memory_order_relaxed);
}

inline SharedKey& SharedKey::operator=(const SharedKey& o) noexcept {
    if (node_ == o.node_) return *this;  // copies of one tree hold the same keys
    SharedKey copy(o);
    std::swap(node_, copy.node_);
    return *this;
}

// The last holder sees every other holder's use of the key before it frees it.
inline SharedKey::~SharedKey() {
    if (node_ && node_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
}

inline const Value& SharedKey::value() const { return node_->key; }

struct DictEntry {
    SharedKey key;
    Value value;
};

inline const Value& DictParts::key(const DictEntry& e) { return e.key.value(); }
inline const Value& DictParts::value(const DictEntry& e) { return e.value; }
inline Value& DictParts::value(DictEntry& e) { return e.value; }

template <class Entry, class Item, Item& (*Part)(Entry&)>
ValueList DictView<Entry, Item, Part>::list() const {
    return ValueList(begin(), end());
}

inline std::size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline Dict::KeyView Dict::keys() const { return {entries_.data(), entries_.size()}; }
inline Dict::ConstValueView Dict::values() const { return {entries_.data(), entries_.size()}; }
inline Dict::ValueView Dict::values() { return {entries_.data(), entries_.size()}; }
inline const Value& Dict::keyAt(std::size_t i) const { return entries_[i].key.value(); }
inline const Value& Dict::valueAt(std::size_t i) const { return entries_[i].value; }
inline Value& Dict::valueAt(std::size_t i) { return entries_[i].value; }

inline std::ptrdiff_t Dict::indexOfText(std::string_view key, std::size_t hint) const {
    if (hint < entries_.size() && keyAt(hint).isText(key)) return static_cast<std::ptrdiff_t>(hint);
    return searchText(key);
}

inline const Value* Dict::findText(std::string_view key, std::size_t hint) const {
    const std::ptrdiff_t i = indexOfText(key, hint);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

inline Value* Dict::findText(std::string_view key, std::size_t hint) {
    const std::ptrdiff_t i = indexOfText(key, hint);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

}  // namespace orv

namespace orv {

// Python's default object repr: "<module.Class object at 0x7f...>".
std::string defaultObjectRepr(const std::string& type_name, const void* address);

template <class T>
std::string NativeObject<T>::repr() const {
    return defaultObjectRepr(typeName_, obj_.get());
}

template <class T>
bool NativeObject<T>::walkKept(KeptWalk& walk) const {
    const long owners = obj_.use_count();  // before the walk's own copy
    kept::walkShared(walk, obj_, owners, keeperOf(obj_.get()));
    return true;
}

}  // namespace orv
