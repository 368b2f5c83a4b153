#include "values/json_to_python.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host_calls/python_call.hpp"
#include "orv/json/json_bytes.hpp"
#include "orv/json/json_scan.hpp"
#include "values/recursion_limit.hpp"

namespace orv::binding {

namespace {

namespace scan = orv::json::scan;

py::object made(PyObject* object) {
    if (!object) throwPythonError();
    return py::reinterpret_steal<py::object>(object);
}

template <class Unit>
constexpr int kindOf() {
    if constexpr (sizeof(Unit) == 1) {
        return PyUnicode_1BYTE_KIND;
    } else if constexpr (sizeof(Unit) == 2) {
        return PyUnicode_2BYTE_KIND;
    } else {
        return PyUnicode_4BYTE_KIND;
    }
}

// A string's units as bytes, with their width: what tells two keys apart.
struct RawKey {
    std::string_view bytes;
    int width;
};

RawKey rawOf(scan::Text t) { return {t.utf8, 0}; }

template <class Unit>
RawKey rawOf(scan::CodePoints<Unit> t) {
    return {{reinterpret_cast<const char*>(t.units.data()), t.units.size_bytes()}, sizeof(Unit)};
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
    static py::object text(scan::Text t) {
        const auto size = static_cast<Py_ssize_t>(t.utf8.size());
        if (!t.ascii) return made(PyUnicode_DecodeUTF8(t.utf8.data(), size, "surrogatepass"));
        py::object out = made(PyUnicode_New(size, 127));
        std::memcpy(PyUnicode_DATA(out.ptr()), t.utf8.data(), t.utf8.size());
        return out;
    }
    // The str of the span, in the narrowest kind that holds it, as a slice of a str is made.
    template <class Unit>
    static py::object text(scan::CodePoints<Unit> t) {
        return made(PyUnicode_FromKindAndData(kindOf<Unit>(), t.units.data(),
                                              static_cast<Py_ssize_t>(t.units.size())));
    }

    // A key met lately is taken again as it is, its hash already made: a table's rows repeat
    // a few field names many thousand times.
    // (A small document does without: setting the keys up would cost it more than it saves.
    // So does one whose keys are nearly all distinct, once a round of them shows it.)
    template <class String>
    py::object key(String t) {
        if (!recentKeys_ && ++keysMade_ > kRecentKeys && !distinctKeys_) {
            recentKeys_ = std::make_unique<std::array<RecentKey, kRecentKeys>>();
        }
        if (recentKeys_) countLookup();
        const RawKey raw = rawOf(t);
        RecentKey* recent = recentKeys_ ? &(*recentKeys_)[slotOf(raw)] : nullptr;
        if (recent && recent->made && recent->width == raw.width && recent->bytes == raw.bytes) {
            ++recentHits_;
            return recent->made;
        }
        py::object made_key = text(t);
        PyObject* kept = PyDict_SetDefault(memo_.ptr(), made_key.ptr(), made_key.ptr());
        if (!kept) throwPythonError();
        auto shared = py::reinterpret_borrow<py::object>(kept);
        if (recent) {
            recent->bytes.assign(raw.bytes);
            recent->width = raw.width;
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
        std::string bytes;
        int width = 0;
        py::object made;
    };
    static constexpr std::size_t kRecentKeys = 256;
    static constexpr std::size_t kLookupRound = 4096;
    // The bytes of each end a key's slot is chosen by: enough to part a table's field names,
    // few enough that long distinct keys cost little more than their own hash.
    static constexpr std::size_t kSlotBytes = 16;

    // After each round of lookups, before the next: keys met again less than once in eight
    // are let be.
    void countLookup() {
        if (++recentLookups_ < kLookupRound) return;
        if (recentHits_ * 8 < recentLookups_) {
            recentKeys_.reset();
            distinctKeys_ = true;
        }
        recentLookups_ = recentHits_ = 0;
    }

    static std::size_t slotOf(RawKey raw) {
        std::uint32_t h = 2166136261u;  // FNV-1a
        const auto mix = [&h](std::string_view part) {
            for (const char c : part) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        };
        const std::string_view b = raw.bytes;
        if (b.size() <= 2 * kSlotBytes) {
            mix(b);
        } else {
            mix(b.substr(0, kSlotBytes));
            mix(b.substr(b.size() - kSlotBytes));
        }
        h = (h ^ static_cast<std::uint32_t>(b.size())) * 16777619u;
        return h % kRecentKeys;
    }

    py::object memo_ = made(PyDict_New());
    std::size_t keysMade_ = 0;
    std::unique_ptr<std::array<RecentKey, kRecentKeys>> recentKeys_;
    std::size_t recentLookups_ = 0;
    std::size_t recentHits_ = 0;
    bool distinctKeys_ = false;
};

template <class Unit>
py::object readUnits(PyObject* text, PythonBuilder& builder) {
    const std::span<const Unit> doc(static_cast<const Unit*>(PyUnicode_DATA(text)),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    return scan::readAs<Unit>(doc, builder, {});
}

}  // namespace

py::object jsonToPython(py::handle text) {
    // Read in place, in the str's own storage: an ASCII str as UTF-8, any other one code point
    // per unit, as json.loads reads it.
    PyObject* s = text.ptr();
    PythonBuilder builder;
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND:
            if (PyUnicode_IS_ASCII(s)) {
                return scan::read({static_cast<const char*>(PyUnicode_DATA(s)),
                                   static_cast<std::size_t>(PyUnicode_GET_LENGTH(s))},
                                  builder);
            }
            return readUnits<Py_UCS1>(s, builder);
        case PyUnicode_2BYTE_KIND:
            return readUnits<Py_UCS2>(s, builder);
        default:
            return readUnits<Py_UCS4>(s, builder);
    }
}

py::object jsonBytesToPython(std::string_view data,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::string decoded;
    const std::string_view text = orv::json::textOfBytes(data, decoded);
    const AsJsonLoadsFrames inTheirPlace;
    PythonBuilder builder;
    return scan::read(text, builder, {.refuseBom = false, .deadline = deadline});
}

}  // namespace orv::binding
