#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <utility>

#include "host_calls/python_call.hpp"
#include "logging/log_route.hpp"
#include "objects/instance_slots.hpp"
#include "objects/native_part.hpp"
#include "orv/service/device.hpp"
#include "support/gil.hpp"

namespace py = pybind11;

// What every driver class needs in Python: construction with the facade's arguments run in
// two phases, and serialisation together with the facade.
namespace orv::binding::device {

// A command entry's word as Python holds it (str, or bytes for a byte-string word), and an
// entry made from such a word; TypeError for a word of another kind.
py::object entryWord(const CommandEntry& entry);
CommandEntry entryFromWord(const py::handle& word, RspType rsp);

// Runs `op` as one operation of `device` for a Python caller: its log records take the route
// read on entry (GIL held), then the GIL is released and the device's operation lock taken,
// since the thread holding it may need the GIL (to log, or to reach a Python override)
// before it lets go. The lock is recursive: an operation may run others of its driver,
// through Python or directly. The records go to their files before the GIL is taken back,
// and before the lock goes, so that the device's operations reach the file in their order.
template <class Op>
auto asOperation(const Device& device, Op&& op) {
    const LogRouteScope records_of_this_operation;
    orv::binding::GilReleased release;
    const std::lock_guard one_at_a_time(device.operationLock());
    const WriteOutWithoutGil records_written;
    return op();
}

// Converts Device(sn, address, devtype, connection, devinterface=None) arguments.
DeviceArgs argsFromPython(const py::object& sn, const py::object& address,
                          const py::object& devtype, const py::object& connection,
                          const py::object& devinterface);

// How many values a positional constructor takes: the facade's four and, by default, the
// optional interface. `refuse` throws the class's own error for another count; without it
// the count is refused with a TypeError naming the class.
struct PositionalCount {
    using Refusal = void();
    bool takesInterface = true;
    Refusal* refuse = nullptr;
};

// The same arguments given by position only, as a model's constructor passes them on;
// TypeError naming `cls` for a keyword, and a wrong count refused as `count` says.
DeviceArgs positionalArgs(const std::string& cls, const py::args& args, const py::kwargs& kwargs,
                          const PositionalCount& count = {});

// Replaces the class's __init__ (a py::init constructor) by one that runs it and then the
// second construction phase, once the Python object exists and overrides are reachable.
// With `python_overrides`, an instance of a Python subclass also gets the subclass's own
// operations where the core calls them on the driver object (installPythonOverrides).
void installTwoPhaseInit(py::object cls, bool python_overrides = false);

// Wraps the class's __setstate__ (bindPickling's) so that a restored instance of a Python
// subclass gets the subclass's own operations as a constructed one does.
void installRestoredOverrides(py::object cls);

// The base's part of a driver's serialised state, and its restoration onto a new driver.
py::dict baseState(const Device& device);
DeviceArgs argsFromState(const py::dict& state);
void restoreBase(Device& device, const py::dict& state);

// Wraps the class's __setstate__ (bindPickling's, which takes the base's dict and the
// instance's fields) so that it takes the instance's part in either form ownState writes and
// fills the slots once the driver is restored. A state of any other form is refused before
// anything is restored.
void restoreSlotsWithState(py::object cls);

// __getstate__/__setstate__ for a driver class T whose Python construction builds `Built`
// (T itself, or its trampoline) from DeviceArgs. Attributes a Python subclass set, in its
// __dict__ and its slots, travel alongside.
template <class Built, class Class>
void bindPickling(Class& cls) {
    cls.def(py::pickle(
        [owner = py::handle(cls)](const py::object& self) {
            requireInstanceOf(self, owner, "__getstate__");
            const py::dict fields = dictOf(attrOr(self, "__dict__", py::dict()));
            return py::make_tuple(baseState(self.cast<const Device&>()), ownState(self, fields));
        },
        // Reached through restoreSlotsWithState only, which has checked the state's form.
        [](const py::tuple& state) {
            py::dict base = dictOf(state[0]);
            auto built = std::make_unique<Built>(argsFromState(base));
            restoreBase(*built, base);
            return std::make_pair(built.release(), dictOf(state[1]));
        }));
    restoreSlotsWithState(cls);
}

}  // namespace orv::binding::device
