/*
 * Carries driver objects across the border between Python and the core: it checks constructor
 * arguments into a DeviceArgs, wraps `__init__` and `__setstate__`, and writes a device to a state
 * dict and reads it back. Restoring goes in two steps: argsFromState yields what a device is built
 * from, and restoreBase then fills in the rest. Python overrides are installed after the wrapped
 * call, once the C++ object exists. The keys baseState writes, the list in argsFromState and the
 * reads in both restoring functions must stay in step.
 */
#include "drivers/device_binding.hpp"

#include <iterator>

#include "host_calls/python_overrides.hpp"
#include "links/py_device_link.hpp"
#include "orv/pysem/errors.hpp"
#include "shared_types/py_enums.hpp"
#include "support/gil.hpp"
#include "values/clamped_int.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding::device {

namespace {

// The enum's descriptor is compared by address, so a member of another enum is refused even if its
// integer would fit. None becomes an empty optional.
std::optional<DevInterface> interfaceArg(const py::object& devinterface) {
    if (devinterface.is_none()) return std::nullopt;
    auto member = enums::fromPython(devinterface);
    if (!member || member->type != &EnumTraits<DevInterface>::type()) {
        throw TypeError("devinterface must be a DevInterface member or None");
    }
    return static_cast<DevInterface>(member->value);
}

// A missing key is looked for first so that it raises the ValueError naming it. Passing None as
// `type` skips the type check, for items whose own conversion checks them afterwards.
py::object stateItem(const py::dict& state, const char* key, const py::handle& type) {
    const py::str name(key);
    if (!dictHas(state, name)) throw ValueError(std::string("device state lacks '") + key + "'");
    py::object item = itemOf(state, name);
    if (!type.is_none() && !isInstanceOf(item, type)) {
        throw TypeError(std::string("device state: '") + key + "' has an unexpected type");
    }
    return item;
}

// The type check is left out of stateItem because the member's enum is compared here, which also
// makes the cast of its integer to E valid.
template <OrvEnum E>
E enumItem(const py::dict& state, const char* key) {
    auto member = enums::fromPython(stateItem(state, key, py::none()));
    if (!member || member->type != &EnumTraits<E>::type()) {
        throw TypeError(std::string("device state: '") + key + "' has an unexpected type");
    }
    return static_cast<E>(member->value);
}

// These five are borrowed handles to Python's built-in types, which exist as long as the
// interpreter does, so no reference is taken.
const py::handle strType() { return reinterpret_cast<PyObject*>(&PyUnicode_Type); }
const py::handle intType() { return reinterpret_cast<PyObject*>(&PyLong_Type); }
const py::handle boolType() { return reinterpret_cast<PyObject*>(&PyBool_Type); }
const py::handle listType() { return reinterpret_cast<PyObject*>(&PyList_Type); }
const py::handle dictType() { return reinterpret_cast<PyObject*>(&PyDict_Type); }

// Reads back the (name, word, reply type) tuples that baseState writes. The table is built apart
// and returned whole, so a bad entry throws before the device's own table is replaced.
CommandTable tableFromState(const py::list& items) {
    CommandTable table;
    for (py::handle item : items) {
        // The order of the tests matters: the length is asked of a tuple alone, and item 0 is read
        // once there are known to be three.
        if (!py::isinstance<py::tuple>(item) || lengthOf(item) != 3 ||
            !py::isinstance<py::str>(itemOf(item, 0))) {
            throw TypeError("device state: 'cmd_list' has an unexpected entry");
        }
        auto rsp = enums::fromPython(itemOf(item, 2));
        if (!rsp || rsp->type != &EnumTraits<RspType>::type()) {
            throw TypeError("device state: 'cmd_list' has an unexpected reply type");
        }
        table.set(itemOf(item, 0).cast<std::string>(),
                  entryFromWord(itemOf(item, 1), static_cast<RspType>(rsp->value)));
    }
    return table;
}

}  // namespace

// bytesWord remembers which Python type the word came as, so a bytes word goes back as bytes and
// its content is not decoded as text.
py::object entryWord(const CommandEntry& entry) {
    if (entry.bytesWord) return py::bytes(entry.word);
    return textToPython(entry.word);
}

// The inverse of entryWord. Bytes are tested first and kept as they are, with the flag set; a str
// is stored as UTF-8 with the flag at its default.
CommandEntry entryFromWord(const py::handle& word, RspType rsp) {
    if (py::isinstance<py::bytes>(word)) return {word.cast<std::string>(), rsp, true};
    if (!py::isinstance<py::str>(word)) throw TypeError("a command word is str or bytes");
    return {word.cast<std::string>(), rsp};
}

DeviceArgs argsFromPython(const py::object& sn, const py::object& address,
                          const py::object& devtype, const py::object& connection,
                          const py::object& devinterface) {
    // The explicit test is needed because pybind11's cast to std::string would accept bytes as
    // well.
    if (!py::isinstance<py::str>(sn)) {
        throw TypeError("sn must be str, not " + fromPython(sn).typeName());
    }
    // Braces evaluate their items from left to right, so with several bad arguments the leftmost
    // is the one reported.
    return DeviceArgs{sn.cast<std::string>(), fromPython(address),
                      pysem::clampedInt(wholeIntOf(devtype)), deviceLinkFromPython(connection),
                      interfaceArg(devinterface)};
}

DeviceArgs positionalArgs(const std::string& cls, const py::args& args, const py::kwargs& kwargs,
                          const PositionalCount& count) {
    // The loop throws on its first pass, so it acts as a test for keywords that also names one. It
    // runs before the count is checked.
    for (auto item : kwargs) {
        throw TypeError(cls + ".__init__() got an unexpected keyword argument '" +
                        item.first.cast<std::string>() + "'");
    }
    // `self` is not counted. With takesInterface, 4 and 5 arguments pass and 3 or 6 are refused;
    // without it, 4 alone passes.
    const std::size_t most = count.takesInterface ? 5 : 4;
    if (args.size() < 4 || args.size() > most) {
        // `refuse` may throw an error of the caller's own; if it returns, the general TypeError
        // follows.
        if (count.refuse) count.refuse();
        throw TypeError(cls + ".__init__() takes " + (count.takesInterface ? "4 or 5" : "4") +
                        " positional arguments but " + std::to_string(args.size()) + " were given");
    }
    py::object devinterface = args.size() == 5 ? py::object(args[4]) : py::none();
    return argsFromPython(args[0], args[1], args[2], args[3], devinterface);
}

void installTwoPhaseInit(py::object cls, bool python_overrides) {
    // Read before it is replaced below, so the constructors must be bound by now. A second call
    // for the same class would wrap the wrapper and run completeConstruction twice.
    py::object construct = attrOf(cls, "__init__");
    py::handle bound_class = cls;
    // Named apart from "__init__" so pybind11 treats it as a plain method that calls the
    // real constructor rather than as a constructor itself.
    const py::cpp_function construct_device(
        [construct, bound_class, python_overrides](py::object self, py::args args,
                                                   py::kwargs kwargs) {
            // The real constructor comes first, as the cast to Device& needs the C++ object it
            // makes. The overrides follow before completeConstruction, so that the second phase
            // already runs with them in place.
            callPythonWith(construct, self, *args, **kwargs);
            if (python_overrides) installPythonOverrides(self, bound_class);
            Device& device = self.cast<Device&>();
            // The second phase may query the instrument (a driver that reads its versions
            // while it is built); overrides and Python links take the GIL back themselves.
            orv::binding::GilReleased release;
            // `device` was looked up while the GIL was still held. `release` takes the GIL back as
            // the lambda ends, also when this call throws.
            device.completeConstruction();
        },
        py::is_method(cls), py::name("construct_device"));
    setAttrOf(cls, "__init__", construct_device);
}

// Unpickling goes through `__setstate__` and not `__init__`, so the wrapper of installTwoPhaseInit
// does not run and the overrides are installed here. completeConstruction is not called on this
// path. `__setstate__` must be bound before this.
void installRestoredOverrides(py::object cls) {
    py::object restore = attrOf(cls, "__setstate__");
    py::handle bound_class = cls;
    const py::cpp_function restore_device(
        [restore, bound_class](py::object self, py::object state) {
            callPythonWith(restore, self, state);
            installPythonOverrides(self, bound_class);
        },
        py::is_method(cls), py::name("restore_device"));
    setAttrOf(cls, "__setstate__", restore_device);
}

void restoreSlotsWithState(py::object cls) {
    // The full qualification is needed: the bare name would find this function itself, which hides
    // the one in the outer namespace.
    orv::binding::restoreSlotsWithState(
        cls, {dictType(),
              "device state must be a pair: the base's dict, and the instance's fields as a dict "
              "or as a pair of dicts, fields and slots",
              "device state holds slots its class does not have"});
}

py::dict baseState(const Device& device) {
    py::list cmd_list;
    for (const auto& [name, entry] : device.cmdList().items()) {
        // The order in the tuple is what tableFromState reads by index: name, word, reply type.
        cmd_list.append(py::make_tuple(name, entryWord(entry), enums::member(entry.rsp)));
    }
    py::dict state;
    state["sn"] = device.sn();
    state["address"] = toPython(device.address());
    state["devtype"] = device.devtype();
    state["connection"] = deviceLinkToPython(device.connection());
    state["devinterface"] =
        device.devInterface() ? enums::member(*device.devInterface()) : py::none();
    state["dev_state"] = enums::member(device.devState());
    // Both versions are written as text, which restoreBase parses into VER again.
    state["fw_ver"] = device.fwVer().str();
    state["hw_ver"] = device.hwVer().str();
    state["is_custom_calibration"] = device.isCustomCalibration();
    state["cmd_ending"] = device.cmdEnding();
    state["cmd_list"] = cmd_list;
    // A driver's own state may sit behind core locks (its fast-beam tables).
    Dict extra;
    {
        // The inner block ends the release before toPython below, which builds Python objects and
        // needs the GIL.
        orv::binding::GilReleased release;
        extra = device.extraState();
    }
    state["extra"] = toPython(Value(std::move(extra)));
    return state;
}

DeviceArgs argsFromState(const py::dict& state) {
    static const char* const keys[] = {"sn",         "address",      "devtype",
                                       "connection", "devinterface", "dev_state",
                                       "fw_ver",     "hw_ver",       "is_custom_calibration",
                                       "cmd_ending", "cmd_list",     "extra"};
    // The count and the lookups by name together enforce the exact key set. Five keys are read
    // here and seven in restoreBase, twelve in all; with a misspelt key the count still fits, but
    // stateItem then finds the right name missing.
    if (lengthOf(state) != static_cast<Py_ssize_t>(std::size(keys))) {
        throw ValueError("device state holds keys it was not written with");
    }
    py::object devinterface = stateItem(state, "devinterface", py::none());
    // C++ does not fix the order in which these arguments are evaluated, so with several bad items
    // it is open which one the error names.
    return argsFromPython(stateItem(state, "sn", strType()),
                          stateItem(state, "address", py::none()),
                          stateItem(state, "devtype", intType()),
                          stateItem(state, "connection", py::none()), devinterface);
}

void restoreBase(Device& device, const py::dict& state) {
    // Each field is set as soon as it is read, so if a later item throws, the device keeps the
    // fields set before it.
    device.setDevState(enumItem<DevInitState>(state, "dev_state"));
    device.setFwVer(VER(stateItem(state, "fw_ver", strType()).cast<std::string>(), false));
    device.setHwVer(VER(stateItem(state, "hw_ver", strType()).cast<std::string>()));
    device.setCustomCalibration(truthy(stateItem(state, "is_custom_calibration", boolType())));
    device.setCmdEnding(stateItem(state, "cmd_ending", strType()).cast<std::string>());
    device.cmdList() = tableFromState(stateItem(state, "cmd_list", listType()));
    // Comes last, so a driver's own restore finds the base fields and the command table in place.
    device.restoreExtraState(fromPython(stateItem(state, "extra", dictType())).asDict());
}

}  // namespace orv::binding::device
