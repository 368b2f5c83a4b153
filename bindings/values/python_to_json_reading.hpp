#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_calls/python_call.hpp"
#include "orv/pysem/errors.hpp"
#include "values/recursion_limit.hpp"

namespace py = pybind11;

// A caller's object read as json.dumps reads it (Modules/_json.c's encoder, its checks in its
// order): a dict subclass through its items() (an OrderedDict in its own order), a list or
// tuple subclass through its own iteration; what JSON cannot hold is refused where json.dumps
// refuses it, in its words (TypeError for an object or key, ValueError for items that are no
// pairs or a circular reference). Each level of nesting is a NestedLevel.
//
// What is read goes to a sink, which writes it out or builds a value of it:
//   Node                            what a value becomes
//   scalar(obj)                     None, a bool, str, int or float (subclasses included)
//   array(seq, size), item(a, i), add(a, Node), done(a)      a list or tuple
//   object(map, size), item(o, i), key(o, obj), add(o, key, value), done(o)   a dict
// item() comes before each element is read, so a writer can place its separator.
namespace orv::binding {

template <class Sink>
class JsonReading {
    using Node = typename Sink::Node;

public:
    explicit JsonReading(Sink& sink) : sink_(sink) {}

    Node value(py::handle obj) {
        PyObject* o = obj.ptr();
        if (o == Py_None || PyBool_Check(o) || PyUnicode_Check(o) || PyLong_Check(o) ||
            PyFloat_Check(o)) {
            return sink_.scalar(obj);
        }
        if (PyList_Check(o) || PyTuple_Check(o)) return sequence(obj);
        if (PyDict_Check(o)) return mapping(obj);
        notSerializable(obj);
    }

private:
    static constexpr const char* kEncoding = " while encoding a JSON object";

    // JSONEncoder.default's refusal, naming the object's __class__ as it does.
    [[noreturn]] static void notSerializable(py::handle obj) {
        const std::string name = strOf(attrOf(attrOf(obj, "__class__"), "__name__"));
        throw TypeError("Object of type " + name + " is not JSON serializable");
    }

    static void requireKey(PyObject* key) {
        if (PyUnicode_Check(key) || PyFloat_Check(key) || PyBool_Check(key) || key == Py_None ||
            PyLong_Check(key)) {
            return;
        }
        throw TypeError(std::string("keys must be str, int, float, bool or None, not ") +
                        Py_TYPE(key)->tp_name);
    }

    // A container met again inside itself.
    void open(py::handle container) {
        if (std::find(open_.begin(), open_.end(), container.ptr()) != open_.end()) {
            throw ValueError("Circular reference detected");
        }
        open_.push_back(container.ptr());
    }

    // A list or tuple is read in place (each item held while it is read); a subclass through
    // its own iteration (PySequence_Fast). An empty one is written before the circular check.
    Node sequence(py::handle seq) {
        const NestedLevel level(kEncoding);
        const bool exact = PyList_CheckExact(seq.ptr()) || PyTuple_CheckExact(seq.ptr());
        const py::object fast = exact ? py::reinterpret_borrow<py::object>(seq) : throughGate([&] {
            return PySequence_Fast(seq.ptr(), "_iterencode_list needs a sequence");
        });
        auto out = sink_.array(seq, PySequence_Fast_GET_SIZE(fast.ptr()));
        if (PySequence_Fast_GET_SIZE(fast.ptr()) > 0) {
            open(seq);
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i) {
                const auto item =
                    py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(fast.ptr(), i));
                sink_.item(out, i);
                sink_.add(out, value(item));
            }
            open_.pop_back();
        }
        return sink_.done(out);
    }

    // A dict is read in place (each pair held while it is read); a subclass through its
    // items() (PyMapping_Items), in its order and with the keys it gives. One whose own
    // storage is empty is written as {} without asking.
    Node mapping(py::handle obj) {
        const NestedLevel level(kEncoding);
        auto out = sink_.object(obj, PyDict_GET_SIZE(obj.ptr()));
        if (PyDict_GET_SIZE(obj.ptr()) > 0) {
            open(obj);
            if (PyDict_CheckExact(obj.ptr())) {
                ownPairs(obj, out);
            } else {
                itemPairs(obj, out);
            }
            open_.pop_back();
        }
        return sink_.done(out);
    }

    template <class Object>
    void ownPairs(py::handle dict, Object& out) {
        Py_ssize_t pos = 0, i = 0;
        PyObject *key = nullptr, *item = nullptr;
        while (PyDict_Next(dict.ptr(), &pos, &key, &item)) {
            pair(out, i++, py::reinterpret_borrow<py::object>(key),
                 py::reinterpret_borrow<py::object>(item));
        }
    }

    template <class Object>
    void itemPairs(py::handle mapping, Object& out) {
        const py::object items = throughGate([&] { return PyMapping_Items(mapping.ptr()); });
        // A copy: items() may hand out a list of its own, which reading it may change.
        const py::object held =
            py::reinterpret_steal<py::object>(PyList_GetSlice(items.ptr(), 0, PY_SSIZE_T_MAX));
        if (!held) throwPythonError();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(held.ptr()); ++i) {
            PyObject* item = PyList_GET_ITEM(held.ptr(), i);
            if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
                throw ValueError("items must return 2-tuples");
            }
            pair(out, i, py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item, 0)),
                 py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item, 1)));
        }
    }

    template <class Object>
    void pair(Object& out, Py_ssize_t i, const py::object& key, const py::object& item) {
        requireKey(key.ptr());
        sink_.item(out, i);
        auto k = sink_.key(out, key);
        sink_.add(out, std::move(k), value(item));
    }

    Sink& sink_;
    std::vector<PyObject*> open_;  // the containers being read, outermost first
};

}  // namespace orv::binding
