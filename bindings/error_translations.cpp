#include "error_translations.hpp"

#include <cstring>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/nesting.hpp"
#include "value_caster.hpp"

namespace orv::binding {

namespace {

// Built from its parts, so start, end, reason and object read as Python's own.
void raiseCodecError(PyObject* type, const UnicodeCodecError& e, const py::object& object) {
    py::object err = py::reinterpret_borrow<py::object>(type)(e.encoding(), object, e.start(),
                                                              e.end(), e.reason());
    PyErr_SetObject(type, err.ptr());
}

}  // namespace

void registerErrorTranslations(py::module_&) {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const JsonDecodeError& e) {
            // json.JSONDecodeError(msg, doc, pos) rebuilds the " : line X column Y" suffix.
            py::object cls = py::module_::import("json").attr("JSONDecodeError");
            py::object err = cls(e.what(), e.doc(), e.pos());
            PyErr_SetObject(cls.ptr(), err.ptr());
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
            py::object err = py::reinterpret_borrow<py::object>(PyExc_OSError)(
                e.errnoValue(), std::strerror(e.errnoValue()), e.filename());
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
        } catch (const ModuleNotFoundError& e) {
            py::object err = py::reinterpret_borrow<py::object>(PyExc_ModuleNotFoundError)(
                e.what(), py::arg("name") = e.name());
            PyErr_SetObject(PyExc_ModuleNotFoundError, err.ptr());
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
