#include "values/value_caster.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host_calls/python_call.hpp"
#include "host_calls/stop_bridge.hpp"
#include "orv/lock_handover/deferred_work.hpp"
#include "orv/pysem/errors.hpp"
#include "shared_types/py_enums.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"
#include "values/recursion_limit.hpp"
#include "values/shared_keys.hpp"

namespace orv::binding {

namespace {

struct NativeEntry {
    std::type_index cppType;
    py::handle pyType;
    std::function<py::object(const ObjectHandle&)> toPython;
    std::function<std::shared_ptr<ObjectHandle>(py::handle)> fromPython;
};

std::vector<NativeEntry>& natives() {
    static auto* entries = new std::vector<NativeEntry>();  // lives as long as the process
    return *entries;
}

py::object objectToPython(const std::shared_ptr<ObjectHandle>& h) {
    if (auto* held = dynamic_cast<const PyObjectHandle*>(h.get())) return held->object();
    for (const NativeEntry& e : natives()) {
        if (e.cppType == h->cppType()) return e.toPython(*h);
    }
    throw TypeError("no Python type for C++ object '" + h->typeName() + "'");
}

std::shared_ptr<ObjectHandle> objectFromPython(py::handle obj) {
    for (const NativeEntry& e : natives()) {
        if (isInstanceOf(obj, e.pyType)) return e.fromPython(obj);
    }
    return std::make_shared<PyObjectHandle>(py::reinterpret_borrow<py::object>(obj));
}

// Results are converted on every call: these use the C API directly, without the item
// proxies and reference round trips of the wrapper types.
py::object stolen(PyObject* made) {
    if (!made) throwPythonError();
    return py::reinterpret_steal<py::object>(made);
}

// An integer the core holds past int64, from its decimal digits, as int.from_bytes makes one:
// the interpreter's limit on the digits of a text read as an int (sys.set_int_max_str_digits)
// is for the texts an application converts, and a reply's value is no such text (plain Python
// holds an instrument's 1 KiB reply read as one integer whatever its digits). Built eighteen
// digits at a time, which that limit does not see.
py::object bigIntToPython(std::string_view decimal) {
    const bool negative = decimal.front() == '-';
    if (negative) decimal.remove_prefix(1);
    constexpr std::size_t kChunk = 18;
    const auto chunkAt = [&](std::size_t pos, std::size_t size) {
        std::int64_t digits = 0;
        std::from_chars(decimal.data() + pos, decimal.data() + pos + size, digits);
        return stolen(PyLong_FromLongLong(digits));
    };
    const py::object scale = stolen(PyLong_FromLongLong(1'000'000'000'000'000'000LL));
    const std::size_t first = decimal.size() % kChunk == 0 ? kChunk : decimal.size() % kChunk;
    py::object value = chunkAt(0, first);
    for (std::size_t pos = first; pos < decimal.size(); pos += kChunk) {
        const py::object next = chunkAt(pos, kChunk);
        value = throughGate([&] { return PyNumber_Multiply(value.ptr(), scale.ptr()); });
        value = throughGate([&] { return PyNumber_Add(value.ptr(), next.ptr()); });
    }
    if (!negative) return value;
    return throughGate([&] { return PyNumber_Negative(value.ptr()); });
}

constexpr const char* kIntoPython = " while converting a value to Python";
constexpr const char* kFromPython = " while converting a Python object";

py::object listToPython(const ValueList& items) {
    const NestedLevel level(kIntoPython);
    py::object out = stolen(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), toPython(items[i]).release().ptr());
    }
    return out;
}

py::object tupleToPython(const ValueList& items) {
    const NestedLevel level(kIntoPython);
    py::object out = stolen(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), toPython(items[i]).release().ptr());
    }
    return out;
}

// A record's field names come back on every call: short text keys are made once and kept
// (with the hash Python stores in them), up to a bound, so large tables do not fill it.
py::object keyToPython(const Value& key, SharedKeys* shared) {
    constexpr std::size_t kLongestKept = 32, kMostKept = 1024;
    if (shared && key.isStr()) return shared->of(key);
    if (!key.isStr() || key.asStr().size() > kLongestKept) return toPython(key);
    // Lives as long as the process, as the interpreter's own interned names do.
    static auto* kept = new std::unordered_map<std::string, py::object>();
    if (auto it = kept->find(key.asStr()); it != kept->end()) return it->second;
    py::object made = textToPython(key.asStr());
    if (kept->size() < kMostKept) kept->emplace(key.asStr(), made);
    return made;
}

// A key of the interpreter's own str, int or float goes into the new dict without the gate:
// its hash and comparisons run no Python code.
void putInNewDict(const py::object& dict, const py::object& key, const py::object& value) {
    if (!PyUnicode_CheckExact(key.ptr()) && !PyLong_CheckExact(key.ptr()) &&
        !PyFloat_CheckExact(key.ptr())) {
        return setItemOf(dict, key, value);
    }
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throwPythonError();
}

py::object dictToPython(const Dict& d) {
    const NestedLevel level(kIntoPython);
    py::object out = stolen(PyDict_New());
    SharedKeys* shared = SharedKeys::current();
    for (std::size_t i = 0; i < d.size(); ++i) {
        py::object key = keyToPython(d.keyAt(i), shared);
        py::object value = toPython(d.valueAt(i));
        putInNewDict(out, key, value);
    }
    return out;
}

}  // namespace

Value ofItsClass(py::handle obj, PyTypeObject* base, Value converted) {
    if (Py_TYPE(obj.ptr()) != base) {
        converted.nameSubclass(textFromPython(stolen(PyType_GetName(Py_TYPE(obj.ptr())))));
    }
    return converted;
}

namespace {

// One conversion of a host object into a Value. A list, tuple or dict met again inside itself
// is refused as json.dumps refuses it; each level of nesting is a NestedLevel.
class FromPython {
public:
    Value value(py::handle obj) {
        if (obj.is_none()) return {};
        if (!ofBuiltinType(obj)) {
            if (auto m = enums::fromPython(obj)) return Value(*m);
        }
        if (PyBool_Check(obj.ptr())) return Value(obj.ptr() == Py_True);
        if (PyLong_Check(obj.ptr())) return ofItsClass(obj, &PyLong_Type, integer(obj));
        if (PyFloat_Check(obj.ptr())) {
            return ofItsClass(obj, &PyFloat_Type, Value(PyFloat_AS_DOUBLE(obj.ptr())));
        }
        if (PyUnicode_Check(obj.ptr())) {
            return ofItsClass(obj, &PyUnicode_Type, Value(textFromPython(obj)));
        }
        if (PyBytes_Check(obj.ptr())) return Value::bytes(obj.cast<std::string>());
        if (PyByteArray_Check(obj.ptr())) {
            return Value::bytearray(
                std::string(PyByteArray_AsString(obj.ptr()),
                            static_cast<std::size_t>(PyByteArray_GET_SIZE(obj.ptr()))));
        }
        if (PyList_Check(obj.ptr())) {
            return ofItsClass(obj, &PyList_Type, Value(inside(obj, [&] { return items(obj); })));
        }
        if (PyTuple_Check(obj.ptr())) {
            return ofItsClass(obj, &PyTuple_Type,
                              Value::tuple(inside(obj, [&] { return items(obj); })));
        }
        if (PyDict_Check(obj.ptr())) {
            return ofItsClass(obj, &PyDict_Type, Value(inside(obj, [&] { return dict(obj); })));
        }
        return Value(objectFromPython(obj));
    }

private:
    // An object of the interpreter's own types, which no enumeration class of the library is:
    // most arguments are, and they skip the enumerations' lookup.
    static bool ofBuiltinType(py::handle obj) {
        const PyTypeObject* type = Py_TYPE(obj.ptr());
        return type == &PyLong_Type || type == &PyFloat_Type || type == &PyUnicode_Type ||
               type == &PyBool_Type || type == &PyList_Type || type == &PyTuple_Type ||
               type == &PyDict_Type;
    }

    static Value integer(py::handle obj) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        // Past 64 bits the decimal text carries it (the host's own digit limit applies).
        if (overflow != 0) {
            return Value::integer(stolen(PyLong_Type.tp_repr(obj.ptr())).cast<std::string>());
        }
        return Value(static_cast<std::int64_t>(n));
    }

    // The items a list or tuple holds: a subclass's __len__ and __iter__ are not asked (a
    // __len__ that overstates would size the result). A list is walked over a copy of its
    // items, since converting one may run the caller's code.
    ValueList items(py::handle seq) {
        return fastItems(PyList_Check(seq.ptr())
                             ? stolen(PyList_GetSlice(seq.ptr(), 0, PY_SSIZE_T_MAX))
                             : py::reinterpret_borrow<py::object>(seq));
    }

    ValueList fastItems(const py::object& fast) {
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast.ptr());
        ValueList out;
        out.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) {
            out.push_back(value(PySequence_Fast_GET_ITEM(fast.ptr(), i)));
        }
        return out;
    }

    // Over a snapshot of the items it holds: converting an item may run the caller's code (an
    // isinstance check reads __class__), which may change the dict under the walk and free
    // the items it hands out without a reference.
    Dict dict(py::handle obj) {
        const py::object items = stolen(PyDict_Items(obj.ptr()));
        Dict d;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            PyObject* item = PyList_GET_ITEM(items.ptr(), i);
            d.set(value(PyTuple_GET_ITEM(item, 0)), value(PyTuple_GET_ITEM(item, 1)));
        }
        return d;
    }

    // `convert` run with `container` open on the path.
    template <class F>
    auto inside(py::handle container, F&& convert) -> decltype(convert()) {
        refuseCircular(container);
        const NestedLevel level(kFromPython);
        open_.push_back(container.ptr());
        auto out = convert();
        open_.pop_back();
        return out;
    }

    void refuseCircular(py::handle container) const {
        if (std::find(open_.begin(), open_.end(), container.ptr()) != open_.end()) {
            throw ValueError("Circular reference detected");
        }
    }

    std::vector<PyObject*> open_;  // the containers being converted, outermost first
};

}  // namespace

PyObjectHandle::~PyObjectHandle() {
    // Values may die on threads that do not hold the GIL, or after the interpreter is gone.
    if (!Py_IsInitialized() || pythonFinalizing()) {
        obj_.release();
        return;
    }
    // Its __del__ may be the application's code, which runs under no lock of the core.
    if (deferred_work::mustWait()) {
        deferred_work::queue([held = obj_.release().ptr()](deferred_work::Delivery) {
            if (!Py_IsInitialized() || pythonFinalizing()) return;
            orv::binding::GilHeld gil;
            letGo(py::reinterpret_steal<py::object>(held));
        });
        return;
    }
    orv::binding::GilHeld gil;
    letGo(std::move(obj_));
}

// Asked where the core names a value's kind (an error's text), locks held or not: it reads
// the class's own name, which runs none of the application's code.
std::string PyObjectHandle::typeName() const {
    orv::binding::GilHeld gil("a look at the object's class name");
    return typeNameOf(obj_);
}

// The text of a caller's own object, asked where the core words a message about the value it
// was given (a refusal, a trace), which a table's lock may guard: its __str__ or __repr__ runs
// there as part of the call it was given to, as an argument's conversion at the call's start
// would. Under order locks alone, those are let go for it.
namespace {

const char* textUnderLock() {
    return held_locks::holdsLockThatStays() ? "the text of an object the caller handed over"
                                            : nullptr;
}

}  // namespace

std::string PyObjectHandle::str() const {
    orv::binding::GilHeld gil(textUnderLock());
    return strOf(obj_);
}

std::string PyObjectHandle::repr() const {
    orv::binding::GilHeld gil(textUnderLock());
    return reprOf(obj_);
}

void registerNativeType(std::type_index cpp_type, py::handle py_type,
                        std::function<py::object(const ObjectHandle&)> to_python,
                        std::function<std::shared_ptr<ObjectHandle>(py::handle)> from_python) {
    natives().push_back({cpp_type, py_type, std::move(to_python), std::move(from_python)});
}

std::string qualifiedClassName(py::handle obj) {
    py::handle type = py::type::handle_of(obj);
    return strOf(attrOf(type, "__module__")) + "." + strOf(attrOf(type, "__qualname__"));
}

py::object toPython(const Value& v) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::None:
            return py::none();
        case K::Bool:
            return stolen(PyBool_FromLong(v.asBool() ? 1 : 0));
        case K::Int:
            return stolen(PyLong_FromLongLong(v.asInt()));
        case K::BigInt:
            return bigIntToPython(v.bigIntDecimal());
        case K::Float:
            return stolen(PyFloat_FromDouble(v.asFloat()));
        case K::Str:
            return textToPython(v.asStr());
        case K::Bytes:
            return py::bytes(v.asBytes());
        case K::List:
            return listToPython(v.items());
        case K::Tuple:
            return tupleToPython(v.items());
        case K::Dict:
            return dictToPython(v.asDict());
        case K::Enum:
            return enums::member(v.asEnum());
        case K::Object:
            return objectToPython(v.asObject());
    }
    return py::none();
}

Value fromPython(py::handle obj) { return FromPython().value(obj); }

Value pathValue(const py::object& value) {
    if (value.is_none() || py::isinstance<py::str>(value)) return fromPython(value);
    if (hasAttrOf(value, "__fspath__")) {
        return fromPython(callPython(attrOf(value, "__fspath__"), py::tuple()));
    }
    return fromPython(value);
}

}  // namespace orv::binding
