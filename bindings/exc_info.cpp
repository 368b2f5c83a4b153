#include "exc_info.hpp"

#include "orv/base/stop.hpp"
#include "python_error.hpp"

namespace orv::binding {

py::tuple excInfo(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PythonError& e) {
        if (e.isStop()) throw StopRequest(std::current_exception());
        return e.info();
    } catch (...) {
        py::detail::try_translate_exceptions();
        return fetchErrorInfo();
    }
}

}  // namespace orv::binding
