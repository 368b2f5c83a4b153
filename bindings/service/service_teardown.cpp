#include "host_calls/python_call.hpp"
#include "objects/native_part.hpp"
#include "orv/base/stop.hpp"
#include "service/service_binding.hpp"
#include "support/gil.hpp"

// A service's teardown has two ways in. `svc.__del__()` called by an application is a call like
// any other: a Ctrl-C inside it reaches the caller. The collector's call has no caller: a stop
// is reported as the teardown's own, as ~CoreService reports it, where Python would name the
// method by pybind11's function record in its "Exception ignored in" line.
namespace orv::binding::service {

namespace {

constexpr const char* kReportedAs = "ORVCoreService teardown";

// An instance never made has nothing running to shut down.
void tearDown(py::handle self) {
    if (!hasNativePart(self)) return;
    CoreService& svc = self.cast<CoreService&>();
    orv::binding::GilReleased release;
    svc.shutdown();
}

extern "C" void finaliseService(PyObject* self) {
    py::error_scope raised;  // the collector may run while an error is on its way
    try {
        tearDown(self);
    } catch (const StopRequest& stop) {
        reportIgnoredStop(stop, kReportedAs);
    } catch (abi::__forced_unwind&) {
        parkForGood();  // the interpreter's own frames lie above: nothing there is unwound
    } catch (...) {
        // As ~CoreService: nothing is left to tell, and shutdown() logged what it could.
    }
}

// A subclass that keeps this class's __del__ is finalised as this class is; one with its own
// __del__ keeps Python's finaliser, which calls it.
void initSubclass(const py::type& sub, const py::kwargs& kwargs) {
    const py::type base = py::type::of<CoreService>();
    const py::object parent = callPythonWith(attrOf(importModule("builtins"), "super"), base, sub);
    callPython(attrOf(parent, "__init_subclass__"), py::tuple(), kwargs);
    if (attrOf(sub, "__del__").is(attrOf(base, "__del__"))) {
        reinterpret_cast<PyTypeObject*>(sub.ptr())->tp_finalize = &finaliseService;
    }
}

}  // namespace

void bindTeardown(py::class_<CoreService, std::shared_ptr<CoreService>>& cls) {
    cls.def("__del__", [owner = py::handle(cls)](const py::object& self) {
        requireInstanceOf(self, owner, "__del__");
        tearDown(self);
    });
    // After __del__ is in place: defining it sets Python's own finaliser, which this replaces.
    reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_finalize = &finaliseService;
    const py::cpp_function hook(&initSubclass, py::name("__init_subclass__"));
    setAttrOf(cls, "__init_subclass__",
              callPythonWith(attrOf(importModule("builtins"), "classmethod"), hook));
}

}  // namespace orv::binding::service
