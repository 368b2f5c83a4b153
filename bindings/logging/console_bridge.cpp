#include "logging/console_bridge.hpp"

#include <cstdio>
#include <string>

#include "host_calls/python_call.hpp"
#include "orv/base/stop.hpp"
#include "orv/lock_handover/deferred_work.hpp"
#include "orv/log/console.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"

namespace orv::binding {

namespace {

class PythonWriter : public console::Writer {
public:
    // Made under a lock of the core, the text reaches sys.stdout (the application's own
    // object, often) once the thread holds none, in order with the thread's records.
    void write(std::string_view text) override {
        if (deferred_work::mustWait()) {
            deferred_work::queue(
                [kept = std::string(text)](deferred_work::Delivery) { writeNow(kept); },
                text.size());
            stopPoint();  // as a write to sys.stdout let a signal handler run
            return;
        }
        writeNow(text);
    }

private:
    static void writeNow(std::string_view text) {
        if (!pythonUsable()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return;
        }
        orv::binding::GilHeld gil;
        py::object out = attrOf(importModule("sys"), "stdout");
        if (out.is_none()) return;
        methodOf(out, "write")(textToPython(text));
    }
};

}  // namespace

void installPythonConsole(py::module_& m) {
    console::setWriter(std::make_shared<PythonWriter>());
    atPythonExit(m, "_restore_cpp_console", [] { console::setWriter(nullptr); });
}

}  // namespace orv::binding
