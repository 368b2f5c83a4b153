#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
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
//
// A dict is written with the pairs it had when its turn began, as json.dumps takes a list of
// its items then: its own storage is walked in place, and only when Python code is about to run
// (a subclass's items() or __iter__, a scalar subclass's own methods), which may change it, are
// the pairs still to come taken, for every dict being read.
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
            if (!PyUnicode_CheckExact(o) && !PyLong_CheckExact(o) && !PyFloat_CheckExact(o) &&
                !PyBool_Check(o) && o != Py_None) {
                beforePythonRuns();
            }
            return sink_.scalar(obj);
        }
        if (PyList_Check(o) || PyTuple_Check(o)) return sequence(obj);
        if (PyDict_Check(o)) return mapping(obj);
        notSerializable(obj);
    }

private:
    static constexpr const char* kEncoding = " while encoding a JSON object";

    // An exact dict being read: walked in its own storage, or, once taken, in the pairs it
    // still had to give.
    struct DictWalk {
        PyObject* dict;
        Py_ssize_t pos = 0;
        bool taken = false;
        std::vector<std::pair<py::object, py::object>> rest;
        std::size_t next = 0;

        // The next pair, or false at the end.
        bool step(py::object& key, py::object& item) {
            if (taken) {
                if (next == rest.size()) return false;
                std::tie(key, item) = std::move(rest[next++]);
                return true;
            }
            PyObject *k = nullptr, *v = nullptr;
            if (!PyDict_Next(dict, &pos, &k, &v)) return false;
            key = py::reinterpret_borrow<py::object>(k);
            item = py::reinterpret_borrow<py::object>(v);
            return true;
        }

        void take() {
            PyObject *k = nullptr, *v = nullptr;
            while (PyDict_Next(dict, &pos, &k, &v)) {
                rest.emplace_back(py::reinterpret_borrow<py::object>(k),
                                  py::reinterpret_borrow<py::object>(v));
            }
            taken = true;
        }
    };

    // Python code may run next: every dict being read keeps the pairs it has left as they
    // stand.
    void beforePythonRuns() {
        for (DictWalk* walk : walks_) {
            if (!walk->taken) walk->take();
        }
    }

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
        if (!exact) beforePythonRuns();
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
        DictWalk walk{dict.ptr(), 0, false, {}, 0};
        walks_.push_back(&walk);
        py::object key, item;
        for (Py_ssize_t i = 0; walk.step(key, item); ++i) pair(out, i, key, item);
        walks_.pop_back();
    }

    // The list items() gives is read as it stands at each step, as json.dumps reads it: one
    // the subclass keeps and changes meanwhile is read with its changes.
    template <class Object>
    void itemPairs(py::handle mapping, Object& out) {
        beforePythonRuns();
        const py::object items = throughGate([&] { return PyMapping_Items(mapping.ptr()); });
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            const auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), i));
            if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) {
                throw ValueError("items must return 2-tuples");
            }
            pair(out, i, py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 0)),
                 py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 1)));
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
    std::vector<PyObject*> open_;   // the containers being read, outermost first
    std::vector<DictWalk*> walks_;  // the exact dicts among them
};

}  // namespace orv::binding
