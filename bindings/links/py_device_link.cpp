#include "links/py_device_link.hpp"

#include "links/link_objects.hpp"
#include "objects/native_part.hpp"
#include "shared_types/ret_type_caster.hpp"

namespace orv::binding {

namespace {

// The C++ link behind `connection` when its Python type is exactly the bound class of the
// link's C++ type; null for Python subclasses (their overrides must run) and other objects.
std::shared_ptr<DevConnection> libraryLink(py::handle connection) {
    if (!isInstanceOf(connection, py::type::of<DevConnection>())) return nullptr;
    auto native = heldObject<DevConnection>(connection);
    if (!native) return nullptr;
    const py::detail::type_info* bound = py::detail::get_type_info(typeid(*native));
    if (!bound ||
        reinterpret_cast<PyObject*>(bound->type) != py::type::handle_of(connection).ptr()) {
        return nullptr;
    }
    return native;
}

}  // namespace

std::shared_ptr<DeviceLink> deviceLinkFromPython(py::handle connection) {
    if (connection.is_none()) return nullptr;
    if (auto native = libraryLink(connection)) return std::make_shared<LocalLink>(native);
    return std::make_shared<PyLink>(connection);
}

py::object deviceLinkToPython(const std::shared_ptr<DeviceLink>& link) {
    if (!link) return py::none();
    return linkToPython(link->object());  // a core link as its bound class
}

}  // namespace orv::binding
