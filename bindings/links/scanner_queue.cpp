/*
 * Keeps one Python list of received lines per scanner object and runs scans that refresh it. The
 * list lives in the instance dictionary, behind a class property that creates it on first use;
 * run() scans without the GIL, then refills it in place.
 */
#include "links/scanner_queue.hpp"

#include "host_calls/python_call.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"

namespace orv::binding::scanner_queue {

namespace {

constexpr const char* kName = "_recv_queue";

py::list lines(const DevScanner& scanner) {
    py::list out;
    for (const std::string& line : scanner.recvQueue()) out.append(textToPython(line));
    return out;
}

py::dict instanceDict(const py::object& self) { return dictOf(attrOf(self, "__dict__")); }

// Kept in the instance dictionary under its own name; the class property in front of it
// makes sure a first read sees the core's lines.
py::object queueOf(const py::object& self) {
    const py::dict d = instanceDict(self);
    const py::str key(kName);
    // Filled from the core only when missing, so later reads return the same object, or whatever
    // Python assigned in its place.
    if (!dictHas(d, key)) setItemOf(d, key, lines(self.cast<const DevScanner&>()));
    return itemOf(d, key);
}

void refill(const py::object& self) {
    py::object queue = queueOf(self);
    // Emptied and extended rather than replaced, so references callers already hold see the new
    // lines.
    methodOf(queue, "clear")();
    methodOf(queue, "extend")(lines(self.cast<const DevScanner&>()));
}

}  // namespace

void addAttribute(py::handle interface) {
    // A property takes precedence over an instance dictionary entry of the same name, so the
    // getter runs even once the list is stored there.
    const PythonMethod property = methodOf(importModule("builtins"), "property");
    setAttrOf(interface, kName,
              property(py::cpp_function([](const py::object& self) { return queueOf(self); }),
                       py::cpp_function([](const py::object& self, const py::object& value) {
                           setItemOf(instanceDict(self), py::cast(kName), value);
                       })));
}

py::object run(const py::object& self, const std::function<RetType(DevScanner&)>& scan) {
    DevScanner& scanner = self.cast<DevScanner&>();
    RetType scanned;
    try {
        // Destroyed before a handler is entered, so refill() has the GIL again.
        orv::binding::GilReleased nogil;
        scanned = scan(scanner);
    } catch (abi::__forced_unwind&) {
        parkForGood();  // ended by the interpreter's finalisation: nothing above may unwind
    } catch (...) {
        refill(self);
        throw;
    }
    refill(self);
    py::object out = retTypeToPython(scanned);
    // Makes RetData the very list that `_recv_queue` returns, not a copy; results with other data
    // stay untouched.
    if (scanned.data.isList()) setAttrOf(out, "RetData", queueOf(self));
    return out;
}

}  // namespace orv::binding::scanner_queue
