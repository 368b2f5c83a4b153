/*
 * Joins the core's update steps to Python: adapters let the core call Python connection and
 * service objects, and bindings start the steps from Python. Arguments become C++ values while the
 * interpreter lock is held, the step then runs through released(), and each adapter takes the lock
 * again for the length of one callback. Results are turned back into Python objects after the step
 * has ended. The methods are added to the existing QEXDFU class, so that class has to be
 * registered first.
 */
#include <memory>
#include <string>

#include "host_calls/python_call.hpp"
#include "objects/native_part.hpp"
#include "orv/update/dfu_command_line.hpp"
#include "orv/update/dfu_flow.hpp"
#include "orv/update/dfu_target.hpp"
#include "register.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "support/released.hpp"
#include "update/py_dfu.hpp"
#include "update/update_docs.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// The classes are read from the update module when used, so a caller (or a test) that
// replaced them there is obeyed.
py::object dfuModuleAttr(const char* name) { return attrOf(importModule("orvcore.QEXDFU"), name); }

// Looked up on each call and not kept, so a replaced RspType takes effect at once and no Python
// object outlives the interpreter in a static.
py::object rspString() { return attrOf(dfuModuleAttr("RspType"), "RSP_STRING"); }

// Lets the core use a Python connection object as its link. Every call into Python, the destructor
// included, takes the lock first, because the core runs these while the lock is released.
class PyLink : public update::DfuLink {
public:
    explicit PyLink(py::object link) : link_(std::move(link)) {}
    ~PyLink() override {
        orv::binding::GilHeld gil;
        // The reference is dropped here, under the lock. The member's own destructor runs after
        // `gil` is gone and then finds an empty object, so it touches no Python count.
        link_ = py::object();
    }
    bool initConnection() override {
        orv::binding::GilHeld gil;
        // The answer is judged by Python truth, so a connection may return something other than a
        // bool: None or 0 counts as failure, a non-empty object as success.
        return truthy(methodOf(link_, "initConnection")());
    }
    RetType sendCmd(const std::string& cmd) override {
        orv::binding::GilHeld gil;
        return retTypeFrom(methodOf(link_, "sendCmd")(cmd, rspString()), "sendCmd");
    }
    bool closeConnection() override {
        orv::binding::GilHeld gil;
        return truthy(methodOf(link_, "closeConnection")());
    }

private:
    py::object link_;
};

// The same arrangement as PyLink for a communication service: one Python object, locked for each
// call, with its answers read as RetType. The method name passed along with each answer says which
// call it came from.
class PyService : public update::DfuCommService {
public:
    explicit PyService(py::object service) : service_(std::move(service)) {}
    ~PyService() override {
        orv::binding::GilHeld gil;
        service_ = py::object();
    }
    RetType scanDevices() override {
        orv::binding::GilHeld gil;
        return retTypeFrom(methodOf(service_, "scanDevices")(), "scanDevices");
    }
    RetType connectDevice(const Value& sn, const Value& address) override {
        orv::binding::GilHeld gil;
        // The interface is fixed to LAN, so the core passes only the serial number and address.
        py::object lan = attrOf(dfuModuleAttr("DevInterface"), "LAN");
        return retTypeFrom(
            methodOf(service_, "connectDevice")(toPython(sn), toPython(address), lan),
            "connectDevice");
    }
    RetType sendDevice(const Value& sn, const std::string& cmd) override {
        orv::binding::GilHeld gil;
        return retTypeFrom(methodOf(service_, "sendDevice")(toPython(sn), cmd, rspString()),
                           "sendDevice");
    }
    RetType disConnDevice(const Value& sn) override {
        orv::binding::GilHeld gil;
        return retTypeFrom(methodOf(service_, "disConnDevice")(toPython(sn)), "disConnDevice");
    }

private:
    py::object service_;
};

// Gives the core its services and links without its knowing Python. It holds no state, so each
// binding makes one on the stack for the length of its call.
class PyPeers : public update::DfuPeers {
public:
    Value newService() override {
        orv::binding::GilHeld gil;
        // The new service is returned as a Value, a form the core can store and later pass back to
        // service() to be wrapped.
        return fromPython(callPythonWith(dfuModuleAttr("QEXCommService")));
    }
    std::shared_ptr<update::DfuCommService> service(const Value& held) override {
        orv::binding::GilHeld gil;
        // Each call makes a new wrapper around the service held in the Value; the wrapper owns
        // only its reference, so dropping it does not disconnect anything.
        return std::make_shared<PyService>(toPython(held));
    }
    std::unique_ptr<update::DfuLink> newLink(const std::string& address) override {
        orv::binding::GilHeld gil;
        return std::make_unique<PyLink>(callPythonWith(dfuModuleAttr("_TCPConn"), address));
    }
};

void bindFlow(py::module_& m) {
    py::object cls = m.attr("QEXDFU");
    // The function is set as an attribute on a finished class, so its name and its being a method
    // have to be given explicitly; without is_method it would not bind to the instance.
    cls.attr("setToDFUMode") = py::cpp_function(
        [](PyDfu& self, const py::object& cmd_list, const py::object& reboot_time) {
            const Value commands = fromPython(cmd_list);
            const Value wait = fromPython(reboot_time);
            PyPeers peers;
            Value before =
                released([&] { return update::setToDFUMode(self.core, peers, commands, wait); });
            // The conversion stands outside the released block because making Python objects needs
            // the lock.
            return toPython(before);
        },
        py::name("setToDFUMode"), py::is_method(cls), py::arg("cmd_list"),
        py::arg("reboot_time") = 8, docs::update::setToDFUMode);
    cls.attr("waitAndVerify") = py::cpp_function(
        [](PyDfu& self, const py::object& fw_ver_before, const py::object& wait_s) {
            const Value before = fromPython(fw_ver_before);
            const Value wait = fromPython(wait_s);
            PyPeers peers;
            return released([&] { return update::waitAndVerify(self.core, peers, before, wait); });
        },
        py::name("waitAndVerify"), py::is_method(cls), py::arg("fw_ver_before") = py::none(),
        py::arg("wait_s") = 12, docs::update::waitAndVerify);
    // Takes the instance as a Python object and not as PyDfu, because transmit has to be called by
    // name on it; a subclass's own transmit is then the one that runs.
    cls.attr("processDFUInDFUMode") = py::cpp_function(
        [owner = py::handle(cls)](py::object self_obj, const py::object& image_path,
                                  const py::object& fw_ver_before) {
            // With a plain object as its first argument, pybind11 does not check the type itself,
            // so the check comes before the cast.
            requireInstanceOf(self_obj, owner, "processDFUInDFUMode");
            PyDfu& self = self_obj.cast<PyDfu&>();
            const Value path = fromPython(image_path);
            const Value before = fromPython(fw_ver_before);
            // The count from before the run is the mark both later comparisons use to see whether
            // a new load was stored.
            const std::uint64_t loads = self.core.storedLoads();
            // The transfer reads the object as Python sees it: mirror the load first.
            auto transmit = [&]() -> RetType {
                // The core calls this from inside the released block, so the lock has to be taken
                // before the mirror and the Python call.
                orv::binding::GilHeld gil;
                if (self.core.storedLoads() != loads) self.mirrorLoad();
                return retTypeFrom(methodOf(self_obj, "transmit")(), "transmit");
            };
            PyPeers peers;
            RetType r = released([&] {
                return update::processDFUInDFUMode(self.core, peers, path, transmit, before);
            });
            // Needed as well as the mirror in `transmit`: a run can store a load and end without
            // calling transmit, and the attributes would then still show the old image.
            if (self.core.storedLoads() != loads) self.mirrorLoad();
            return r;
        },
        py::name("processDFUInDFUMode"), py::is_method(cls), py::arg("image_path"),
        py::arg("fw_ver_before") = py::none(), docs::update::processDFUInDFUMode);
}

// The command line's own steps; orvcore.QEXDFU gives them their module-level names.
void bindTargetSteps(py::module_& m) {
    m.def(
        "_dfu_parse_scan",
        [](py::list dev_list) {
            // The lines are copied out, given to the parser and written back afterwards.
            ValueList lines = fromPython(dev_list).items();
            ScanTable table = update::parseDfuScan(lines);
            // The caller's own list is emptied and refilled, not replaced, so other holders of it
            // see the lines as they stand after parsing. If parsing throws, the list is still
            // untouched.
            methodOf(dev_list, "clear")();
            for (const Value& line : lines) dev_list.append(toPython(line));
            py::dict out;
            for (const auto& [sn, e] : table.items()) {
                // Each serial number maps to (address, device type, in DFU mode); Python code
                // unpacks by position, so the order matters.
                out[textToPython(sn)] = py::make_tuple(e.address, e.devType, e.inDfu);
            }
            return out;
        },
        py::arg("dev_list"));
    m.def(
        "_dfu_find_target",
        [](const RetType& scan, const py::object& sn, const py::object& ip) {
            update::TargetSearch found =
                update::findTargetDevice(scan, fromPython(sn), fromPython(ip));
            // The first item tells an empty scan apart from a scan in which the target was not
            // found.
            return py::make_tuple(found.scanEmpty, toPython(found.target));
        },
        py::arg("scan"), py::arg("target_sn"), py::arg("target_ip"));
    m.def(
        "_dfu_post_check",
        [](const py::object& ip, const py::object& ver, const py::object& wait_s,
           const py::object& expected_ver) {
            // The address is turned into text before the lock is released, so an object that is
            // not a string is accepted too.
            const std::string address = strOf(ip);
            const Value before = fromPython(ver), wait = fromPython(wait_s),
                        expected = fromPython(expected_ver);
            PyPeers peers;
            const std::optional<update::ImageVersion> image = update::announcedVersion(expected);
            return released(
                [&] { return update::postDFUCheck(peers, address, before, wait, image); });
        },
        py::arg("target_ip"), py::arg("ver"), py::arg("wait_s") = 10,
        py::arg("expected_ver") = py::none());
    m.def(
        "_dfu_command_line",
        [](const py::object& dfu, const py::object& sn, const py::object& ip, std::size_t words,
           const std::string& help, bool progress_line) {
            // The fields are filled by position, so this order has to match the declaration of
            // DfuCommandLine.
            update::DfuCommandLine line{fromPython(dfu), fromPython(sn), fromPython(ip),
                                        words,           help,           progress_line};
            PyPeers peers;
            update::DfuRunEnd end =
                released([&] { return update::runDfuCommandLine(line, peers); });
            return py::make_tuple(end.status, end.atOnce);
        },
        py::arg("dfu"), py::arg("sn"), py::arg("ip"), py::arg("words"), py::arg("help"),
        py::arg("progress_line"));
}

}  // namespace

// bindFlow reads QEXDFU from the module, so registerDfu has to have run on the same module before
// this.
void registerDfuFlow(py::module_& m) {
    bindFlow(m);
    bindTargetSteps(m);
}

}  // namespace orv::binding
