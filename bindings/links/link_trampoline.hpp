#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "host_calls/python_call.hpp"
#include "orv/links/connection.hpp"
#include "orv/pysem/errors.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace py = pybind11;

namespace orv::binding {

// Lets Python classes derived from a link override its five operations, also where the core
// calls them (a link reconnecting inside sendCmd calls its own initConnection, as Python's
// self.initConnection() would). The Python object stays alive while C++ holds the link.
template <class Base>
class LinkTrampoline : public Base, public py::trampoline_self_life_support {
public:
    using Base::Base;

    bool initConnection() override {
        if (auto r = callOverride("initConnection", truthy)) return *r;
        return Base::initConnection();
    }
    Value getConnAvailable() override {
        if (auto r = callOverride("getConnAvailable", fromPython)) return *r;
        return Base::getConnAvailable();
    }
    void setConnTimeout(const Value& timeout) override {
        if (!callOverride("setConnTimeout", ignore, timeout)) Base::setConnTimeout(timeout);
    }
    RetType sendCmd(const Value& cmd, RspType rspType, double user_delay) override {
        if (auto r = callOverride("sendCmd", result, cmd, Value(rspType), Value(user_delay))) {
            return *r;
        }
        return Base::sendCmd(cmd, rspType, user_delay);
    }
    bool closeConnection() override {
        if (auto r = callOverride("closeConnection", truthy)) return *r;
        return Base::closeConnection();
    }

private:
    // The Python override's result, converted while the GIL is held; none when the Python
    // class does not override `name`. The C++ fallback then runs without the GIL, as it may
    // block on I/O.
    template <class Convert, class... Args>
    auto callOverride(const char* name, Convert convert, const Args&... args) const
        -> std::optional<decltype(convert(std::declval<py::handle>()))> {
        py::function found = overrideOf(name);
        if (!found) return std::nullopt;
        orv::binding::GilHeld gil;  // the application's own code from here
        const py::function f = std::move(found);
        py::object r = callPythonWith(f, toPython(args)...);
        return convert(r);
    }
    // The Python class's own method, or none. Looking it up runs none of the application's
    // code, so it may be done under the link's own lock (a reconnect inside a command).
    py::function overrideOf(const char* name) const {
        orv::binding::GilHeld gil("a look at the link's Python class");
        return py::get_override(static_cast<const Base*>(this), name);
    }

    static bool ignore(py::handle) { return true; }
    static RetType result(py::handle r) { return retTypeFrom(r, "sendCmd"); }
};

}  // namespace orv::binding
