#pragma once

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "drivers/device_binding.hpp"
#include "orv/service/device.hpp"
#include "values/value_caster.hpp"

namespace py = pybind11;

// A driver operation called by the facade without the bound method's call through pybind11's
// dispatcher (packing the arguments, matching keywords, loading `self` through the type
// registry), which cost more than the rest of the binding's share of a short operation. It
// applies only where that call could not have done anything else: the driver's own attribute
// lookup gave the operation's function bound to the driver, which is of the class the
// operation was bound for, the function has one overload, and the arguments are positional,
// each given or defaulted, none of them a None the binding refuses. Anything else (a
// subclass's override, an instance attribute, a stub, keywords, a wrong count) is called as
// before, and answers as before.
namespace orv::binding::drivers {

class DirectOperation {
public:
    virtual ~DirectOperation() = default;
    // Whether `device` is of the class the operation was bound for.
    virtual bool serves(Device& device) const = 0;
    // Runs the operation on `device` (which it serves, Python's `self`) with its arguments,
    // as the bound function does: a new reference, or null with Python's error set.
    virtual PyObject* run(Device& device, py::handle self, PyObject* const* args) const = 0;
    virtual std::size_t arity() const = 0;
};

// Notes `op` as what the class attribute `attribute` (a method bound by pybind11) runs.
void registerDirect(py::handle attribute, std::unique_ptr<DirectOperation> op);

// A registered operation as its class holds it.
struct RegisteredOperation;

// The registered operation that the lookup of `word` on `driver` gives bound to `driver`,
// found without making the bound method: the driver's class looks attributes up as the
// interpreter's generic lookup does, its instances hold no attributes of their own (no
// dict: a compiled driver class), and it holds a registered operation under `word`. Null
// where that is not so, and the lookup is then the interpreter's.
const RegisteredOperation* resolvedOperation(py::handle driver, py::handle word);
// The registered operation that `operation`, what a lookup on `driver` gave, runs bound to
// `driver`; null where it is anything else.
const RegisteredOperation* boundOperation(py::handle operation, py::handle driver);
// What the lookup gives: the operation bound to `driver`.
py::object boundTo(const RegisteredOperation& op, py::handle driver);

// Runs `op` on `device` (whose Python object is `driver`) with the positional arguments
// `args` directly where its bound method called with them would run it: one overload, each
// argument given or defaulted, none a None the binding refuses, `device` of the operation's
// class. False, with nothing run, otherwise.
bool runDirectly(const RegisteredOperation& op, py::handle driver, Device& device,
                 PyObject* const* args, std::size_t count, py::object& result);

// A member function's type: an operation is a pointer to one of T (or of a base).
template <class R, class... A>
using Signature = R(A...);

// How the driver classes run an operation `member` of T for Python: as one operation of the
// device (device::asOperation) with the caller's converted values.
template <class T, class R, class C, class... A>
R runOperation(Signature<R, A...> C::*member, T& self, std::type_identity_t<A>... args) {
    return device::asOperation(self, [&] { return std::invoke(member, self, args...); });
}

// Runs `body` (making a Python object) as a function bound by pybind11 runs: inside one more
// level of the interpreter's recursion count, C++ failures translated into Python's error by
// the registered translators. A new reference, or null with the error set.
template <class Body>
PyObject* asBoundFunction(Body&& body) {
    if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
    PyObject* out = nullptr;
    try {
        out = body().release().ptr();
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        throw;  // the thread ends without the GIL: its recursion count is left as it is
#endif
    } catch (...) {
        py::detail::try_translate_exceptions();
    }
    Py_LeaveRecursiveCall();
    return out;
}

template <class T, class R, class C, class... A>
class MemberOperation final : public DirectOperation {
public:
    explicit MemberOperation(Signature<R, A...> C::*member) : member_(member) {}

    bool serves(Device& device) const override { return dynamic_cast<T*>(&device) != nullptr; }
    std::size_t arity() const override { return sizeof...(A); }

    PyObject* run(Device& device, py::handle self, PyObject* const* args) const override {
        return asBoundFunction([&] {
            return runConverted(*dynamic_cast<T*>(&device), self, args,
                                std::index_sequence_for<A...>{});
        });
    }

private:
    // The arguments are converted in their order, as pybind11 loads them, and the result is
    // cast as it casts a function's value.
    template <std::size_t... I>
    py::object runConverted(T& target, py::handle self, PyObject* const* args,
                            std::index_sequence<I...>) const {
        const Value values[] = {fromPython(args[I])..., Value()};
        if constexpr (std::is_void_v<R>) {
            runOperation<T>(member_, target, values[I]...);
            return py::none();
        } else {
            return py::reinterpret_steal<py::object>(
                py::detail::make_caster<R>::cast(runOperation<T>(member_, target, values[I]...),
                                                 py::return_value_policy::move, self));
        }
    }

    Signature<R, A...> C::*member_;
};

}  // namespace orv::binding::drivers
