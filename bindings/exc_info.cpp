#include "exc_info.hpp"

#include "stop_bridge.hpp"

namespace orv::binding {

namespace {

py::tuple infoOf(const py::error_already_set& e) {
    py::object trace = e.trace() ? e.trace() : py::none();  // none for a C++ failure
    return py::make_tuple(e.type(), e.value(), trace);
}

}  // namespace

py::tuple excInfo(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (py::error_already_set& e) {
        passStop(e);
        return infoOf(e);
    } catch (...) {
        py::detail::try_translate_exceptions();
        return infoOf(py::error_already_set());
    }
}

}  // namespace orv::binding
