#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "orv/update/fpga_link.hpp"
#include "support/released.hpp"

namespace py = pybind11;

namespace orv::binding {

// A failure raised by an application's connection object while the core ran. Its text is
// the Python error's own (what a log line or a result message shows); `rethrowOriginal`
// raises the Python error itself again at the binding's edge, so it reaches the caller
// unchanged.
class HostLinkFailure : public std::runtime_error {
public:
    HostLinkFailure(const std::string& text, std::exception_ptr original)
        : std::runtime_error(text), original_(std::move(original)) {}
    [[noreturn]] void rethrowOriginal() const { std::rethrow_exception(original_); }

private:
    std::exception_ptr original_;
};

// The link the FPGA tool uses for `connection`: a `_TCPConn` of exactly the bound class is
// used natively; any other object (a Python subclass included, whose overrides must run)
// through its methods called by name.
std::shared_ptr<update::FpgaLink> fpgaLinkFor(const py::object& connection);

// Runs `call` with the GIL released; a failure of the application's connection object comes
// out as the Python error it raised.
template <class F>
auto withoutGil(F&& call) {
    try {
        return released(std::forward<F>(call));
    } catch (const HostLinkFailure& failure) {
        failure.rethrowOriginal();
    }
}

}  // namespace orv::binding
