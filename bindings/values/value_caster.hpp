#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <typeindex>

#include "objects/native_part.hpp"
#include "orv/pysem/value.hpp"
#include "values/py_text.hpp"

namespace py = pybind11;

namespace orv::binding {

// A Python object the core holds without looking into it; str()/repr() ask Python.
class PyObjectHandle : public ObjectHandle {
public:
    explicit PyObjectHandle(py::object obj) : obj_(std::move(obj)) {}
    ~PyObjectHandle() override;
    std::string typeName() const override;
    std::string str() const override;
    std::string repr() const override;
    const void* identity() const override { return obj_.ptr(); }
    const py::object& object() const { return obj_; }

private:
    py::object obj_;
};

py::object toPython(const Value& v);
Value fromPython(py::handle obj);
// `converted`, the conversion of an instance of `base` or a subclass of it, keeping the
// subclass's name for the messages that name its type, as Python names it there. The name the
// class itself holds is read, with no Python code run: a metaclass's own __name__ cannot fail
// a conversion that succeeded.
Value ofItsClass(py::handle obj, PyTypeObject* base, Value converted);
// A path argument as text where Python would take it as one (str or os.PathLike); anything
// else goes on unchanged for the core to refuse.
Value pathValue(const py::object& value);

// Lets C++ objects held in Values cross to Python as their bound classes and back.
void registerNativeType(std::type_index cpp_type, py::handle py_type,
                        std::function<py::object(const ObjectHandle&)> to_python,
                        std::function<std::shared_ptr<ObjectHandle>(py::handle)> from_python);

template <class T>
void registerNative(py::handle py_type, const std::string& type_name) {
    registerNativeType(
        typeid(T), py_type,
        [](const ObjectHandle& h) {
            return py::cast(static_cast<const NativeObject<T>&>(h).object());
        },
        [type_name](py::handle obj) -> std::shared_ptr<ObjectHandle> {
            return std::make_shared<NativeObject<T>>(heldObject<T>(obj), type_name);
        });
}

// "module.Class" of an object's own class, as a Python error about it would name it.
std::string qualifiedClassName(py::handle obj);

// As registerNative, for a base whose objects (Python subclasses included) are each named by
// their own class.
template <class T>
void registerNativeBase(py::handle py_type) {
    registerNativeType(
        typeid(T), py_type,
        [](const ObjectHandle& h) {
            return py::cast(static_cast<const NativeObject<T>&>(h).object());
        },
        [](py::handle obj) -> std::shared_ptr<ObjectHandle> {
            return std::make_shared<NativeObject<T>>(heldObject<T>(obj), qualifiedClassName(obj));
        });
}

}  // namespace orv::binding

namespace pybind11::detail {

template <>
struct type_caster<orv::Value> {
    PYBIND11_TYPE_CASTER(orv::Value, const_name("object"));

    bool load(handle src, bool) {
        value = orv::binding::fromPython(src);
        return true;
    }
    static handle cast(const orv::Value& v, return_value_policy, handle) {
        return orv::binding::toPython(v).release();
    }
};

}  // namespace pybind11::detail
