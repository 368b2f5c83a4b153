#include "console_bridge.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include "orv/base/console.hpp"

namespace orv::binding {

namespace {

std::atomic<bool> pythonGone{false};

class PythonWriter : public console::Writer {
public:
    void write(std::string_view text) override {
        if (pythonGone.load() || !Py_IsInitialized() || _Py_IsFinalizing()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return;
        }
        py::gil_scoped_acquire gil;
        py::object out = py::module_::import("sys").attr("stdout");
        if (out.is_none()) return;
        out.attr("write")(py::str(text.data(), text.size()));
    }
};

}  // namespace

void installPythonConsole(py::module_& m) {
    console::setWriter(std::make_shared<PythonWriter>());
    m.def("_restore_cpp_console", [] {
        pythonGone = true;
        console::setWriter(nullptr);
    });
    py::module_::import("atexit").attr("register")(m.attr("_restore_cpp_console"));
}

}  // namespace orv::binding
