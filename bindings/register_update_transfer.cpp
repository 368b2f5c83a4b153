/*
 * Binds the firewall probe for Python, along with test hooks that replace the platform name, the
 * os-release paths and the command runner it works with. The probe runs without the GIL, so a
 * Python runner installed through the hooks takes the GIL back for each command and translates the
 * callable's return value or exception into a CommandResult.
 */
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "orv/update/command_runner.hpp"
#include "orv/update/firewall_probe.hpp"
#include "register.hpp"
#include "value_caster.hpp"

namespace orv::binding {

namespace {

// A Python callable standing in for the host's tools: runner(argv, time_limit) returns
// (exit status, output); TimeoutError means the tool outlived the limit, OSError that it
// could not start.
class PyCommandRunner : public CommandRunner {
public:
    explicit PyCommandRunner(py::object runner) : runner_(std::move(runner)) {}
    ~PyCommandRunner() override {
        // The last owner may let go on a thread that does not hold the GIL.
        py::gil_scoped_acquire gil;
        // Dropped here by hand: members are destroyed after this body, when the GIL guard is
        // already gone.
        runner_ = py::object();
    }

    CommandResult run(const std::vector<std::string>& argv, double time_limit) override {
        py::gil_scoped_acquire gil;
        CommandResult result;
        try {
            // The conversion accepts any iterable, so a list such as [0, "active"] works as well
            // as a tuple.
            py::tuple done = runner_(py::cast(argv), time_limit);
            result.status = done[0].cast<int>();
            py::object output = done[1];
            // Bytes are kept as they are; anything else goes through str(), so None becomes the
            // text "None".
            result.output = py::isinstance<py::bytes>(output) ? output.cast<std::string>()
                                                              : py::str(output).cast<std::string>();
        } catch (py::error_already_set& e) {
            // Must be tested before OSError: TimeoutError is a subclass of it, and a timeout would
            // otherwise be reported as NotStarted.
            if (e.matches(PyExc_TimeoutError)) {
                result.outcome = CommandResult::Outcome::TimedOut;
            } else if (e.matches(PyExc_OSError)) {
                result.outcome = CommandResult::Outcome::NotStarted;
                result.reason = py::str(e.value()).cast<std::string>();
            } else {
                // Any other Python exception leaves run unchanged instead of being turned into an
                // outcome.
                throw;
            }
        }
        return result;
    }

private:
    py::object runner_;
};

}  // namespace

void registerUpdateTransfer(py::module_& m) {
    m.def(
        "getCurrentFirewall",
        [](const py::object&) {
            Dict found;
            {
                // Covers both the host lookup and the probe; found is declared outside the block
                // so that its conversion to Python happens with the GIL held again.
                py::gil_scoped_release release;
                found = firewall::probe(firewall::currentHost());
            }
            return toPython(Value(std::move(found)));
        },
        py::arg("address") = "127.0.0.1",
        "Whether the host's firewall is on, as a dict of flags; `address` does not change the "
        "answer, every check is of this host.");

    // Raises AttributeError unless registerTesting has already created the submodule.
    py::module_ t = m.attr("testing");
    t.def(
        "use_platform_name",
        [](std::optional<std::string> name) { firewall::setPlatformName(name); },
        py::arg("name").none(true), "The system name the firewall probe sees; None: the real one.");
    // An empty list is not None: it arrives as a present but empty list of files.
    t.def(
        "use_os_release_files",
        [](std::optional<std::vector<std::string>> files) { firewall::setOsReleaseFiles(files); },
        py::arg("files").none(true),
        "Where the probe looks for os-release; None: the standard files.");
    t.def(
        "use_command_runner",
        [](py::object runner) {
            firewall::setCommandRunner(
                runner.is_none() ? nullptr : std::make_shared<PyCommandRunner>(runner));
        },
        py::arg("runner").none(true),
        "runner(argv, time_limit) -> (status, output) runs the probe's tools; None: the real "
        "ones.");
}

}  // namespace orv::binding
