/*
 * Sends the core's console text to Python's sys.stdout while the interpreter is usable and to C's
 * stdout otherwise, until an exit hook removes the writer.
 */
#include "console_bridge.hpp"

#include <cstdio>
#include <string>

#include "orv/log/console.hpp"
#include "python_call.hpp"
#include "python_lifetime.hpp"
#include "support/gil.hpp"

namespace orv::binding {

namespace {

class PythonWriter : public console::Writer {
public:
    void write(std::string_view text) override {
        if (!pythonUsable()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return;
        }
        orv::binding::GilHeld gil;
        // Looked up at each write, so a sys.stdout replaced later is followed; None drops the
        // text.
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
