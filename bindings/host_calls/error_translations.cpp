#include "host_calls/error_translations.hpp"

#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

#include "host_calls/python_call.hpp"
#include "host_calls/stop_bridge.hpp"
#include "orv/base/stop.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/nesting.hpp"
#include "support/gil.hpp"
#include "values/value_caster.hpp"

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

// The core's text carries a caller's lone surrogates (a serial number, a path) as the
// crossing keeps them; decoding it strictly would raise UnicodeDecodeError in its place.
void setError(PyObject* type, const std::exception& e) {
    const py::object text = textToPython(e.what());
    PyErr_SetObject(type, text.ptr());
}

// json.JSONDecodeError(msg, doc, pos) rebuilds the " : line X column Y" suffix. What came
// while its class was looked up (a stop, its import failing) is the error raised instead.
void raiseJsonDecodeError(const JsonDecodeError& e) {
    py::object cls;
    try {
        cls = attrOf(importModule("json"), "JSONDecodeError");
    } catch (const StopRequest& stop) {
        raiseStop(stop);
        return;
    } catch (const PythonError& error) {
        error.restore();
        return;
    }
    raiseBuilt(cls.ptr(), textToPython(e.what()), e.doc(), e.pos());
}

// Built from its parts, so start, end, reason and object read as Python's own.
void raiseCodecError(PyObject* type, const UnicodeCodecError& e, const py::object& object) {
    raiseBuilt(type, e.encoding(), object, e.start(), e.end(), e.reason());
}

void raiseSystemCallError(const std::filesystem::filesystem_error& e) {
    const int code = e.code().value();
    if (e.path1().empty()) {
        raiseBuilt(PyExc_OSError, code, std::strerror(code));
    } else {
        raiseBuilt(PyExc_OSError, code, std::strerror(code), e.path1().string());
    }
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
            setError(PyExc_UnicodeError, e);
        } catch (const ValueError& e) {
            setError(PyExc_ValueError, e);
        } catch (const TypeError& e) {
            setError(PyExc_TypeError, e);
        } catch (const KeyError& e) {
            PyErr_SetObject(PyExc_KeyError, py::make_tuple(toPython(e.key())).ptr());
        } catch (const IndexError& e) {
            setError(PyExc_IndexError, e);
        } catch (const AttributeError& e) {
            setError(PyExc_AttributeError, e);
        } catch (const OverflowError& e) {
            setError(PyExc_OverflowError, e);
        } catch (const ZeroDivisionError& e) {
            setError(PyExc_ZeroDivisionError, e);
        } catch (const ConnectionError& e) {
            setError(PyExc_ConnectionError, e);
        } catch (const OSError& e) {
            if (e.errnoValue() == 0) {
                setError(PyExc_OSError, e);
                return;
            }
            // OSError(errno, text, filename) is built as the subclass the code names.
            raiseBuilt(PyExc_OSError, e.errnoValue(), std::strerror(e.errnoValue()), e.filename());
        } catch (const std::filesystem::filesystem_error& e) {
            // A system call of the standard library's failed: raised as the os module raises
            // that call's failure (os.getcwd() in a deleted folder: FileNotFoundError).
            raiseSystemCallError(e);
        } catch (const ModuleNotFoundError& e) {
            raiseBuilt(PyExc_ModuleNotFoundError, textToPython(e.what()),
                       py::arg("name") = e.name());
        } catch (const pysem::RecursionError& e) {
            setError(PyExc_RecursionError, e);
        } catch (const NotImplementedError& e) {
            setError(PyExc_NotImplementedError, e);
        } catch (const RuntimeError& e) {
            setError(PyExc_RuntimeError, e);
        }
    });
}

}  // namespace orv::binding
