/*
 * Exposes the update object to Python as QEXDFU, together with its enums and two download settings
 * used by tests. Calls convert their arguments first, run the core through released(), and then
 * bring the Python-side copies of the load result and image into line with the core. The collector
 * hooks report and drop the Python objects an instance keeps, so reference cycles can be freed.
 * registerDfu has to run before the flow methods are bound, because those are added to the class
 * made here.
 */
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "host_calls/python_call.hpp"
#include "objects/kept_objects.hpp"
#include "orv/update/dfu.hpp"
#include "orv/update/dfu_enums.hpp"
#include "orv/update/image_download.hpp"
#include "orv/update/image_url.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/released.hpp"
#include "update/py_dfu.hpp"
#include "update/update_docs.hpp"
#include "values/exact_str.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

using update::Dfu;

// Only `_image_data` is renewed here; `_dfu_struct` keeps its earlier value, unlike in
// checkHeader. The path is copied into a C++ string first, so the released part touches no Python
// object.
py::object parseFile(PyDfu& self, const py::object& img_path) {
    requireExactStr(img_path, "img_path");
    const std::string path = img_path.cast<std::string>();
    RetType r = released([&] { return self.core.parseDFUFile(path); });
    const bool loaded = r.ok();
    py::object out = retTypeToPython(r);
    // The image is taken from the converted result and not converted again, so the returned
    // RetData and `_image_data` share one bytes object. A failed parse leaves the old image in
    // place.
    if (loaded) self.takeImage(attrOf(out, "RetData"));
    return out;
}

py::object checkHeader(PyDfu& self, const py::object& image_path) {
    requireExactStr(image_path, "image_path");
    const Value path = fromPython(image_path);
    const std::uint64_t before = self.core.storedLoads();
    RetType r = released([&] { return self.core.checkDFUHeader(path); });
    // The counter, not the result code, decides: a load that was stored is mirrored even if the
    // check then fails. If it goes from 2 to 3 the attributes are renewed; if it stays at 2,
    // values assigned from Python remain.
    if (self.core.storedLoads() != before) self.mirrorLoad();
    return retTypeToPython(r);
}

py::object optionalVersion(const std::optional<VER>& v) {
    return v ? py::cast(*v) : py::object(py::none());
}

}  // namespace

// The load result and image are Python objects; the communication service is the caller's
// (often an application's own, which refers back to what keeps the update).
template <>
struct KeptBy<PyDfu> : KeptByCore {
    // Each Python object added to PyDfu has to be listed here and in clear(), or the collector
    // cannot see cycles through it.
    static void members(const PyDfu& dfu, MemberVisit& visit) {
        visit(dfu.dfuStruct);
        visit(dfu.imageData);
    }
    static void core(const PyDfu& dfu, KeptWalk& walk) { walk.value(dfu.core.commServ()); }
    static void clear(PyDfu& dfu, Cleared& out) {
        out.member(dfu.dfuStruct);
        out.member(dfu.imageData);
        // The service is handed to `out` before the core's own hold is emptied; in the other order
        // there would be nothing left to take.
        out.core().take(dfu.core.commServ());
        dfu.core.setCommServ(Value());
    }
};

namespace {

void bindDfu(py::module_& m) {
    using Class = py::class_<PyDfu, std::shared_ptr<PyDfu>>;
    // The KeptBy specialisation has to stand above this line, since seenByCollector relies on it.
    // Dynamic attributes let Python code set further names on an instance.
    Class cls(m, "QEXDFU", py::dynamic_attr(), seenByCollector<Class>(), docs::update::dfu);
    cls.attr("__module__") = ORV_DFU_MODULE;
    cls.def(py::init<const Value&, const Value&>(), py::arg("dfu_dev_info"),
            py::arg("comm_serv") = py::none());
    cls.def("_parseDFUFile", &parseFile, py::arg("img_path"));
    cls.def("checkDFUHeader", &checkHeader, py::arg("image_path"), docs::update::checkDFUHeader);
    // Reads the Python-side dict, so a value assigned to `_dfu_struct` shows here. Before the
    // first load that dict is empty and has no header.
    cls.def(
        "getParsedHeader", [](PyDfu& self) { return itemOf(self.dfuStruct, py::str("header")); },
        docs::update::getParsedHeader);
    // Python turns `__is_url` inside a class QEXDFU into this name, so it is registered in the
    // changed form; the private properties below follow the same rule.
    cls.def_static(
        "_QEXDFU__is_url",
        [](const py::object& string) {
            requireExactStr(string, "string");
            return update::isUrl(string.cast<std::string>());
        },
        py::arg("string"));

    cls.def_property(
        "_dfu_struct", [](PyDfu& self) { return self.dfuStruct; },
        [](PyDfu& self, const py::object& v) {
            // Conversion comes first, so if it throws, neither the core nor the attribute has
            // changed.
            self.core.setDfuStruct(fromPython(v));
            self.dfuStruct = v;
        });
    cls.def_property(
        "_image_data", [](PyDfu& self) { return self.imageData; },
        [](PyDfu& self, const py::object& v) {
            self.core.setImageData(fromPython(v));
            self.imageData = v;
        });
    cls.def_property_readonly("_bin_path", [](PyDfu& self) { return self.core.binPath(); });
    cls.def_property_readonly("_QEXDFU__sn", [](PyDfu& self) { return self.core.sn(); });
    cls.def_property_readonly("_QEXDFU__address", [](PyDfu& self) { return self.core.address(); });
    cls.def_property_readonly("_QEXDFU__devtype", [](PyDfu& self) { return self.core.devType(); });
    cls.def_property_readonly("_QEXDFU__in_dfu", [](PyDfu& self) { return self.core.inDfu(); });
    cls.def_property_readonly("_QEXDFU__hw_ver",
                              [](PyDfu& self) { return optionalVersion(self.core.hwVer()); });
    cls.def_property_readonly("_QEXDFU__loader_ver",
                              [](PyDfu& self) { return optionalVersion(self.core.loaderVer()); });
    cls.def_property_readonly("_QEXDFU__comm_serv",
                              [](PyDfu& self) { return self.core.commServ(); });
}

// Tests download from a loopback https server whose throw-away certificate only they trust,
// and check the body cap without sending 64 MiB.
void bindDownloadSeams(py::module_& m) {
    // The `testing` submodule must already exist on the module when this runs.
    py::module_ testing = m.attr("testing");
    testing.def(
        "set_dfu_ca_file",
        [](const std::optional<std::string>& path) { update::setDownloadCaFile(path); },
        py::arg("path"),
        "Trust the CA certificates in this file for image downloads (None: the system's).");
    testing.def(
        "set_dfu_download_cap",
        [](const std::optional<std::size_t>& bytes) { update::setDownloadCap(bytes); },
        py::arg("bytes"), "Largest image download in bytes (None: 64 MiB).");
}

}  // namespace

void registerDfu(py::module_& m) {
    for (const EnumType* type : update::dfuEnumTypes()) enums::registerType(m, *type);
    bindDfu(m);
    bindDownloadSeams(m);
}

}  // namespace orv::binding
