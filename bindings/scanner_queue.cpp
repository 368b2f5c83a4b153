#include "scanner_queue.hpp"

#include "ret_type_caster.hpp"

namespace orv::binding::scanner_queue {

namespace {

constexpr const char* kName = "_recv_queue";

py::list lines(const DevScanner& scanner) {
    py::list out;
    for (const std::string& line : scanner.recvQueue()) out.append(py::str(line));
    return out;
}

// Kept in the instance dictionary under its own name; the class property in front of it
// makes sure a first read sees the core's lines.
py::object queueOf(const py::object& self) {
    py::dict d = self.attr("__dict__");
    if (!d.contains(kName)) d[kName] = lines(self.cast<const DevScanner&>());
    return d[kName];
}

}  // namespace

void addAttribute(py::class_<DevScanner, std::shared_ptr<DevScanner>>& cls) {
    cls.def_property(
        kName, [](const py::object& self) { return queueOf(self); },
        [](const py::object& self, const py::object& value) {
            py::dict(self.attr("__dict__"))[kName] = value;
        });
}

py::object result(const py::object& self, const DevScanner& scanner, const RetType& scanned) {
    py::object queue = queueOf(self);
    queue.attr("clear")();
    queue.attr("extend")(lines(scanner));
    py::object out = retTypeToPython(scanned);
    if (scanned.data.isList()) out.attr("RetData") = queue;
    return out;
}

}  // namespace orv::binding::scanner_queue
