#include "values/json_to_python.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "host_calls/python_call.hpp"
#include "orv/json/json_scan.hpp"
#include "values/recursion_limit.hpp"

namespace orv::binding {

namespace {

py::object made(PyObject* object) {
    if (!object) throwPythonError();
    return py::reinterpret_steal<py::object>(object);
}

// What the scanner's values become in Python. Keys are shared across the document as
// json.loads shares them: a table of many rows holds each field name once.
class PythonBuilder {
public:
    using Node = py::object;

    static NestedLevel level(int /*depth*/, const char* where) { return NestedLevel(where); }

    static py::object none() { return py::none(); }
    static py::object boolean(bool b) {
        return py::reinterpret_borrow<py::object>(b ? Py_True : Py_False);
    }
    static py::object floating(double d) { return made(PyFloat_FromDouble(d)); }
    static py::object integer(std::int64_t i) { return made(PyLong_FromLongLong(i)); }
    // int() of the text, under the interpreter's digit limit as json.loads reads it.
    static py::object bigInteger(std::string_view text) {
        return made(PyLong_FromString(std::string(text).c_str(), nullptr, 10));
    }
    static py::object text(orv::json::scan::Text t) {
        const auto size = static_cast<Py_ssize_t>(t.utf8.size());
        if (!t.ascii) return made(PyUnicode_DecodeUTF8(t.utf8.data(), size, "surrogatepass"));
        py::object out = made(PyUnicode_New(size, 127));
        std::memcpy(PyUnicode_DATA(out.ptr()), t.utf8.data(), t.utf8.size());
        return out;
    }
    // A key met lately is taken again as it is, its hash already made: a table's rows repeat
    // a few field names many thousand times.
    // (A small document does without: setting the keys up would cost it more than it saves.)
    py::object key(orv::json::scan::Text t) {
        if (!recentKeys_ && ++keysMade_ > kRecentKeys) {
            recentKeys_ = std::make_unique<std::array<RecentKey, kRecentKeys>>();
        }
        RecentKey* recent = recentKeys_ ? &(*recentKeys_)[slotOf(t.utf8)] : nullptr;
        if (recent && recent->made && recent->text == t.utf8) return recent->made;
        py::object made_key = text(t);
        PyObject* kept = PyDict_SetDefault(memo_.ptr(), made_key.ptr(), made_key.ptr());
        if (!kept) throwPythonError();
        auto shared = py::reinterpret_borrow<py::object>(kept);
        if (recent) {
            recent->text.assign(t.utf8);
            recent->made = shared;
        }
        return shared;
    }

    static py::object object() { return made(PyDict_New()); }
    static void add(py::object& d, py::object key, py::object value) {
        if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) throwPythonError();
    }
    static py::object done(py::object& container) { return std::move(container); }

    static py::object array() { return made(PyList_New(0)); }
    static void add(py::object& list, py::object item) {
        if (PyList_Append(list.ptr(), item.ptr()) != 0) throwPythonError();
    }

private:
    struct RecentKey {
        std::string text;
        py::object made;
    };
    static constexpr std::size_t kRecentKeys = 256;

    static std::size_t slotOf(std::string_view text) {
        std::uint32_t h = 2166136261u;  // FNV-1a
        for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h % kRecentKeys;
    }

    py::object memo_ = made(PyDict_New());
    std::size_t keysMade_ = 0;
    std::unique_ptr<std::array<RecentKey, kRecentKeys>> recentKeys_;
};

}  // namespace

py::object jsonToPython(py::handle text) {
    // An ASCII str is read in place; any other as UTF-8 made for the read alone (the str's own
    // cached UTF-8 would stay with it, as large as the document).
    py::object encoded;
    std::string_view doc;
    if (PyUnicode_IS_ASCII(text.ptr())) {
        doc = {static_cast<const char*>(PyUnicode_DATA(text.ptr())),
               static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()))};
    } else {
        encoded = made(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
        doc = {PyBytes_AS_STRING(encoded.ptr()),
               static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr()))};
    }
    PythonBuilder builder;
    return orv::json::scan::read(doc, builder);
}

}  // namespace orv::binding
