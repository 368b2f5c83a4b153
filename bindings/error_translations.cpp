#include "error_translations.hpp"

#include <cstring>
#include <exception>
#include <utility>

#include "orv/base/stop.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/nesting.hpp"
#include "python_call.hpp"
#include "support/gil.hpp"
#include "value_caster.hpp"

namespace orv::binding {

namespace {

// Sets the error `type(args...)`, of the class it was built as. A class may run Python code
// as it builds one (json's does), so it is built through the gate; where building it fails,
// that failure is the error left set, as Python raises what a failing constructor raised.
template <class... Args>
void raiseBuilt(PyObject* type, Args&&... args) {
    // Built here, not in the gate: a frame there holds nothing a forced unwind would let go.
    const auto collected =
        py::detail::collect_arguments<py::return_value_policy::automatic_reference>(
            std::forward<Args>(args)...);
    const py::tuple positional = collected.args();
    const py::dict keywords = collected.kwargs();
    PyObject* named = PyDict_GET_SIZE(keywords.ptr()) > 0 ? keywords.ptr() : nullptr;
    PyObject* built = intoPython([&] { return PyObject_Call(type, positional.ptr(), named); });
    if (!built) return;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(built)), built);
    Py_DECREF(built);  // the error set holds it
}

// json.JSONDecodeError(msg, doc, pos) rebuilds the " : line X column Y" suffix. A stop that
// came while its class was looked up goes on as the Python error it carries: the translators
// after this one are pybind11's, which know that error but not a StopRequest.
void raiseJsonDecodeError(const JsonDecodeError& e) {
    py::object cls;
    try {
        cls = attrOf(importModule("json"), "JSONDecodeError");
    } catch (const StopRequest& stop) {
        std::rethrow_exception(stop.hostError());
    }
    raiseBuilt(cls.ptr(), e.what(), e.doc(), e.pos());
}

// Built from its parts, so start, end, reason and object read as Python's own.
void raiseCodecError(PyObject* type, const UnicodeCodecError& e, const py::object& object) {
    raiseBuilt(type, e.encoding(), object, e.start(), e.end(), e.reason());
}

}  // namespace

void registerErrorTranslations(py::module_&) {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const JsonDecodeError& e) {
            raiseJsonDecodeError(e);
        } catch (const UnicodeDecodeError& e) {
            raiseCodecError(PyExc_UnicodeDecodeError, e, py::bytes(e.object()));
        } catch (const UnicodeEncodeError& e) {
            raiseCodecError(PyExc_UnicodeEncodeError, e, textToPython(e.object()));
        } catch (const UnicodeError& e) {
            PyErr_SetString(PyExc_UnicodeError, e.what());
        } catch (const ValueError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const TypeError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        } catch (const KeyError& e) {
            PyErr_SetObject(PyExc_KeyError, py::make_tuple(toPython(e.key())).ptr());
        } catch (const IndexError& e) {
            PyErr_SetString(PyExc_IndexError, e.what());
        } catch (const AttributeError& e) {
            PyErr_SetString(PyExc_AttributeError, e.what());
        } catch (const OverflowError& e) {
            PyErr_SetString(PyExc_OverflowError, e.what());
        } catch (const ZeroDivisionError& e) {
            PyErr_SetString(PyExc_ZeroDivisionError, e.what());
        } catch (const ConnectionError& e) {
            PyErr_SetString(PyExc_ConnectionError, e.what());
        } catch (const OSError& e) {
            if (e.errnoValue() == 0) {
                PyErr_SetString(PyExc_OSError, e.what());
                return;
            }
            // OSError(errno, text, filename) is built as the subclass the code names.
            raiseBuilt(PyExc_OSError, e.errnoValue(), std::strerror(e.errnoValue()), e.filename());
        } catch (const ModuleNotFoundError& e) {
            raiseBuilt(PyExc_ModuleNotFoundError, e.what(), py::arg("name") = e.name());
        } catch (const pysem::RecursionError& e) {
            PyErr_SetString(PyExc_RecursionError, e.what());
        } catch (const NotImplementedError& e) {
            PyErr_SetString(PyExc_NotImplementedError, e.what());
        } catch (const RuntimeError& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    });
}

}  // namespace orv::binding
