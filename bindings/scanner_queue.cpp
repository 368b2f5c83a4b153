#include "scanner_queue.hpp"

#include "ret_type_caster.hpp"
#include "support/gil.hpp"

namespace orv::binding::scanner_queue {

namespace {

constexpr const char* kName = "_recv_queue";

py::list lines(const DevScanner& scanner) {
    py::list out;
    for (const std::string& line : scanner.recvQueue()) out.append(textToPython(line));
    return out;
}

// Kept in the instance dictionary under its own name; the class property in front of it
// makes sure a first read sees the core's lines.
py::object queueOf(const py::object& self) {
    py::dict d = self.attr("__dict__");
    if (!d.contains(kName)) d[kName] = lines(self.cast<const DevScanner&>());
    return d[kName];
}

void refill(const py::object& self) {
    py::object queue = queueOf(self);
    queue.attr("clear")();
    queue.attr("extend")(lines(self.cast<const DevScanner&>()));
}

}  // namespace

void addAttribute(py::handle interface) {
    py::object property = py::module_::import("builtins").attr("property");
    interface.attr(kName) =
        property(py::cpp_function([](const py::object& self) { return queueOf(self); }),
                 py::cpp_function([](const py::object& self, const py::object& value) {
                     py::dict(self.attr("__dict__"))[kName] = value;
                 }));
}

py::object run(const py::object& self, const std::function<RetType(DevScanner&)>& scan) {
    DevScanner& scanner = self.cast<DevScanner&>();
    RetType scanned;
    try {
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
    if (scanned.data.isList()) out.attr("RetData") = queueOf(self);
    return out;
}

}  // namespace orv::binding::scanner_queue
