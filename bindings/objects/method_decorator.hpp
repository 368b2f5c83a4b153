#pragma once

#include <pybind11/pybind11.h>

#include <concepts>
#include <utility>

#include "host_calls/python_call.hpp"
#include "objects/kept_objects.hpp"

namespace py = pybind11;

namespace orv::binding {

// Makes the objects of a bound class behave as functions stored on a class: read through an
// instance, they bind to it.
template <class Cls>
void bindAsMethod(Cls& cls) {
    cls.def(
        "__get__",
        [](const py::object& self, const py::object& obj, const py::object&) -> py::object {
            if (obj.is_none()) return self;
            // types.MethodType(self, obj), which runs no Python code.
            auto bound = py::reinterpret_steal<py::object>(PyMethod_New(self.ptr(), obj.ptr()));
            if (!bound) throwPythonError();
            return bound;
        },
        py::arg("obj"), py::arg("objtype") = py::none());
}

// What a decorator's wrapper holds: the method it wraps, which (using super(), or as any
// function of a class's body) refers back to its class, which holds the wrapper.
struct DecoratedFunction {
    py::object func;
};

template <class W>
requires std::derived_from<W, DecoratedFunction>
struct KeptBy<W> : KeptByCore {
    static void members(const W& w, MemberVisit& visit) { visit(w.func); }
    static void clear(W& w, Cleared& out) { out.member(w.func); }
};

// Defines the decorator `decorator_name` in `m`: it wraps a driver method in an object of
// class W (a DecoratedFunction) whose call is `call`. The wrapper binds to
// its instance as a function would, and shows func's name, documentation and signature
// (functools.update_wrapper, so inspect.signature follows __wrapped__). `doc` is the
// decorator's own text.
template <class W, class Call>
void bindMethodDecorator(py::module_& m, const char* class_name, const char* decorator_name,
                         const char* module, Call&& call, const char* doc = nullptr) {
    using Class = py::class_<W>;
    Class cls(m, class_name, py::dynamic_attr(), seenByCollector<Class>());
    cls.attr("__module__") = module;
    cls.def("__call__", std::forward<Call>(call));
    bindAsMethod(cls);
    m.def(
        decorator_name,
        [](const py::object& func) {
            py::object wrapper = py::cast(W{{func}});
            callPythonWith(attrOf(importModule("functools"), "update_wrapper"), wrapper, func);
            return wrapper;
        },
        py::arg("func"), doc);
    m.attr(decorator_name).attr("__module__") = module;
}

}  // namespace orv::binding
