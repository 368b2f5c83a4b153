#include "values/py_text.hpp"

#include <vector>

#include "host_calls/python_call.hpp"
#include "orv/text/unicode.hpp"

namespace orv::binding {

namespace {

// Core text that is no UTF-8 even with surrogates passed (a file name the system listed, bytes
// a device sent): each stray byte becomes U+DC80..U+DCFF, as os.fsdecode's "surrogateescape"
// gives it and as the core's own repr shows it.
py::object escapedToPython(std::string_view text) {
    std::vector<Py_UCS4> codePoints;
    codePoints.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) codePoints.push_back(unicode::next(text, pos));
    PyObject* made = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, codePoints.data(),
                                               static_cast<Py_ssize_t>(codePoints.size()));
    if (!made) throwPythonError();
    return py::reinterpret_steal<py::object>(made);
}

}  // namespace

std::string textFromPython(py::handle str) {
    Py_ssize_t size = 0;
    // The interpreter caches the strict form, so text without surrogates costs no copy here.
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(str.ptr(), &size)) {
        return std::string(utf8, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    auto passed = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(str.ptr(), "utf-8", "surrogatepass"));
    if (!passed) throwPythonError();
    return std::string(PyBytes_AS_STRING(passed.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(passed.ptr())));
}

py::object textToPython(std::string_view text) {
    PyObject* made =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (made) return py::reinterpret_steal<py::object>(made);
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throwPythonError();
    PyErr_Clear();
    return escapedToPython(text);
}

}  // namespace orv::binding
