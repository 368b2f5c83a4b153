#include "values/python_to_json.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "host_calls/python_call.hpp"
#include "orv/json/json_emit.hpp"
#include "values/python_to_json_reading.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// The output of a dump, written into the ASCII str it returns. It grows in place by a quarter
// at a time, as Python's own writer grows, and is cut to its length at the end: the document
// is never held twice.
class AsciiStrOut {
public:
    void append(const char* data, std::size_t size) {
        if (length_ + size > capacity_) grow(length_ + size);
        std::memcpy(static_cast<char*>(PyUnicode_DATA(text_)) + length_, data, size);
        length_ += size;
    }

    py::object take() {
        resize(length_);
        return py::reinterpret_steal<py::object>(std::exchange(text_, nullptr));
    }

    ~AsciiStrOut() { Py_XDECREF(text_); }

private:
    void grow(std::size_t needed) { resize(std::max(needed, capacity_ + capacity_ / 4)); }

    // A new str of more than one character is its own, so it can be resized in place.
    void resize(std::size_t size) {
        if (PyUnicode_Resize(&text_, static_cast<Py_ssize_t>(size)) != 0) throwPythonError();
        capacity_ = size;
    }

    static constexpr std::size_t kFirstCapacity = 256;
    std::size_t capacity_ = kFirstCapacity;
    std::size_t length_ = 0;
    PyObject* text_ =
        throughGate([] { return PyUnicode_New(static_cast<Py_ssize_t>(kFirstCapacity), 127); })
            .release()
            .ptr();
};

// Writes what the reading hands over as json.dumps's text.
class TextSink {
public:
    struct Written {};
    using Node = Written;
    struct Container {
        Py_ssize_t size;
        int depth;
        char close;
    };

    explicit TextSink(AsciiStrOut& out) : emit_(options_, out) {}

    Written scalar(py::handle obj) {
        PyObject* o = obj.ptr();
        if (o == Py_None) {
            emit_.raw("null");
        } else if (PyBool_Check(o)) {
            emit_.raw(o == Py_True ? "true" : "false");
        } else if (PyUnicode_Check(o)) {
            text(o);
        } else if (PyLong_Check(o)) {
            integer(o);
        } else {
            emit_.floating(PyFloat_AS_DOUBLE(o));
        }
        return {};
    }

    Container array(py::handle, Py_ssize_t size) { return open("[]", size); }
    Container object(py::handle, Py_ssize_t size) { return open("{}", size); }
    void item(Container& c, Py_ssize_t i) {
        emit_.itemSeparator(static_cast<std::size_t>(i), c.depth);
    }
    static void add(Container&, Written) {}
    static void add(Container&, Written, Written) {}
    Written done(Container& c) {
        if (c.size > 0) {
            --depth_;
            emit_.closeContainer(c.close, c.depth);
        }
        return {};
    }

    // A key as json.dumps turns it to text: a str as it is, a number or constant as written.
    Written key(Container&, py::handle key) {
        PyObject* k = key.ptr();
        if (PyUnicode_Check(k)) {
            text(k);
        } else if (PyFloat_Check(k)) {
            emit_.utf8(emit_.floatText(PyFloat_AS_DOUBLE(k)));
        } else if (k == Py_True || k == Py_False || k == Py_None) {
            emit_.utf8(k == Py_None ? "null" : k == Py_True ? "true" : "false");
        } else {
            emit_.raw('"');
            integer(k);
            emit_.raw('"');
        }
        emit_.keySeparator();
        return {};
    }

private:
    // `marks` are the container's opening and closing marks; an empty one is both at once.
    Container open(std::string_view marks, Py_ssize_t size) {
        if (size == 0) {
            emit_.raw(marks);
            return {0, depth_, marks[1]};
        }
        emit_.raw(marks[0]);
        return {size, depth_++, marks[1]};
    }

    void text(PyObject* s) {
        const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
        const void* data = PyUnicode_DATA(s);
        switch (PyUnicode_KIND(s)) {
            case PyUnicode_1BYTE_KIND:
                return emit_.codePoints(static_cast<const Py_UCS1*>(data), size);
            case PyUnicode_2BYTE_KIND:
                return emit_.codePoints(static_cast<const Py_UCS2*>(data), size);
            default:
                return emit_.codePoints(static_cast<const Py_UCS4*>(data), size);
        }
    }

    // int.__repr__, as json.dumps writes any int (its digit limit included).
    void integer(PyObject* i) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(i, &overflow);
        if (overflow == 0) return emit_.integer(n);
        const py::object digits = throughGate([i] { return PyLong_Type.tp_repr(i); });
        emit_.raw(std::string_view(static_cast<const char*>(PyUnicode_DATA(digits.ptr())),
                                   static_cast<std::size_t>(PyUnicode_GET_LENGTH(digits.ptr()))));
    }

    const orv::json::DumpOptions options_{};
    orv::json::Emitter<AsciiStrOut> emit_;
    int depth_ = 0;
};

// Builds the core's value of what the reading hands over.
class ValueSink {
public:
    using Node = Value;
    struct Array {
        py::handle seq;
        ValueList items;
    };
    struct Object {
        py::handle mapping;
        Dict pairs;
    };

    static Value scalar(py::handle obj) { return fromPython(obj); }

    static Array array(py::handle seq, Py_ssize_t size) {
        Array a{seq, {}};
        a.items.reserve(static_cast<std::size_t>(size));
        return a;
    }
    static void item(Array&, Py_ssize_t) {}
    static void add(Array& a, Value v) { a.items.push_back(std::move(v)); }
    static Value done(Array& a) {
        const bool tuple = PyTuple_Check(a.seq.ptr());
        return ofItsClass(a.seq, tuple ? &PyTuple_Type : &PyList_Type,
                          tuple ? Value::tuple(std::move(a.items)) : Value(std::move(a.items)));
    }

    static Object object(py::handle mapping, Py_ssize_t) { return {mapping, {}}; }
    static void item(Object&, Py_ssize_t) {}
    static Value key(Object&, py::handle key) { return fromPython(key); }
    // Equal keys are kept apart, as the writer writes each pair.
    static void add(Object& o, Value key, Value v) { o.pairs.append(std::move(key), std::move(v)); }
    static Value done(Object& o) {
        return ofItsClass(o.mapping, &PyDict_Type, Value(std::move(o.pairs)));
    }
};

}  // namespace

py::object jsonText(py::handle obj) {
    AsciiStrOut out;
    TextSink sink(out);
    JsonReading<TextSink>(sink).value(obj);
    return out.take();
}

Value jsonFromPython(py::handle obj) {
    ValueSink sink;
    return JsonReading<ValueSink>(sink).value(obj);
}

}  // namespace orv::binding
