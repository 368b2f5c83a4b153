/*
 * Exposes the core's Device to Python as a class that can be called directly or derived from, with
 * a live view of its command table, a method decorator and the lookup from device type to driver
 * class. Sends, version reads, the FPGA check and table entries called as methods convert their
 * arguments first and then run inside device::asOperation, while fields and the comparing checks
 * call the core directly. Steps the base runs itself go out through PyDevice, which prefers a
 * Python override, and come back through super(). registerDevice ties the pieces together and
 * expects the enums and the `testing` submodule to be on the module already.
 */
#include <pybind11/stl.h>

#include <functional>

#include "drivers/device_binding.hpp"
#include "drivers/device_docs.hpp"
#include "host_calls/python_call.hpp"
#include "links/py_device_link.hpp"
#include "objects/kept_objects.hpp"
#include "objects/method_decorator.hpp"
#include "objects/native_part.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/service/device.hpp"
#include "orv/service/device_angles.hpp"
#include "orv/service/device_registry.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/clamped_int.hpp"
#include "values/exact_str.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// Becomes Device.__module__ and goes to the decorator binding, so Python sees the path users
// import from, not the extension the class is registered on.
constexpr const char* kModule = "orvcore.qexdev.device";

// Lets a Python class derive from Device and override the steps the base runs itself.
class PyDevice : public Device, public py::trampoline_self_life_support {
public:
    using Device::Device;
    // (pybind11's override macros would take the GIL with a scope of their own.)
    void initDevCmd() override {
        {
            // The block ends before the base step runs, so the GIL taken here is not held through
            // the core's work. `step` is destroyed inside the block too, because dropping a Python
            // reference needs the GIL.
            orv::binding::GilHeld gil;
            if (py::function step = pythonStep("_initDevCmd")) {
                callPythonWith(step);
                return;
            }
        }
        Device::initDevCmd();
    }
    // Same path as initDevCmd, but with a result: an override's return value must be turned into a
    // core RetType, and that happens while the GIL is still held. The base version runs after the
    // block has released it.
    RetType instanceInit(const Value& is_custom_calibration) override {
        {
            orv::binding::GilHeld gil;
            if (py::function step = pythonStep("_instanceInit")) {
                return retTypeFrom(callPythonWith(step, is_custom_calibration), "_instanceInit");
            }
        }
        return Device::instanceInit(is_custom_calibration);
    }

private:
    // The Python class's own `name`, empty where it has none. Needs the GIL.
    py::function pythonStep(const char* name) const {
        // The cast makes pybind11 search by Device, the type the class is bound under. An empty
        // function tests false, which is what sends both callers on to the base version.
        return py::get_override(static_cast<const Device*>(this), name);
    }
};

// `_cmd_list` as Python sees it: a live mapping name -> (word, reply type).
struct CommandTableView {
    // Shared ownership: a view that outlives the caller's own reference to the driver still points
    // at a live table.
    std::shared_ptr<Device> device;
    // Asked of the device on each use and not cached, so edits through one view show up in every
    // other view of the same device.
    CommandTable& table() const { return device->cmdList(); }
};

// Word first, reply type second, the order entryFromPython reads them in.
py::tuple entryTuple(const CommandEntry& entry) {
    return py::make_tuple(device::entryWord(entry), enums::member(entry.rsp));
}

// Accepts a tuple or a list of exactly two items. Every refusal is the same TypeError, and it is
// thrown before the caller touches the table.
CommandEntry entryFromPython(const py::object& value) {
    const auto refuse = [] { return TypeError("a command entry is a (word, RspType) pair"); };
    if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value)) throw refuse();
    // The length is tested before item 1 is fetched, so a one-item tuple gets the TypeError below
    // and not an index error.
    auto rsp = lengthOf(value) == 2 ? enums::fromPython(itemOf(value, 1)) : std::nullopt;
    // The enum's type is compared as well as its presence: a member of another enum could carry
    // the same integer and would otherwise pass the cast to RspType.
    if (!rsp || rsp->type != &EnumTraits<RspType>::type()) throw refuse();
    const py::object word = itemOf(value, 0);
    if (!py::isinstance<py::str>(word) && !py::isinstance<py::bytes>(word)) throw refuse();
    return device::entryFromWord(word, static_cast<RspType>(rsp->value));
}

// Worded as Python words it: type `Foo` and name `bar` give "'Foo' object has no attribute 'bar'".
std::string missingAttribute(const py::handle& self, const std::string& name) {
    return "'" + typeNameOf(self) + "' object has no attribute '" + name + "'";
}

// A command-table entry called as a method: no argument, or one whose text follows the
// entry's word; `user_delay` goes to the link.
py::cpp_function entryMethod(std::shared_ptr<Device> device, std::string name) {
    // The lambda owns its device and name, since Python may keep the method long after this call.
    // It holds the entry's name and not the entry, so the entry is resolved when the method is
    // called.
    return py::cpp_function(
        [device, name](const py::object& param, const py::object& user_delay) {
            // Both arguments are converted before asOperation starts, so a bad delay raises
            // without an operation having begun. An omitted delay stays empty and is passed on as
            // such.
            Value arg = fromPython(param);
            std::optional<double> delay;
            if (!user_delay.is_none()) delay = floatFrom(user_delay);
            return device::asOperation(*device,
                                       [&] { return device->invokeEntry(name, arg, delay); });
        },
        py::name(name.c_str()), py::arg("param") = py::none(), py::kw_only(),
        py::arg("user_delay") = py::none());
}

// Bound as __getattr__, which Python calls only after normal lookup has failed, so a real method
// or field wins over a table entry of the same name. Failures must be AttributeError, because
// hasattr() and getattr() with a default rely on that type.
py::object entryLookup(const py::object& self, const std::string& name) {
    std::shared_ptr<Device> device;
    try {
        // `self` arrives as a plain object so that this cast can fail here and be translated. A
        // Device parameter would make pybind11 raise its own TypeError.
        device = self.cast<std::shared_ptr<Device>>();
    } catch (const py::cast_error&) {
        throw py::attribute_error(missingAttribute(self, name));  // not constructed yet
    }
    // Without this test every misspelt attribute would come back as a callable and fail only when
    // called.
    if (!device || !device->cmdList().contains(name)) {
        throw py::attribute_error(missingAttribute(self, name));
    }
    return entryMethod(device, name);
}

// The base's versions, reachable from a Python override through super().
void bindOverridable(py::class_<Device, PyDevice, py::smart_holder>& cls) {
    // The qualified call skips virtual dispatch. A plain d.initDevCmd() would enter PyDevice,
    // which looks for the Python override again, the very code that is calling super().
    cls.def(
        "_initDevCmd", [](Device& d) { d.Device::initDevCmd(); }, device_docs::kInitDevCmd);
    // Qualified for the same reason. A Python caller may leave out the argument and gets False,
    // while the core passes it explicitly.
    cls.def(
        "_instanceInit",
        [](Device& d, const Value& is_custom) { return d.Device::instanceInit(is_custom); },
        py::arg("is_custom_calibration") = false, device_docs::kInstanceInit);
}

// Each runs as one operation of the device (device::asOperation).
void bindSending(py::class_<Device, PyDevice, py::smart_holder>& cls) {
    cls.def(
        "_sendCMD",
        [](Device& d, const Value& cmd, const Value& rsp_type, const py::object& apply) {
            // Truth testing can run a caller's __bool__, so it is done before the operation
            // starts.
            const bool apply_sending = truthy(apply);
            // Checked by hand because the parameter is a general Value: an integer equal to a
            // member's number is refused, not converted.
            if (!rsp_type.isEnum<RspType>()) throw TypeError("rsp_type must be an RspType member");
            return device::asOperation(
                d, [&] { return d.sendCMD(cmd, rsp_type.as<RspType>(), apply_sending); });
        },
        py::arg("cmd"), py::arg("rsp_type") = enums::member(RspType::RSP_NONE),
        py::arg("apply_sending") = true, device_docs::kSendCMD);
    cls.def(
        "_invoke",
        [](Device& d, const py::object& name_arg) {
            // The name is checked outside the operation, so a wrong type raises before anything is
            // started.
            const std::string name = strArgument(name_arg, "name");
            return device::asOperation(d, [&] { return d.invoke(name); });
        },
        py::arg("name"), device_docs::kInvoke);
    // Shared wrapper for the calls that take no argument. The member pointer is captured by value
    // because the bound function outlives this helper, and std::invoke through it still dispatches
    // virtually where the member is virtual.
    auto operation = [&](const char* name, RetType (Device::*member)(), const char* doc) {
        cls.def(
            name,
            [member](Device& d) {
                return device::asOperation(d, [&] { return std::invoke(member, d); });
            },
            doc);
    };
    operation("queryFWVer", &Device::queryFWVer, device_docs::kQueryFWVer);
    operation("queryHWVer", &Device::queryHWVer, device_docs::kQueryHWVer);
    operation("_reboot", &Device::reboot, device_docs::kReboot);
}

// Checks the type before casting, so a wrong value gives an error naming `value` and VER and not
// pybind11's generic cast error.
VER versionField(const py::object& value) {
    if (!isInstanceOf<VER>(value)) throw argumentTypeError(value, "value", "VER");
    return value.cast<VER>();
}

void bindQueries(py::class_<Device, PyDevice, py::smart_holder>& cls) {
    cls.def(
        "checkFWVersion",
        [](const Device& d, const py::object& version) {
            // The argument goes through strOf and is parsed into a VER. The method is const and
            // runs outside asOperation, unlike checkFPGAVersion below.
            return d.checkFWVersion(VER(strOf(version)));
        },
        py::arg("version"), device_docs::kCheckFWVersion);
    cls.def(
        "checkHWVersion",
        [](const Device& d, const py::object& versions, const py::object& check_version) {
            // Must be a list: a lone string is iterable too and would otherwise be walked
            // character by character.
            requireType(versions, &PyList_Type, "versions");
            std::vector<VER> supported;
            const py::object walk = iterOf(versions);
            // Walks with a Python iterator and not by index, because strOf may run a caller's
            // __str__ that changes the list meanwhile. An empty result from nextOf marks the end,
            // so an empty list leaves `supported` empty.
            for (Py_ssize_t i = 0;; ++i) {
                const py::object version = nextOf(walk);
                if (!version) break;
                supported.emplace_back(strOf(version));
                betweenSteps(i);
            }
            std::optional<VER> checked;
            // None leaves `checked` empty, which the core receives as no version given.
            if (!check_version.is_none()) checked = VER(strOf(check_version));
            return d.checkHWVersion(supported, checked);
        },
        py::arg("versions"), py::arg("check_version") = py::none(), device_docs::kCheckHWVersion);
    cls.def(
        "checkFPGAVersion",
        [](Device& d, const py::object& version) {
            // Parsed before the operation, so malformed text fails without starting one.
            VER required(strOf(version));
            return device::asOperation(d, [&] { return d.checkFPGAVersion(required); });
        },
        py::arg("version"), device_docs::kCheckFPGAVersion);
    cls.def(
        "_checkState",
        [](const Device& d, const Value& stage) {
            // Refuses plain integers and members of other enums, which keeps the
            // as<DevInitState>() below valid.
            if (!stage.isEnum<DevInitState>()) {
                throw TypeError("stage must be a DevInitState member");
            }
            return d.checkState(stage.as<DevInitState>());
        },
        py::arg("stage"), device_docs::kCheckState);
    cls.def(
        "_getCurrentDevClassInfo",
        [](const py::object& self) {
            // Uses the object's actual type, not Device: for an instance of class `Foo` defined in
            // module `pkg.drv` the result is ('pkg.drv', 'Foo').
            py::handle type = py::type::handle_of(self);
            return py::make_tuple(attrOf(type, "__module__"), attrOf(type, "__name__"));
        },
        device_docs::kGetCurrentDevClassInfo);
}

// The direction conversions every driver may use, in degrees.
void bindAngles(py::class_<Device, PyDevice, py::smart_holder>& cls) {
    // As the host's math functions take them: a number, else TypeError.
    auto real = [](const Value& v) {
        // The lambda holds no state and is copied into each binding below, since those outlive
        // this function.
        if (!v.isNumber()) throw TypeError("must be real number, not " + v.typeName());
        return v.asFloat();
    };
    // Returns the tuple in the order (theta, phi); the next binding is the reverse conversion and
    // returns (azimuth, elevation).
    cls.def(
        "_convert_azel_to_thetaphi",
        [real](const Device&, const Value& azimuth, const Value& elevation) {
            auto [theta, phi] = angles::azElToThetaPhi(real(azimuth), real(elevation));
            return py::make_tuple(theta, phi);
        },
        py::arg("azimuth"), py::arg("elevation"), device_docs::kAzElToThetaPhi);
    cls.def(
        "_convert_thetaphi_to_azel",
        [real](const Device&, const Value& theta, const Value& phi) {
            auto [azimuth, elevation] = angles::thetaPhiToAzEl(real(theta), real(phi));
            return py::make_tuple(azimuth, elevation);
        },
        py::arg("theta"), py::arg("phi"), device_docs::kThetaPhiToAzEl);
    cls.def(
        "_get_max_theta_at_phi",
        [real](const Device&, const Value& az_max, const Value& el_max, const Value& phi) {
            return angles::maxThetaAtPhi(real(az_max), real(el_max), real(phi));
        },
        py::arg("az_max"), py::arg("el_max"), py::arg("phi"), device_docs::kMaxThetaAtPhi);
}

void bindFields(py::class_<Device, PyDevice, py::smart_holder>& cls) {
    cls.def_property_readonly("sn", &Device::sn, device_docs::kSn);
    cls.def_property_readonly(
        "address", [](const Device& d) { return d.address(); }, device_docs::kAddress);
    cls.def_property_readonly("devtype", &Device::devtype, device_docs::kDevtype);
    // The link is converted in both directions, so Python works with its own form of it and the
    // device with the core's.
    cls.def_property(
        "connection", [](const Device& d) { return deviceLinkToPython(d.connection()); },
        [](Device& d, const py::object& conn) { d.setConnection(deviceLinkFromPython(conn)); },
        device_docs::kConnection);
    cls.def_property_readonly("is_web_mode", &Device::isWebMode, device_docs::kIsWebMode);
    // logging.getLogger returns the same object for the same name, so Python code reading
    // `_logger` shares the logger registered under the core logger's name.
    cls.def_property_readonly("_logger", [](const Device& d) {
        return callPythonWith(attrOf(importModule("logging"), "getLogger"), d.logger().name());
    });
    // The setter takes a general Value and refuses whatever is not a DevInitState member, so a
    // bare integer cannot be stored as a state.
    cls.def_property(
        "_dev_state", [](const Device& d) { return enums::member(d.devState()); },
        [](Device& d, const Value& state) {
            if (!state.isEnum<DevInitState>()) throw TypeError("a DevInitState member is needed");
            d.setDevState(state.as<DevInitState>());
        });
    // The interface is optional in the core; an unset one reads as None.
    cls.def_property_readonly("_dev_interface", [](const Device& d) -> py::object {
        return d.devInterface() ? enums::member(*d.devInterface()) : py::none();
    });
    // Typed fields: a value of another type is refused in Python's words, a flag taken by its
    // truth as Python code reading it would take it.
    cls.def_property("_fw_ver", &Device::fwVer,
                     [](Device& d, const py::object& value) { d.setFwVer(versionField(value)); });
    cls.def_property("_hw_ver", &Device::hwVer,
                     [](Device& d, const py::object& value) { d.setHwVer(versionField(value)); });
    cls.def_property(
        "_is_custom_calibration", &Device::isCustomCalibration,
        [](Device& d, const py::object& value) { d.setCustomCalibration(truthy(value)); });
    cls.def_property("_cmd_ending", &Device::cmdEnding, [](Device& d, const py::object& value) {
        d.setCmdEnding(strArgument(value, "value"));
    });
    // Takes `self` as a Python object because the view needs a shared owner of the device, which a
    // Device reference could not give. Each read makes a new view onto the same table.
    cls.def_property_readonly("_cmd_list", [](const py::object& self) {
        return CommandTableView{heldObject<Device>(self)};
    });
}

}  // namespace

// The view keeps its driver: a Python driver's view keeps the driver object.
template <>
struct KeptBy<CommandTableView> : KeptByCore {
    // Reports the device to the collector's walk, so the cycle made when a driver stores its own
    // view can be seen. The specialization has to stand before bindCommandTable, which uses
    // seenByCollector on this type, and outside the unnamed namespace; hence the break between the
    // two.
    static void core(const CommandTableView& view, KeptWalk& walk) { walk.part(view.device); }
};

namespace {

void bindCommandTable(py::module_& m) {
    using Class = py::class_<CommandTableView>;
    Class(m, "_CommandTable", seenByCollector<Class>())
        .def("__getitem__",
             [](const CommandTableView& v, const std::string& name) {
                 // find() gives null for an unknown name, which becomes a KeyError as with a dict.
                 const CommandEntry* entry = v.table().find(name);
                 if (!entry) throw py::key_error(name);
                 return entryTuple(*entry);
             })
        .def("__setitem__",
             [](const CommandTableView& v, const std::string& name, const py::object& value) {
                 // The value is converted before set() runs, so a malformed entry raises and
                 // leaves the table as it was.
                 v.table().set(name, entryFromPython(value));
             })
        .def("__delitem__",
             [](const CommandTableView& v, const std::string& name) { v.table().erase(name); })
        .def("__contains__",
             [](const CommandTableView& v, const py::object& name) {
                 // The parameter is a general object so that `5 in table` answers False, as a dict
                 // would, and does not raise. The type test must come first because the cast
                 // throws for other types.
                 return py::isinstance<py::str>(name) &&
                        v.table().contains(name.cast<std::string>());
             })
        .def("__len__", [](const CommandTableView& v) { return v.table().size(); })
        .def("keys",
             [](const CommandTableView& v) {
                 // A list filled up front, not a live dict view: code may add or delete entries
                 // while looping over it. __iter__ walks this same list.
                 py::list names;
                 for (const auto& item : v.table().items()) names.append(item.first);
                 return names;
             })
        .def("items",
             [](const CommandTableView& v) {
                 py::list items;
                 for (const auto& [name, entry] : v.table().items()) {
                     items.append(py::make_tuple(name, entryTuple(entry)));
                 }
                 return items;
             })
        .def("__iter__", [](const py::object& self) { return iterOf(methodOf(self, "keys")()); })
        .def("__repr__", [](const py::object& self) {
            // Built through items() into a real dict, so the view prints in dict form with (word,
            // reply type) tuples as values.
            const py::dict items = dictOf(methodOf(self, "items")());
            return throughGate([&] { return PyObject_Repr(items.ptr()); });
        });
}

// A decorator: the wrapped driver method is refused while custom calibration is in use.
struct CustomCalibrationGuard : DecoratedFunction {};

void bindGuard(py::module_& m) {
    bindMethodDecorator<CustomCalibrationGuard>(
        m, "_CustomCalibrationGuard", "deny_when_custom_calibration", kModule,
        [](const CustomCalibrationGuard& g, py::args args, py::kwargs kwargs) {
            // When a decorated method is called, the first positional argument is the driver. A
            // call with no arguments or another first object is passed straight on to the
            // function.
            if (args.size() > 0 && isInstanceOf<Device>(args[0])) {
                const Device& device = args[0].cast<const Device&>();
                const std::string name = strOf(attrOf(g.func, "__name__"));
                // An empty result means the call may go ahead. A refusal is handed back as the
                // call's return value, not raised, and the wrapped function is not run.
                if (auto refusal = device.refuseWhenCustomCalibration(name)) {
                    return py::cast(*refusal);
                }
            }
            return callPython(g.func, args, kwargs);
        },
        device_docs::kDenyWhenCustomCalibration);
}

void bindRegistry(py::module_& m) {
    m.def(
        "getDevClassInfo",
        [](const py::object& dev_type) {
            // The registry stores names only. The module is imported here, on request, so
            // registering a driver type does not load its module.
            DevClassInfo info = device_registry::lookup(wholeIntOf(dev_type));
            py::object module =
                callPythonWith(attrOf(importModule("importlib"), "import_module"), info.module);
            // The first item is the imported module object, the second the class name as text; the
            // caller fetches the class itself.
            return py::make_tuple(module, info.className);
        },
        py::arg("dev_type"), device_docs::kGetDevClassInfo);
    // The submodule must exist by now, as this code looks it up and does not create it. An
    // override set through it is undone with reset_device_classes.
    py::module_ testing = m.attr("testing");
    testing.def(
        "use_device_class",
        [](std::int64_t dev_type, const std::string& module, const std::string& class_name) {
            device_registry::overrideForTesting(dev_type, {module, class_name});
        },
        py::arg("dev_type"), py::arg("module"), py::arg("class_name"),
        "Serves a device type with a driver class of the test's own.");
    testing.def("reset_device_classes", &device_registry::clearTestOverrides);
}

}  // namespace

void registerDevice(py::module_& m) {
    bindCommandTable(m);
    // The enums must be registered before this point: their docs are set here, and bindSending
    // evaluates its RSP_NONE default while binding, not at call time.
    m.attr("DevInitState").doc() = device_docs::kDevInitState;
    m.attr("QEXDevType").doc() = device_docs::kQEXDevType;
    using Class = py::class_<Device, PyDevice, py::smart_holder>;
    Class cls(m, "Device", seenByCollector<Class>(), device_docs::kDevice);
    cls.attr("__module__") = kModule;
    cls.def(py::init([](const py::object& sn, const py::object& address, const py::object& devtype,
                        const py::object& connection, const py::object& devinterface) {
                // Builds a PyDevice even for a plain Device, so the virtual steps pass through the
                // override lookup whatever the Python class is. pybind11 takes ownership of the
                // pointer.
                return new PyDevice(
                    device::argsFromPython(sn, address, devtype, connection, devinterface));
            }),
            py::arg("sn"), py::arg("address"), py::arg("devtype"), py::arg("connection"),
            py::arg("devinterface") = py::none());
    device::installTwoPhaseInit(cls);
    bindOverridable(cls);
    bindSending(cls);
    bindQueries(cls);
    bindAngles(cls);
    bindFields(cls);
    // A fallback for names that nothing bound on the class answers.
    cls.def("__getattr__", &entryLookup, py::arg("name"), device_docs::kEntryLookup);
    device::bindPickling<PyDevice>(cls);
    bindGuard(m);
    bindRegistry(m);
}

}  // namespace orv::binding
