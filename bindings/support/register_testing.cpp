/*
 * Builds the `testing` submodule, through which Python tests replace the process clock and write
 * log records from the core's side. The clock classes are bound first, and use_clock() then
 * accepts an instance of either, or None for the system clock. The two log functions differ in
 * their surroundings: emit_log() writes with the GIL held as the caller left it, while
 * emit_logs_in_operation() opens a log route scope and releases the GIL.
 */
#include <pybind11/stl.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "host_calls/python_call.hpp"
#include "logging/log_route.hpp"
#include "objects/native_part.hpp"
#include "orv/base/clock.hpp"
#include "orv/log/log.hpp"
#include "register.hpp"
#include "support/gil.hpp"

namespace orv::binding {

namespace {

// Taken as any object, so a half-made clock meets the refusal every half-made object answers
// rather than the overload error.
void useClock(const py::object& clock) {
    if (clock.is_none()) return setClock(nullptr);
    if (isInstanceOf<ManualClock>(clock)) return setClock(heldObject<ManualClock>(clock));
    if (isInstanceOf<ScaledClock>(clock)) return setClock(heldObject<ScaledClock>(clock));
    // Reached by what is neither None nor one of the two clocks: use_clock(3) names 'int' in its
    // message, and the clock in use stays.
    throw py::type_error("use_clock() takes a ManualClock, a ScaledClock or None, not '" +
                         typeNameOf(clock) + "'");
}

}  // namespace

// Test seams reachable from Python: the process clock and a core log writer. Not part of
// the public API.
void registerTesting(py::module_& m) {
    py::module_ t = m.def_submodule("testing", "Seams for tests: the injectable clock.");
    py::class_<ManualClock, std::shared_ptr<ManualClock>>(t, "ManualClock")
        .def(py::init<>())
        .def("monotonic", &ManualClock::monotonic)
        .def("sleep", &ManualClock::sleep, py::arg("seconds"))
        .def("advance", &ManualClock::advance, py::arg("seconds"))
        .def_property_readonly("sleeps", &ManualClock::sleeps)
        .def("clear_sleeps", &ManualClock::clearSleeps);
    py::class_<ScaledClock, std::shared_ptr<ScaledClock>>(t, "ScaledClock")
        .def(py::init<double>(), py::arg("speedup"))
        .def("monotonic", &ScaledClock::monotonic)
        .def("sleep", &ScaledClock::sleep, py::arg("seconds"));
    t.def(
        "emit_log",
        [](const std::string& logger, int level, const std::string& message,
           const std::map<std::string, std::string>& extra) {
            log::Logger(logger, log::Extra(extra.begin(), extra.end())).write(level, message);
        },
        py::arg("logger"), py::arg("level"), py::arg("message"),
        py::arg("extra") = std::map<std::string, std::string>{},
        "Writes one record through the core's logging, as library code does.");
    t.def(
        "emit_logs_in_operation",
        [](const std::vector<std::tuple<std::string, int, std::string>>& records) {
            // The order of these three matters, as they end in reverse: `written` ends while the
            // GIL is still released, then `nogil` takes it back, and `operation` ends last with
            // the GIL held.
            LogRouteScope operation;
            orv::binding::GilReleased nogil;
            const WriteOutWithoutGil written;
            // The records are C++ copies made before the GIL was released, so the loop touches no
            // Python object.
            for (const auto& [logger, level, message] : records) {
                log::Logger(logger).write(level, message);
            }
        },
        py::arg("records"),
        "Writes (logger, level, message) records from inside one operation, as a driver "
        "operation entered from Python writes them.");
    t.def("use_clock", &useClock, py::arg("clock").none(true),
          "Installs a manual clock or one that runs real time faster; None restores the system "
          "clock.");
}

}  // namespace orv::binding
