/*
 * Binds the update's image transfer and the host firewall probe to Python. transmitLoadedImage
 * gathers the header fields, image bytes and settings with the GIL held, then runs dfu::transmit
 * without it; bindTransmit installs it as the transmit method of QEXDFU. registerUpdateTransfer
 * also adds getCurrentFirewall and, under `testing`, setters that replace what the probe sees of
 * the host. QEXDFU and `testing` must already exist on the module when it runs. Progress calls and
 * a substitute command runner enter Python from released code, so they take the GIL themselves.
 */
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "host_calls/python_call.hpp"
#include "orv/service/text_arg.hpp"
#include "orv/update/command_runner.hpp"
#include "orv/update/firewall_probe.hpp"
#include "orv/update/image_transfer.hpp"
#include "register.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "update/update_docs.hpp"
#include "update/update_transfer.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// An integer, as operator.index() takes it.
int exitStatusOf(py::handle status) {
    // PyNumber_Index refuses a float or a str, so 0.0 is not taken for an exit status, while True
    // counts as 1.
    return static_cast<int>(int64Of(throughGate([&] { return PyNumber_Index(status.ptr()); })));
}

// A Python callable standing in for the host's tools: runner(argv, time_limit) returns
// (exit status, output); TimeoutError means the tool outlived the limit, OSError that it
// could not start.
class PyCommandRunner : public CommandRunner {
public:
    explicit PyCommandRunner(py::object runner) : runner_(std::move(runner)) {}
    ~PyCommandRunner() override {
        // The last owner may let go on a thread without the GIL. runner_ is emptied in the body
        // because members are destroyed after `gil` has gone; by then there is no reference left
        // to drop.
        orv::binding::GilHeld gil;
        runner_ = py::object();
    }

    CommandResult run(const std::vector<std::string>& argv, double time_limit) override {
        orv::binding::GilHeld gil;
        CommandResult result;
        try {
            py::tuple done = tupleOf(callPythonWith(runner_, py::cast(argv), time_limit));
            result.status = exitStatusOf(done[0]);
            py::object output = done[1];
            // A runner returning (0, b"on") gives status 0 and the output "on". Bytes are copied
            // untouched, and any other value goes through strOf.
            result.output =
                py::isinstance<py::bytes>(output) ? output.cast<std::string>() : strOf(output);
        } catch (const PythonError& e) {
            // Must be tested before OSError: TimeoutError is a subclass of it in Python, so the
            // other order would report a timeout as a tool that did not start.
            if (e.matches(PyExc_TimeoutError)) {
                result.outcome = CommandResult::Outcome::TimedOut;
            } else if (e.matches(PyExc_OSError)) {
                result.outcome = CommandResult::Outcome::NotStarted;
                result.reason = e.what();
            } else {
                // Other errors, such as a TypeError for a status that is no integer, are not
                // outcomes of the tool and go on to the caller.
                throw;
            }
        }
        return result;
    }

private:
    py::object runner_;
};

// Only what the transfer reads: the image bytes stay in `_image_data` and cross once.
Dict transferFields(const py::handle& dfu_struct) {
    Dict fields;
    // Something other than a dict gives no fields instead of an error, which leaves the transfer
    // to judge what is missing.
    if (!py::isinstance<py::dict>(dfu_struct)) return fields;
    py::dict d = py::reinterpret_borrow<py::dict>(dfu_struct);
    for (const char* key : {"header", "image_length", "image_hash"}) {
        const py::object name = textToPython(key);
        // An absent key is left out, so it stays distinct from a key that is present with the
        // value None.
        if (dictHas(d, name)) fields.set(Value(key), fromPython(itemOf(d, name)));
    }
    return fields;
}

tftp::Progress progressCalls(const py::object& callback) {
    // An empty Progress holds no lambda, so nothing takes the GIL for reports without a listener.
    if (callback.is_none()) return {};
    return [callback](std::uint64_t done, std::uint64_t total) {
        orv::binding::GilHeld gil;
        callPythonWith(callback, done, total);
    };
}

}  // namespace

RetType transmitLoadedImage(const std::string& address, const py::handle& dfu_struct,
                            const py::handle& image_data, const py::object& check_firewall,
                            const py::object& timeout, const py::object& progress_callback) {
    const Dict fields = transferFields(dfu_struct);
    // The image holds a pointer to `fields`, which therefore has to live until transmit returns.
    dfu::LoadedImage image{address, &fields, std::nullopt};
    // Without bytes `data` stays nullopt, which the transfer can tell from an image of zero
    // length.
    if (py::isinstance<py::bytes>(image_data)) {
        char* bytes = nullptr;
        Py_ssize_t size = 0;
        PyBytes_AsStringAndSize(image_data.ptr(), &bytes, &size);
        image.data = std::string_view(bytes, static_cast<std::size_t>(size));
    }
    dfu::TransferSettings settings;
    settings.checkFirewall = truthy(check_firewall);
    settings.timeout = fromPython(timeout);
    settings.progress = progressCalls(progress_callback);
    // image.data points into the bytes object without copying it. This reference keeps that buffer
    // alive if another thread replaces `_image_data` during the transfer.
    py::object keep_alive = py::reinterpret_borrow<py::object>(image_data);
    // Declared last so that it is destroyed first: the GIL is back before `keep_alive` and the
    // callback in `settings` drop their references.
    orv::binding::GilReleased release;
    return dfu::transmit(image, settings);
}

namespace {

// QEXDFU.transmit, read from the object as Python code sees it (its attributes may have been
// replaced or changed in place by the caller).
void bindTransmit(py::module_& m) {
    py::object cls = m.attr("QEXDFU");
    cls.attr("transmit") = py::cpp_function(
        [](const py::object& self, const py::object& check_firewall, const py::object& timeout,
           const py::object& progress_callback) {
            // Python stores the attribute `__address` of a class QEXDFU under this mangled name.
            // The mangling happens when Python source is compiled, so C++ has to spell it out.
            const std::string address = strOf(attrOf(self, "_QEXDFU__address"));
            return transmitLoadedImage(address, attrOf(self, "_dfu_struct"),
                                       attrOf(self, "_image_data"), check_firewall, timeout,
                                       progress_callback);
        },
        py::name("transmit"), py::is_method(cls), py::arg("check_firewall") = true,
        py::arg("timeout") = 14, py::arg("progress_callback") = py::none(), docs::update::transmit);
}

}  // namespace

void registerUpdateTransfer(py::module_& m) {
    bindTransmit(m);
    m.def(
        "getCurrentFirewall",
        [](const py::object& address) {
            // Every check is of this host; the address is only checked for its type.
            requireText(fromPython(address), "address");
            Dict found;
            {
                // The block ends the release before toPython builds the dict, which needs the GIL;
                // `found` is declared outside so that it survives the block.
                orv::binding::GilReleased release;
                found = firewall::probe(firewall::currentHost());
            }
            return toPython(Value(std::move(found)));
        },
        py::arg("address") = "127.0.0.1", docs::update::getCurrentFirewall);

    // The setters below act on the whole process, not on one instrument, and an override stays
    // until the same setter is called with None.
    py::module_ t = m.attr("testing");
    t.def(
        "use_platform_name",
        [](std::optional<std::string> name) { firewall::setPlatformName(name); },
        py::arg("name").none(true), "The system name the firewall probe sees; None: the real one.");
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
