#include "service/driver_call.hpp"

#include <cxxabi.h>
#include <structmember.h>

#include <cstddef>
#include <string>

#include "host_calls/python_call.hpp"
#include "orv/text/lasting.hpp"
#include "support/gil.hpp"

namespace orv::binding::service {

Py_ssize_t CallArguments::serialKeyword() const {
    for (Py_ssize_t i = 0; i < keywords(); ++i) {
        if (PyUnicode_CompareWithASCIIString(keyword(i).ptr(), "sn") == 0) return i;
    }
    return -1;
}

py::tuple CallArguments::tuple() const {
    py::tuple out(positional);
    for (Py_ssize_t i = 0; i < positional; ++i) {
        out[static_cast<std::size_t>(i)] = py::reinterpret_borrow<py::object>(items[i]);
    }
    return out;
}

py::dict CallArguments::dict() const {
    py::dict out;
    for (Py_ssize_t i = 0; i < keywords(); ++i) setItemOf(out, keyword(i), keywordValue(i));
    return out;
}

namespace {

struct DriverCallObject {
    PyObject ob_base;
    vectorcallfunc vectorcall;
    PyObject* service;
    PyObject* word;  // an exact str whose UTF-8 text the interpreter has cached
};

PyTypeObject*& driverCallType() {
    static PyTypeObject* type = nullptr;
    return type;
}

// What a slot of the type answers: C++ failures become Python's as they would leaving a
// bound function; the unwind that ends a thread at the interpreter's exit goes on.
template <class Body>
PyObject* slotResult(Body body) {
    try {
        return body().release().ptr();
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        py::detail::try_translate_exceptions();
    }
    return nullptr;
}

PyObject* callDriverCall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                         PyObject* kwnames) {
    auto* self = reinterpret_cast<DriverCallObject*>(callable);
    return slotResult([&] {
        return dispatch(self->service, self->word, {args, PyVectorcall_NARGS(nargsf), kwnames});
    });
}

// Seen by the collector: a facade subclass's instance may hold one in its own attributes,
// and the cycle is then broken there (the instance's attributes are cleared, not the service
// a call needs).
int traverseDriverCall(PyObject* object, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<DriverCallObject*>(object)->service);
    Py_VISIT(Py_TYPE(object));
    return 0;
}

// What help() and inspect show: the drivers' own documentation of the operation, with the
// serial number before its parameters. Made only when asked, so a call pays nothing for it.
// The interpreter is entered as the core enters it, from a frame holding nothing to let go.
PyObject* describeOperation(PyObject* object, const char* part) {
    PyObject* word = reinterpret_cast<DriverCallObject*>(object)->word;
    return intoPython([&]() -> PyObject* {
        PyObject* help = PyImport_ImportModule("orvcore._operation_help");
        if (!help) return nullptr;
        PyObject* described = PyObject_CallMethod(help, part, "O", word);
        Py_DECREF(help);
        return described;
    });
}

PyObject* operationDoc(PyObject* object, void*) { return describeOperation(object, "doc"); }

PyObject* operationSignature(PyObject* object, void*) {
    return describeOperation(object, "signature");
}

PyObject* operationName(PyObject* object, void*) {
    return Py_NewRef(reinterpret_cast<DriverCallObject*>(object)->word);
}

// As the service's own operations are named: "ORVCoreService.initDev".
PyObject* operationQualname(PyObject* object, void*) {
    auto* self = reinterpret_cast<DriverCallObject*>(object);
    const auto service =
        py::reinterpret_steal<py::object>(PyType_GetQualName(Py_TYPE(self->service)));
    if (!service) return nullptr;
    return PyUnicode_FromFormat("%U.%U", service.ptr(), self->word);
}

// Handed out as it is, as a function stored on a class is not: a call made through a class
// attribute holding one behaves as before, and help() documents it as a routine.
PyObject* asItself(PyObject* object, PyObject*, PyObject*) { return Py_NewRef(object); }

void freeDriverCall(PyObject* object) {
    auto* self = reinterpret_cast<DriverCallObject*>(object);
    PyTypeObject* type = Py_TYPE(object);
    PyObject_GC_UnTrack(object);
    Py_DECREF(self->service);
    Py_DECREF(self->word);
    type->tp_free(object);
    Py_DECREF(type);
}

}  // namespace

PyObject* newDriverCall(PyObject* service, PyObject* name) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (!text) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* word =
        PyUnicode_CheckExact(name) ? Py_NewRef(name) : PyUnicode_FromStringAndSize(text, size);
    if (!word) return nullptr;
    auto* call = PyObject_GC_New(DriverCallObject, driverCallType());
    if (!call) {
        Py_DECREF(word);
        return nullptr;
    }
    call->vectorcall = callDriverCall;
    call->service = Py_NewRef(service);
    call->word = word;
    PyObject_GC_Track(call);
    return reinterpret_cast<PyObject*>(call);
}

void bindDriverCallType(py::handle facade) {
    static PyMemberDef members[] = {
        {"__vectorcalloffset__", T_PYSSIZET,
         static_cast<Py_ssize_t>(offsetof(DriverCallObject, vectorcall)), READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr}};
    static PyGetSetDef described[] = {
        {"__doc__", operationDoc, nullptr, nullptr, nullptr},
        {"__signature__", operationSignature, nullptr, nullptr, nullptr},
        {"__name__", operationName, nullptr, nullptr, nullptr},
        {"__qualname__", operationQualname, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(freeDriverCall)},
                                  {Py_tp_traverse, reinterpret_cast<void*>(traverseDriverCall)},
                                  {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                                  {Py_tp_descr_get, reinterpret_cast<void*>(asItself)},
                                  {Py_tp_members, members},
                                  {Py_tp_getset, described},
                                  {0, nullptr}};
    // The interpreter takes the module from the dotted name's head and the type's name from
    // its last part.
    static const Lasting<std::string> name{strOf(attrOf(facade, "__module__")) + "._DriverCall"};
    static PyType_Spec spec = {name->c_str(), sizeof(DriverCallObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
                                   Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                               slots};
    auto type = py::reinterpret_steal<py::object>(PyType_FromSpec(&spec));
    if (!type) throwPythonError();
    setAttrOf(type, "__qualname__",
              textToPython(strOf(attrOf(facade, "__qualname__")) + "._DriverCall"));
    driverCallType() = reinterpret_cast<PyTypeObject*>(type.inc_ref().ptr());
    setAttrOf(facade, "_DriverCall", type);
}

}  // namespace orv::binding::service
