#include <array>
#include <optional>
#include <string>

#include "host_calls/python_call.hpp"
#include "objects/kept_objects.hpp"
#include "objects/plain_pickling.hpp"
#include "orv/base/ret_reload.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "shared_types/shared_docs.hpp"
#include "values/exact_str.hpp"
#include "values/json_to_python.hpp"
#include "values/python_to_json.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

bool isOk(const py::object& code) { return code.is(enums::member(RetCode::OK)); }

std::string text(const py::handle& self) {
    const auto& r = self.cast<const PyRetType&>();
    std::string class_name = typeNameOf(self);
    std::string code_name = strOf(attrOf(r.RetCode, "name"));
    std::string data_text;
    if (!r.RetData.is_none()) data_text = strOf(r.RetData);
    return ret_form::text(class_name, code_name, isOk(r.RetCode), strOf(r.RetMsg),
                          r.RetData.is_none() ? nullptr : &data_text);
}

RetCode codeFromPython(const py::object& code) {
    auto m = enums::fromPython(code);
    if (!m || m->type != &EnumTraits<RetCode>::type()) {
        throw TypeError("RetCode must be a RetCode member, not '" + typeNameOf(code) + "'");
    }
    return static_cast<RetCode>(m->value);
}

void init(PyRetType& self, const py::object& ret, py::object msg, py::object data) {
    // Reading name and value first is what refuses a plain integer (AttributeError).
    self.name = attrOf(ret, "name");
    self.value = attrOf(ret, "value");
    self.RetCode = ret;
    self.RetMsg = std::move(msg);
    self.RetData = std::move(data);
}

// The document's own entry `name`, or null when it has none.
PyObject* entry(const py::object& document, const char* name) {
    PyObject* found = PyDict_GetItemString(document.ptr(), name);
    return found && found != Py_None ? found : nullptr;
}

void reload(PyRetType& self, const py::object& value) {
    requireStr(value, "value");
    const py::object document = jsonToPython(value);
    if (!PyDict_CheckExact(document.ptr())) ret_form::refuseNonObject(fromPython(document));
    PyObject* raw_code = PyDict_GetItemString(document.ptr(), "RetCode");
    if (!raw_code) throw KeyError("'RetCode'", Value("RetCode"));
    // Every field is made before one is set: the result stays as it was on any refusal, not
    // with the new code beside the old data.
    py::object code = enums::member(ret_form::reloadedCode(fromPython(raw_code)));
    PyObject* msg = entry(document, "RetMsg");
    PyObject* data = entry(document, "RetData");
    self.RetCode = std::move(code);
    if (msg) self.RetMsg = py::reinterpret_borrow<py::object>(msg);
    if (data) self.RetData = py::reinterpret_borrow<py::object>(data);
}

}  // namespace

// A result's fields are the caller's objects: a result kept in a frame its own data's
// traceback holds (RetType(data=e) made in an except block) is a cycle like any other.
template <>
struct KeptBy<PyRetType> : KeptByCore {
    static void members(const PyRetType& r, MemberVisit& visit) {
        for (const py::object* field : {&r.name, &r.value, &r.RetCode, &r.RetMsg, &r.RetData}) {
            visit(*field);
        }
    }
    static void clear(PyRetType& r, Cleared& out) {
        for (py::object* field : {&r.name, &r.value, &r.RetCode, &r.RetMsg, &r.RetData}) {
            out.member(*field);
        }
    }
};

namespace {

// What every result of a code crosses with, made once: the code's member and the text of its
// name (a result's `name`, unless reloaded under another).
struct CodeObjects {
    std::string name;
    py::object nameText;
    py::object member;
};

constexpr std::size_t kKeptCodes = 64;  // past every RetCode

// Null for a code past the kept ones. Needs the GIL.
const CodeObjects* codeObjects(RetCode code) {
    // Lives as long as the process, as the members it holds do.
    static auto* kept = new std::array<std::optional<CodeObjects>, kKeptCodes>();
    const auto index = static_cast<std::size_t>(code);
    if (index >= kept->size()) return nullptr;
    std::optional<CodeObjects>& entry = (*kept)[index];
    if (!entry) {
        const std::string* name =
            EnumTraits<RetCode>::type().nameOf(static_cast<std::int64_t>(code));
        if (!name) return nullptr;
        entry = CodeObjects{*name, textToPython(*name), enums::member(code)};
    }
    return &*entry;
}

}  // namespace

py::object retTypeToPython(const RetType& r) { return retTypeToPython(r, toPython(r.data)); }

py::object retTypeToPython(const RetType& r, py::object data) {
    const CodeObjects* kept = codeObjects(r.code);
    PyRetType out{kept && kept->name == r.name ? kept->nameText : textToPython(r.name),
                  py::cast(r.value), kept ? kept->member : enums::member(r.code),
                  r.msg ? textToPython(*r.msg) : py::none(), std::move(data)};
    return py::cast(std::move(out));
}

RetType retTypeFromPython(py::handle obj) {
    const auto& p = obj.cast<const PyRetType&>();
    RetType r(codeFromPython(p.RetCode));
    r.name = strOf(p.name);
    // The code's number is only carried: an int past int64 as its nearest, as other held ints.
    r.value = pysem::clampedInt(fromPython(p.value));
    if (!p.RetMsg.is_none()) r.msg = strOf(p.RetMsg);
    r.data = fromPython(p.RetData);
    return r;
}

bool isRetType(py::handle obj) { return isInstanceOf(obj, py::type::of<PyRetType>()); }

RetType retTypeFrom(py::handle answer, std::string_view who) {
    if (!isRetType(answer)) {
        throw TypeError(std::string(who) + " must return RetType, not " + typeNameOf(answer));
    }
    return retTypeFromPython(answer);
}

void registerRetType(py::module_& m) {
    py::object ok = enums::member(RetCode::OK);
    using Class = py::class_<PyRetType>;
    Class cls(m, "RetType", py::dynamic_attr(), seenByCollector<Class>(), docs::shared::retType);
    cls.def(py::init([](const py::object& ret, py::object msg, py::object data) {
                PyRetType r;
                init(r, ret, std::move(msg), std::move(data));
                return r;
            }),
            py::arg("ret") = ok, py::arg("msg") = py::none(), py::arg("data") = py::none())
        .def_readwrite("name", &PyRetType::name, docs::shared::retName)
        .def_readwrite("value", &PyRetType::value, docs::shared::retValue)
        .def_readwrite("RetCode", &PyRetType::RetCode, docs::shared::retCode)
        .def_readwrite("RetMsg", &PyRetType::RetMsg, docs::shared::retMsg)
        .def_readwrite("RetData", &PyRetType::RetData, docs::shared::retData)
        .def("__str__",
             [owner = py::handle(cls)](py::handle self) {
                 requireInstanceOf(self, owner, "__str__");
                 return text(self);
             })
        .def(
            "toJson",
            [](const PyRetType& self) {
                const RetCode code = codeFromPython(self.RetCode);
                py::dict document;
                document["RetCode"] = static_cast<std::int64_t>(code);
                if (!self.RetMsg.is_none()) document["RetMsg"] = self.RetMsg;
                if (!self.RetData.is_none()) document["RetData"] = self.RetData;
                return jsonText(document);
            },
            docs::shared::toJson)
        .def("reload", &reload, py::arg("value"), docs::shared::reload);
    // The fields as they are, the data pickled as Python pickles it.
    bindPlainPickling(
        cls, "RetType",
        [](const py::object& self) {
            const auto& r = self.cast<const PyRetType&>();
            return py::make_tuple(r.name, r.value, r.RetCode, r.RetMsg, r.RetData);
        },
        [](const py::tuple& fields) {
            return PyRetType{fields[0], fields[1], fields[2], fields[3], fields[4]};
        });
    cls.attr("__module__") = "orvcore.QEXUtils";
}

}  // namespace orv::binding
